/* group_file -- groups every fixed-width IRF-PAI record of a file with
   libKestrava and prints one line per record, tab-separated under a header:
   the line number, the result code, the CMG (tier letter and CMG number;
   five blanks when not grouped), the motor score, the rule version of the
   discharge date and the result in words.

   Build it through pkg-config (Makefile) or through CMake (CMakeLists.txt):
       make
       cmake -S . -B build && cmake --build build
   and run it on the bundled synthetic sample:
       ./group_file ../../samples/records.txt */
#include <stdio.h>
#include <string.h>

#include <kestrava.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s RECORDS_FILE\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }

    /* A whole record with its line end; of a longer line the rest is
       skipped, as the library reads no more than a record's first 1615
       bytes. */
    char line[KESTRAVA_RECORD_LEN + 2];
    long number = 0;
    printf("line\tresult\tcmg_code\tmotor_score\trule_version\tmeaning\n");
    while (fgets(line, sizeof line, in)) {
        size_t length = strcspn(line, "\r\n");
        number++;
        if (!strchr(line, '\n')) {  /* the line goes on: skip to its end */
            int c;
            while ((c = getc(in)) != EOF && c != '\n') {
            }
        }
        kestrava_result r;
        int result = kestrava_group(line, length, &r);
        printf("%ld\t%d\t%s\t%s\t%s\t%s\n", number, result, r.cmg_code, r.motor_score, r.rule_version,
               kestrava_result_meaning(result));
    }
    int failed = ferror(in);
    fclose(in);
    if (failed) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
