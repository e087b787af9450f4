// Comorbidity tier lists of every rule version, generated at build time by
// gen_comorbidity.py from data/comorbidity/ (definitions, and their
// declarations in comorbidity_tables.h).  Every array is one column of a
// list, parallel by row, fixed-width NUL-padded text; row 0 is a blank
// placeholder that is never searched, data rows are 1..rows.
#ifndef KESTRAVA_TABLES_COMORBIDITY_LISTS_H
#define KESTRAVA_TABLES_COMORBIDITY_LISTS_H

#include <cstdint>

#include "structure.h"

namespace kestrava {

// Where a single-code list comes from (KESTRAVA_LIST_* of the public header).
constexpr int kListBuiltIn = 0;    // bundled with the source
constexpr int kListImported = 1;   // imported before the build (the manifest names its source)
constexpr int kListFromPack = 2;   // loaded at run time from a tier-list pack

// A single-code list: tier letter, code, RIC exclusion list.  Field widths
// differ between lists (CmdTier240 is 8 wide, CmdTier250 2), so the columns
// are reached through their width.
struct CmdSingleList {
    const char* name;  // "401s1"
    const char* tier;
    int tierWidth;
    const char* code;
    int codeWidth;
    const char* ric;
    int ricWidth;
    int rows;          // data rows bundled
    int rowsExpected;  // data rows of the payer's published list
    bool icd10;        // ICD-10-CM codes and ", "-separated exclusion lists
    // Where the family's list came from when it was imported (the manifest
    // imported.tsv): the file name (archive:member for a zip), its SHA-256
    // in hex and the date "YYYY-MM-DD".  "" for the bundled lists.
    const char* source;
    const char* sha256;
    const char* importedOn;
    int origin;        // kListBuiltIn, kListImported or kListFromPack
    const char* tierAt(int r) const { return tier + r * tierWidth; }
    const char* codeAt(int r) const { return code + r * codeWidth; }
    const char* ricAt(int r) const { return ric + r * ricWidth; }
};

// A combination list: two codes that together give the row's tier.
struct CmdCombinationList {
    const char* name;
    const char (*tier)[3];
    const char (*code1)[9];
    const char (*code2)[9];
    const char (*ric)[21];
    int rows;
};

// An etiology list.  The flag column keeps its built "0" in every row: the
// grouping call keeps its etiology flags per call.
struct CmdEtiologyList {
    const char* name;
    const char (*tier)[3];
    const char (*code)[9];
    const char (*ric)[21];
    const char (*eflag)[3];
    int rows;
};

// Build-time index of one rule version's lists: an open-addressing hash
// table (linear probing, key 0 = empty slot) from a code to its row in the
// single-code and etiology lists and to the combination rows that hold it.
// The stage looks each patient code up once instead of scanning the lists.
struct CmdIndexHit {
    std::uint16_t single;      // row in the single-code list, 0 if none
    std::uint8_t etiology;     // row in the etiology list, 0 if none
    std::uint8_t combination;  // row of pairs[] for the code, 0 if in no combination
};

struct CmdIndex {
    int bits;  // 1 << bits slots
    std::uint64_t multiplier;
    const std::uint64_t* keys;
    const CmdIndexHit* hits;
    // Per combination code: bit r-1 set for each combination row r holding
    // it as first code (words 0, 1) and as second code (words 2, 3).
    const std::uint64_t (*pairs)[4];
    // Per combination row: the etiology rows of its first and second codes
    // (0 when the code is in no etiology row).
    const std::uint8_t (*pairEtiology)[2];

    const CmdIndexHit* find(std::uint64_t key) const {
        const std::uint32_t mask = (1u << bits) - 1;
        for (std::uint32_t i = static_cast<std::uint32_t>((key * multiplier) >> (64 - bits));; i = (i + 1) & mask) {
            if (keys[i] == key) return &hits[i];
            if (keys[i] == 0) return nullptr;
        }
    }
};

// A NUL-terminated code of at most 8 characters as an index key: its bytes,
// first byte lowest.  The empty code gives 0, which no list code has.
inline std::uint64_t cmd_code_key(const char* code) {
    std::uint64_t key = 0;
    for (int i = 0; i < 8 && code[i] != '\0'; ++i)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    return key;
}

// The lists one rule version searches.  Combination and etiology lists are
// null before "2.82".  endCode: the patient codes end at the first entry that
// starts with "^" (from "2.70"); otherwise they are entries 0..9 whatever
// they hold.
struct CmdTableSet {
    const char* ruleVersion;
    const CmdSingleList* single;
    const CmdCombinationList* combination;
    const CmdEtiologyList* etiology;
    bool endCode;
    const CmdIndex* index;
};

// One per rule version, in the order of kRuleVersions.
extern const CmdTableSet kCmdTableSets[kRuleVersionCount];

}  // namespace kestrava

// Every list's arrays with their generated sizes, and the payer's counts.
#include "comorbidity_tables.h"

#endif
