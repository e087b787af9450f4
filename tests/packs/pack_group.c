/* Groups the records of standard input (one per line) through the C API
   with the tier lists of the packs named, and prints every field of each
   result on one line:

     result|cmg_code|return_code|motor_score|cog_score|age|rule_version|grouper_release|ric|flags|message

   so that two runs (a pack on this library, a library rebuilt from the same
   import) compare line by line.  With --lists it prints the set's lists
   instead, one rule version a line.  A set that cannot be opened prints
   "refused: FILE line N: MESSAGE" and exits 3.

   usage: pack_group [--pack FILE]... [--lists] < records */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kestrava.h>

int main(int argc, char **argv) {
    const char *packs[8] = {NULL};
    int count = 0, lists = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--pack") == 0 && i + 1 < argc && count < 8) packs[count++] = argv[++i];
        else if (strcmp(argv[i], "--lists") == 0) lists = 1;
        else {
            fprintf(stderr, "usage: pack_group [--pack FILE]... [--lists] < records\n");
            return 2;
        }
    }
    kestrava_tier_set *set = NULL;
    kestrava_pack_error error;
    if (kestrava_tier_set_open(packs, count, &set, &error) != 0) {
        printf("refused: %s line %d: %s\n", error.file, error.line, error.message);
        return 3;
    }
    if (lists) {
        kestrava_tier_list_info info[16];
        const int n = kestrava_tier_set_lists(set, info, 16);
        for (int i = 0; i < n && i < 16; ++i)
            printf("%s %s %d/%d complete %d origin %d source \"%s\" sha256 %s imported %s\n", info[i].rule_version,
                   info[i].list_name, info[i].rows_bundled, info[i].rows_expected, info[i].complete, info[i].origin,
                   info[i].source, info[i].sha256, info[i].imported_on);
        kestrava_tier_set_close(set);
        return 0;
    }
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    kestrava_result r;
    while ((length = getline(&line, &capacity, stdin)) >= 0) {
        kestrava_group_with(set, line, (size_t)length, &r);
        printf("%d|%s|%d|%s|%d|%d|%s|%s|%s|%u|%s\n", r.result, r.cmg_code, r.return_code, r.motor_score, r.cog_score,
               r.age, r.rule_version, r.grouper_release, r.ric, r.flags, r.message);
    }
    free(line);
    kestrava_tier_set_close(set);
    return ferror(stdin) ? 1 : 0;
}
