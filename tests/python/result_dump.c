/* result_dump -- groups records with the library's kestrava_group and prints
   every field of each result, one tab-separated line per record: result,
   cmg_code, return_code, motor_score, cog_score, age, rule_version,
   grouper_release, ric, flags, message.  The Python package's results are
   compared with these, field by field.

   Input: a file of records, each a 4-byte little-endian length and then
   that many bytes, so that any byte can be part of a record. */
#include <stdio.h>
#include <stdlib.h>

#include "kestrava.h"

int main(int argc, char **argv) {
    FILE *in;
    unsigned char head[4];
    static char record[1 << 20];
    if (argc != 2 || !(in = fopen(argv[1], "rb"))) {
        fprintf(stderr, "usage: result_dump FILE\n");
        return 2;
    }
    while (fread(head, 1, 4, in) == 4) {
        size_t n = (size_t)head[0] | (size_t)head[1] << 8 | (size_t)head[2] << 16 | (size_t)head[3] << 24;
        kestrava_result r;
        if (n > sizeof record || fread(record, 1, n, in) != n) {
            fprintf(stderr, "result_dump: truncated or oversized record\n");
            return 2;
        }
        kestrava_group(record, n, &r);
        printf("%d\t%s\t%d\t%s\t%d\t%d\t%s\t%s\t%s\t%u\t%s\n", r.result, r.cmg_code, r.return_code, r.motor_score,
               r.cog_score, r.age, r.rule_version, r.grouper_release, r.ric, r.flags, r.message);
    }
    return ferror(in) ? 1 : 0;
}
