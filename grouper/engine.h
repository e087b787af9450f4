// The grouping engine.  Every exported surface (the C calls, the Windows DLL,
// the database library, the XML front ends, the tool) groups through
// group_record; nothing else groups.
#ifndef KESTRAVA_GROUPER_ENGINE_H
#define KESTRAVA_GROUPER_ENGINE_H

#include "structure.h"
#include "trace.h"

namespace kestrava {

// Where one grouping call writes.  The first seven are the result arguments
// of CMG_401; ric (3 bytes) and flags may be null.
struct Outputs {
    char* cmgCode;
    int* returnCode;
    char* motorScore;
    int* cogScore;
    int* age;
    char* ruleVersion;
    char* grouperRelease;
    char* ric = nullptr;
    unsigned* flags = nullptr;  // kFlag* below
};

// Marks of a grouped result (KESTRAVA_TIER_MAY_BE_D, KESTRAVA_NO_RULE_VERSION,
// KESTRAVA_NO_CMG_ROW).
constexpr unsigned kFlagTierMayBeD = 0x1u;
constexpr unsigned kFlagNoRuleVersion = 0x2u;  // grouped with a discharge date in no rule-version window
constexpr unsigned kFlagNoCmgRow = 0x4u;       // grouped with CMG number "0000"

// Groups one fixed-width record (at least kRecordReadLength readable bytes;
// only read) with the comorbidity lists `tables` (one table set per rule
// version, as a TierSet holds them; null: the built-in kCmdTableSets).
// Returns the result code; trace may be null.  Reentrant.
int group_record(const char* irfRecord, const Outputs& out, Trace* trace = nullptr,
                 const CmdTableSet* tables = nullptr);

inline int group_record(const char* irfRecord, char* cmgCode, int* returnCode, char* motorScore,
                        int* cogScore, int* age, char* ruleVersion, char* grouperRelease,
                        Trace* trace = nullptr) {
    return group_record(irfRecord, Outputs{cmgCode, returnCode, motorScore, cogScore, age, ruleVersion,
                                           grouperRelease},
                        trace);
}

// Writes the outputs of an assessment that is not grouped, with `code` as
// its return code: cmgCode five blanks, motorScore " 0.0", cogScore and age
// 0, ruleVersion four blanks, the grouper release; ric "" and flags 0 where
// given.  Every grouping call starts from these.
void write_not_grouped(const Outputs& out, int code);

// Index in kRuleVersions of the window holding a discharge date value, or -1.
int rule_version_index(long dischargeValue);

// Integer conversions with the semantics of the C library's atoi/atol:
// leading white space, optional sign, digits up to the first other character,
// 0 without digits.  Inline and locale-free for the hot path.
inline long to_long(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    long v = 0;
    // Working values are at most 10 characters, so this cannot overflow; the
    // cap keeps the function total on any input.
    for (int n = 0; *s >= '0' && *s <= '9' && n < 18; ++s, ++n) v = v * 10 + (*s - '0');
    return neg ? -v : v;
}
inline int to_int(const char* s) { return static_cast<int>(to_long(s)); }

}  // namespace kestrava

#endif
