// The fixed-width IRF-PAI assessment record: the 66 items grouping reads and
// the three record routines.
#ifndef KESTRAVA_GROUPER_RECORD_H
#define KESTRAVA_GROUPER_RECORD_H

#include <cstdint>
#include <cstring>

#include "structure.h"

namespace kestrava {

// The item table iTems, the item indices named after the working values,
// and the record lengths come from tables/data/items.tsv (structure.h).
// The engine reads these runs of items as consecutive slots.
static_assert(CMRBD_COND_J_CD == CMRBD_COND_A_CD + 9, "comorbid conditions A-J are consecutive");
static_assert(CMRBD_COND_Y_CD == CMRBD_COND_K_CD + 14, "comorbid conditions K-Y are consecutive");
static_assert(MEMRY_ADMSN_CD == EATG_ADMSN_CD + 16, "the 17 item-39 function items are consecutive");
static_assert(H0400 == GG0130A1 + 17, "the 16 Section GG items, H0350 and H0400 are consecutive");

// Copies length bytes of value into record from 1-based position; no terminator.
inline void FillRecord(char* record, char* value, int position, int length) {
    for (int i = 0; i < length; ++i) record[position - 1 + i] = value[i];
}
// Copies length bytes of record from 1-based position into field and
// terminates it.  Inline, with fixed-size copies for the item widths,
// because grouping reads all 66 items of every record.
inline void read_field(const char* record, char* field, int position, int length) {
    const char* from = record + position - 1;
    switch (length) {
        case 1: field[0] = from[0]; break;
        case 2: std::memcpy(field, from, 2); break;
        case 8: std::memcpy(field, from, 8); break;
        default:
            for (int i = 0; i < length; ++i) field[i] = from[i];
    }
    field[length] = '\0';
}
// The exported record routine: read_field with its legacy signature.
inline void FillData(char* record, char* field, int position, int length) {
    read_field(record, field, position, length);
}

// Removes blanks from the first 8 characters of a comorbidity code, in place.
void Trim_CMRBD(char* code);

// Fills a record of kRecordLength bytes with blanks, then its end marker
// and NUL.
void blank_record(char* record);

}  // namespace kestrava

#endif
