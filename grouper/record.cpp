#include "record.h"

#include <cstring>

namespace kestrava {

void Trim_CMRBD(char* code) {
    // A NUL among the 8 characters is kept like any non-blank, so the copy
    // back ends at it.
    char TrimCMRBD[9];
    int n = 0;
    for (int i = 0; i < 8; ++i)
        if (code[i] != ' ') TrimCMRBD[n++] = code[i];
    TrimCMRBD[n] = '\0';
    // strcpy's bytes, copied inline: grouping trims up to 25 codes per record,
    // most of them blank, and a library call per code cost more than the copy.
    for (int i = 0; (code[i] = TrimCMRBD[i]) != '\0'; ++i) {
    }
}

void blank_record(char* record) {
    std::memset(record, ' ', kRecordLength);
    record[kRecordLength - 2] = kRecordEndMarker;
    record[kRecordLength - 1] = '\0';
}

}  // namespace kestrava
