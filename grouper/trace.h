// Optional record of how one grouping call reached its result, for the
// tool's explain mode.  The engine fills it only when the caller passes one;
// a null trace costs one branch per stage.
#ifndef KESTRAVA_GROUPER_TRACE_H
#define KESTRAVA_GROUPER_TRACE_H

namespace kestrava {

struct ScoringScheme;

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
    char decidingCode[2][9] = {"", ""};
    char decidingExclusion[22] = "";
    int excludedRowsSkipped = 0; // rows that matched a code but were excluded
    int flaggedEtiologyRows[48] = {};
    int flaggedCount = 0;
    // Combination rows with both codes present but excluded for the RIC: the
    // rows that flag etiology rows.  No RIC is excluded from more than 12 rows
    // of any combination list, so 32 always holds them.
    int excludedPairRows[32] = {};
    int excludedPairCount = 0;
    char tier = 'A';             // the tier letter the stage returned
    // Patient codes in the stored form of the version's code system that are
    // on no bundled row of an incomplete single-code list, nor known from the
    // version changes to be absent from it (entries; at most 25).
    int unlistedEntries[25] = {};
    char unlistedCodes[25][9] = {};
    int unlistedCount = 0;
    bool ran = false;            // the stage ran (the record got this far)
};

// One validation check as it ran: its result code and whether it failed.
struct CheckTrace {
    int code;
    bool failed;
};

struct Trace {
    // Validation: the checks in the order they ran; the last one failed
    // when failedCheck is not 0.
    CheckTrace checks[8] = {};
    int checkCount = 0;
    char irfPai[11] = "";
    int failedCheck = 0;       // result code of the failed check, 0 when all passed
    bool birthHasBlank = false;
    char birthCompleted[9] = "";
    long admissionValue = 0, birthValue = 0, dischargeValue = 0;
    int ruleVersion = -1;      // index in kRuleVersions, -1 when in no window
    int admYear = 0, admMonth = 0, admDay = 0, birthYear = 0, birthMonth = 0, birthDay = 0;
    bool ageComputed = false;
    bool birthdayNotYet = false;  // a year less: the birthday had not come by the admission
    int age = 0;
    // Impairment group: where it was read, as read, normalised, table row.
    int impairmentPosition = 0, impairmentWidth = 0;
    char impairmentRaw[10] = "";
    char impairmentNormalised[10] = "";
    int impairmentRow = 0;     // 0 when not found
    char ric[3] = "";
    // Scoring, by the scheme's own description (weights, recodings).
    const ScoringScheme* scheme = nullptr;
    int motorRead[18] = {};
    int motorUsed[18] = {};
    int motorSum = 0;          // tenths under item-39, plain under Section GG
    int motorSearchValue = 0;
    int cogRead[5] = {};
    int cogUsed[5] = {};
    int cogSum = 0;
    int decisionRow = 0;       // 0 when no row matched ("0000")
    TierTrace tier;
};

}  // namespace kestrava

#endif
