/* A program that uses an installed Kestrava: it groups the first record of
   the file given (padded with blanks to a whole record), or a blank record,
   with CMG_401 and prints the library version it was compiled against and
   the outputs.  Built by tests/install through pkg-config, find_package and
   add_subdirectory, shared and static. */
#include <stdio.h>
#include <string.h>

#include <kestrava.h>

int main(int argc, char **argv) {
    char record[KESTRAVA_RECORD_LEN];
    memset(record, ' ', KESTRAVA_RECORD_LEN - 2);
    record[KESTRAVA_RECORD_LEN - 2] = '%';
    record[KESTRAVA_RECORD_LEN - 1] = '\0';
    if (argc > 1) {
        char line[KESTRAVA_RECORD_LEN];
        FILE *f = fopen(argv[1], "rb");
        if (!f) {
            perror(argv[1]);
            return 2;
        }
        if (fgets(line, sizeof line, f)) {
            size_t n = strcspn(line, "\r\n");
            memcpy(record, line, n < KESTRAVA_RECORD_LEN - 2 ? n : KESTRAVA_RECORD_LEN - 2);
        }
        fclose(f);
    }

    char cmg[KESTRAVA_CMG_CODE_SIZE], motor[KESTRAVA_MOTOR_SCORE_SIZE];
    char rule[KESTRAVA_RULE_VERSION_SIZE], release[KESTRAVA_GROUPER_RELEASE_SIZE];
    int rc = -1, cog = -1, age = -1;
    int result = CMG_401(record, cmg, &rc, motor, &cog, &age, rule, release);
    printf("KESTRAVA_VERSION %s; CMG_401: result %d, cmgCode \"%s\", returnCode %d, motorScore \"%s\", "
           "cogScore %d, age %d, ruleVersion \"%s\", grouperRelease \"%s\"\n",
           KESTRAVA_VERSION, result, cmg, rc, motor, cog, age, rule, release);
    return result == rc ? 0 : 1;
}
