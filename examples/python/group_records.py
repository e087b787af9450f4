#!/usr/bin/python3
"""Groups every fixed-width IRF-PAI record of a file with the kestrava
package and prints one line per record, tab-separated under a header: the
line number, the result code, the CMG (tier letter and CMG number; five
blanks when not grouped), the motor score, the rule version of the discharge
date and the result in words.

    /usr/bin/python3 group_records.py ../../samples/records.txt
"""
import sys

import kestrava


def main(path):
    print("line\tresult\tcmg_code\tmotor_score\trule_version\tmeaning")
    for line, r in kestrava.group_file(path):
        print(f"{line}\t{r.result}\t{r.cmg_code}\t{r.motor_score}\t{r.rule_version}\t{r.meaning}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} RECORDS_FILE")
    main(sys.argv[1])
