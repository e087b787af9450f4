// Optional record of how one grouping call reached its result, for the
// tool's explain mode.  The engine fills it only when the caller passes one;
// a null trace costs one branch per stage.  Every array is sized by what the
// engine can write into it, so no write needs a bound of its own.
#ifndef KESTRAVA_GROUPER_TRACE_H
#define KESTRAVA_GROUPER_TRACE_H

#include <cstdint>

#include "comorbidity_lists.h"
#include "result_codes.h"
#include "scoring.h"
#include "structure.h"

namespace kestrava {

// A patient comorbidity code as the engine holds it: 8 characters and NUL.
constexpr int kCodeSize = kItemReadWidth[CMRBD_COND_A_CD] + 1;

// Filled by the comorbidity stage.
struct TierTrace {
    char listSingle[8] = "";     // e.g. "401s1"; empty when no pass ran
    char listCombination[8] = "";
    char listEtiology[8] = "";
    int scopeEntries = 0;        // patient entries compared (10 or 25)
    int endCodeEntry = -1;       // entry that ended the list, -1 if none
    bool ranSingle = false, ranCombination = false, ranEtiology = false;
    char decidingPass = 0;       // 's', 'c', 'e', or 0 when tier stays "A"
    int decidingRow = 0;         // row of the deciding list
    char decidingCode[2][kCodeSize] = {"", ""};
    char decidingExclusion[22] = "";
    int excludedRowsSkipped = 0; // rows that matched a code but were excluded
    // Etiology rows flagged, in flagging order; each row at most once.
    int flaggedEtiologyRows[kCmdEtiologyRows] = {};
    int flaggedCount = 0;
    // Combination rows with both codes present but excluded for the RIC (the
    // rows that flag etiology rows): bit r-1 for row r, in the two words the
    // combination pass reads.
    std::uint64_t excludedPairRows[2] = {};
    char tier = 'A';             // the tier letter the stage returned
    // Patient codes in the stored form of the version's code system that are
    // on no bundled row of an incomplete single-code list, nor known from the
    // version changes to be absent from it (entries).
    int unlistedEntries[kComorbidityEntries] = {};
    char unlistedCodes[kComorbidityEntries][kCodeSize] = {};
    int unlistedCount = 0;
    bool ran = false;            // the stage ran (the record got this far)
};

// One validation check as it ran: its result code and whether it failed.
struct CheckTrace {
    int code;
    bool failed;
};

struct Trace {
    // Validation: the checks in the order they ran (each has a result code
    // of its own); the last one failed when failedCheck is not 0.
    CheckTrace checks[kResultCodeCount] = {};
    int checkCount = 0;
    char irfPai[kItemReadWidth[ASMT_SYS_CD] + 1] = "";
    int failedCheck = 0;       // result code of the failed check, 0 when all passed
    bool birthHasBlank = false;
    char birthCompleted[kItemReadWidth[BIRTH_DT] + 1] = "";
    long admissionValue = 0, birthValue = 0, dischargeValue = 0;
    int ruleVersion = -1;      // index in kRuleVersions, -1 when in no window
    int admYear = 0, admMonth = 0, admDay = 0, birthYear = 0, birthMonth = 0, birthDay = 0;
    bool ageComputed = false;
    bool birthdayNotYet = false;  // a year less: the birthday had not come by the admission
    int age = 0;
    // Impairment group: where it was read, as read, normalised, table row.
    int impairmentPosition = 0, impairmentWidth = 0;
    char impairmentRaw[kItemReadWidth[IMPRMNT_GRP_ADMSN_CD] + 1] = "";
    char impairmentNormalised[kItemReadWidth[IMPRMNT_GRP_ADMSN_CD] + 1] = "";
    int impairmentRow = 0;     // 0 when not found
    char ric[3] = "";
    // Scoring, by the scheme's own description (weights, recodings).
    const ScoringScheme* scheme = nullptr;
    int motorRead[kMaxMotorItems] = {};
    int motorUsed[kMaxMotorItems] = {};
    int motorSum = 0;          // tenths under item-39, plain under Section GG
    int motorSearchValue = 0;
    int cogRead[kMaxCognitiveItems] = {};
    int cogUsed[kMaxCognitiveItems] = {};
    int cogSum = 0;
    int decisionRow = 0;       // 0 when no row matched ("0000")
    TierTrace tier;
};

}  // namespace kestrava

#endif
