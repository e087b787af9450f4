/* A program that uses an installed Kestrava: it groups the first record of
   the file given (padded with blanks to a whole record), or a blank record,
   with CMG_401 and with kestrava_group on the line as it is, and prints the
   library version it was compiled against and loaded, and the outputs.
   With a tier-list pack as second argument it opens a set from it and
   groups the line with the set too, and prints where the set's lists of
   the last rule version came from.
   Built by tests/install through pkg-config, find_package and
   add_subdirectory, shared and static. */
#include <stdio.h>
#include <string.h>

#include <kestrava.h>

int main(int argc, char **argv) {
    char record[KESTRAVA_RECORD_LEN];
    char line[KESTRAVA_RECORD_LEN] = "";
    size_t n = 0;
    memset(record, ' ', KESTRAVA_RECORD_LEN - 2);
    record[KESTRAVA_RECORD_LEN - 2] = '%';
    record[KESTRAVA_RECORD_LEN - 1] = '\0';
    if (argc > 1) {
        FILE *f = fopen(argv[1], "rb");
        if (!f) {
            perror(argv[1]);
            return 2;
        }
        if (fgets(line, sizeof line, f)) {
            n = strcspn(line, "\r\n");
            memcpy(record, line, n < KESTRAVA_RECORD_LEN - 2 ? n : KESTRAVA_RECORD_LEN - 2);
        }
        fclose(f);
    }

    char cmg[KESTRAVA_CMG_CODE_SIZE], motor[KESTRAVA_MOTOR_SCORE_SIZE];
    char rule[KESTRAVA_RULE_VERSION_SIZE], release[KESTRAVA_GROUPER_RELEASE_SIZE];
    int rc = -1, cog = -1, age = -1;
    int result = CMG_401(record, cmg, &rc, motor, &cog, &age, rule, release);
    printf("KESTRAVA_VERSION %s, kestrava_version() %s; CMG_401: result %d, cmgCode \"%s\", returnCode %d, "
           "motorScore \"%s\", cogScore %d, age %d, ruleVersion \"%s\", grouperRelease \"%s\"\n",
           KESTRAVA_VERSION, kestrava_version(), result, cmg, rc, motor, cog, age, rule, release);

    /* The same line through the length-checked call: no padding needed. */
    kestrava_result r;
    int again = kestrava_group(line, n, &r);
    printf("kestrava_group: result %d, cmg_code \"%s\", ric \"%s\", flags %u, meaning \"%s\"\n", again,
           r.cmg_code, r.ric, r.flags, kestrava_result_meaning(again));
    int ok = result == rc && again == result && strcmp(r.cmg_code, cmg) == 0;

    if (argc > 2) {
        const char *packs[1] = {argv[2]};
        kestrava_tier_set *set = NULL;
        kestrava_pack_error error;
        if (kestrava_tier_set_open(packs, 1, &set, &error) != 0) {
            printf("kestrava_tier_set_open: %s line %d: %s\n", error.file, error.line, error.message);
            return 1;
        }
        kestrava_result p;
        kestrava_group_with(set, line, n, &p);
        kestrava_tier_list_info lists[16];
        const int versions = kestrava_tier_set_lists(set, lists, 16);
        const kestrava_tier_list_info *last = &lists[versions - 1];
        printf("with the pack: cmg_code \"%s\"; rule version %s list %s %d of %d rows, origin %d, from \"%s\"\n",
               p.cmg_code, last->rule_version, last->list_name, last->rows_bundled, last->rows_expected,
               last->origin, last->source);
        ok = ok && p.result == again && last->origin == KESTRAVA_LIST_PACK && last->complete;
        kestrava_tier_set_close(set);
    }
    return ok ? 0 : 1;
}
