/* instruction_count -- groups one record many times through one exported
   call, for counting instructions with valgrind, which counts the same on a
   busy machine as on a quiet one (timings here vary by a third from run to
   run):

     valgrind --tool=callgrind build/bench/instruction_count worst legacy 100000
     valgrind --tool=callgrind build/bench/instruction_count worst result 100000

   Records: "typical" (Section GG, 4.01, RIC 05, six codes before the end
   code) and "worst" (25 ICD-10-CM codes in no list: every pass runs), as in
   engine_bench.  Calls: "legacy" (CMG_401) and "result" (kestrava_group). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrava.h"
#include "kestrava_layout.h"

static void put(char *record, const char *item, const char *value) {
    for (int i = 0; i < KESTRAVA_LAYOUT_ITEM_COUNT; ++i)
        if (strcmp(kestrava_layout_items[i].name, item) == 0) {
            memcpy(record + kestrava_layout_items[i].position - 1, value, strlen(value));
            return;
        }
    fprintf(stderr, "no item %s\n", item);
    exit(2);
}

static const char *const kCodesInNoList[25] = {
    "I10.^^^^", "E78.5^^^", "Z79.01^^", "M17.11^^", "N18.3^^^", "E03.9^^^", "K21.9^^^",
    "F32.9^^^", "G47.30^^", "I48.91^^", "Z96.651^", "M81.0^^^", "E55.9^^^", "D64.9^^^",
    "R26.81^^", "Z87.891^", "I25.10^^", "E66.9^^^", "M54.5^^^", "H91.90^^", "Z91.81^^",
    "R53.1^^^", "Z74.09^^", "I95.9^^^", "Z86.73^^"};
static const char *const kTypicalCodes[7] = {"I10.^^^^", "E11.65^^", "E78.5^^^", "K55.011^",
                                             "N18.3^^^", "F32.9^^^", "^^^^^^^^"};
static const char *const kConditions[25] = {"R24A", "R24B", "R24C", "R24D", "R24E", "R24F", "R24G",
                                            "R24H", "R24I", "R24J", "R24K", "R24L", "R24M", "R24N",
                                            "R24O", "R24P", "R24Q", "R24R", "R24S", "R24T", "R24U",
                                            "R24V", "R24W", "R24X", "R24Y"};
static const char *const kGG[16] = {"GG0130A1", "GG0130B1", "GG0130C1", "GG0130E1", "GG0130F1", "GG0130G1",
                                    "GG0130H1", "GG0170B1", "GG0170C1", "GG0170D1", "GG0170E1", "GG0170F1",
                                    "GG0170I1", "GG0170J1", "GG0170K1", "GG0170M1"};
static const char *const kGGValues[16] = {"04", "05", "03", "02", "04", "03", "02", "04",
                                          "04", "03", "03", "03", "02", "02", "88", "09"};

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[1], "typical") && strcmp(argv[1], "worst")) ||
        (strcmp(argv[2], "legacy") && strcmp(argv[2], "result"))) {
        fprintf(stderr, "usage: instruction_count typical|worst legacy|result COUNT\n");
        return 2;
    }
    char record[KESTRAVA_LAYOUT_RECORD_LENGTH];
    memset(record, ' ', sizeof record - 2);
    record[sizeof record - 2] = '%';
    record[sizeof record - 1] = '\0';
    put(record, "ASMT_SYS_CD", "IRF-PAI");
    put(record, "TRANS_TYPE_CD", "1");
    put(record, "R6", "19491215");
    put(record, "R12", "20200101");
    put(record, "R40", "20200510");
    put(record, "R21A", "  04.110");
    for (int k = 0; k < 16; ++k) put(record, kGG[k], kGGValues[k]);
    put(record, "H0350", "2");
    put(record, "H0400", "1");
    const int worst = strcmp(argv[1], "worst") == 0;
    for (int k = 0; k < (worst ? 25 : 7); ++k) put(record, kConditions[k], worst ? kCodesInNoList[k] : kTypicalCodes[k]);

    const long n = atol(argv[3]);
    char cmg[6], motor[7], rule[5], release[5];
    int rc, cog, age;
    kestrava_result r;
    long grouped = 0;
    for (long i = 0; i < n; ++i) {
        if (argv[2][0] == 'l') grouped += CMG_401(record, cmg, &rc, motor, &cog, &age, rule, release) == 0;
        else grouped += kestrava_group(record, sizeof record, &r) == 0;
    }
    printf("%ld of %ld grouped\n", grouped, n);
    return grouped == n ? 0 : 1;
}
