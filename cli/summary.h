// The counts of a grouping run: kept per grouping thread, merged at the end,
// and written as the plain-text summary (--summary); report.h writes them as
// the HTML report (--report).
#ifndef KESTRAVA_CLI_SUMMARY_H
#define KESTRAVA_CLI_SUMMARY_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestrava.h"
#include "tier_lists.h"

namespace kestrava::cli {

// printf into a string (at most 1023 characters), for the summary's and the
// report's lines.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The marks a grouped result can carry (kestrava_result.flags), as the
// summary and the report count them: the output column, the label of the
// totals, and what the mark means for payment.
struct Mark {
    unsigned int flag;
    const char* column;
    const char* total;
    const char* meaning;
};
constexpr int kMarks = 3;
inline constexpr Mark kMarkList[kMarks] = {
    {KESTRAVA_TIER_MAY_BE_D, "tierMayBeD", "tier may be \"D\"",
     "Tier \"A\" was given, but a comorbidity code of the stay is missing from an incomplete single-code list, so "
     "the payer's complete list may give tier \"D\", which pays more: group with the complete list (--tier-lists) "
     "before billing."},
    {KESTRAVA_NO_RULE_VERSION, "noRuleVersion", "no rule version",
     "The discharge date lies in no rule version's window (it is no calendar date), so no payment rule covers it and "
     "no comorbidity tier was applied: correct the date and group again."},
    {KESTRAVA_NO_CMG_ROW, "noCmgRow", "CMG \"0000\"",
     "No row of the decision table fits the stay's RIC, scores and age, so CMG number \"0000\" names no payment "
     "group: check the motor and cognitive items."},
};

// Counts of results.  Without detail it counts only what the end-of-run
// warning needs: records by result code, the records of each mark, and the
// records whose tier may be "D" per rule version.
class Tally {
public:
    explicit Tally(bool detailed = false) : detailed_(detailed) {}

    void count(const kestrava_result& r) {
        ++records_;
        ++byResult_[r.result >= 0 && r.result < kOtherResult ? r.result : kOtherResult];
        for (int m = 0; m < kMarks; ++m) marked_[m] += (r.flags & kMarkList[m].flag) != 0;
        const bool flagged = (r.flags & KESTRAVA_TIER_MAY_BE_D) != 0;
        if (flagged || detailed_) count_version(r, flagged);
        if (detailed_ && r.result == 0) count_grouped(r);
    }
    void merge(const Tally& other);

    static constexpr int kOtherResult = 100;  // any code outside 0..99
    static constexpr int kMotorBins = 201;    // whole points 0..199, then 200 and above

    struct Version {
        char name[5];  // "4.01", "    " for a date in no window
        long long records = 0, grouped = 0, flagged = 0;
        long long tiers[4] = {};  // A, B, C, D of grouped records
    };

    long long records() const { return records_; }
    // Records that carry kMarkList[m].
    long long marked(int m) const { return marked_[m]; }
    long long by_result(int code) const { return byResult_[code]; }
    long long grouped() const { return byResult_[0]; }
    // In version order, "    " last.
    std::vector<Version> versions() const;
    FlaggedCounts flagged_by_version() const;
    const long long* by_ric() const { return byRic_; }  // index 1..99
    long long by_tier(int t) const { return byTier_[t]; }
    const std::map<std::string, long long>& by_cmg() const { return byCmg_; }
    // Grouped records by RIC and CMG number: key "05 0503".
    const std::map<std::string, long long>& by_ric_cmg() const { return byRicCmg_; }
    // Grouped records by whole motor points, per scheme (0 item-39, 1 Section GG).
    const long long* motor(int scheme) const { return motor_[scheme]; }

private:
    void count_version(const kestrava_result& r, bool flagged);
    void count_grouped(const kestrava_result& r);
    Version& version(const char* name);

    bool detailed_;
    long long records_ = 0;
    long long marked_[kMarks] = {};
    long long byResult_[kOtherResult + 1] = {};
    Version versions_[16];
    int nVersions_ = 0;
    long long byRic_[100] = {};
    long long byTier_[4] = {};
    std::map<std::string, long long> byCmg_, byRicCmg_;
    long long motor_[2][kMotorBins] = {};
};

// What happened to one input, for the per-input counts of warnings.
struct InputReport {
    std::string name;
    long long records = 0;        // rows written
    long long blankLines = 0;     // empty or blanks only: grouped as blank records
    long long cutLines = 0;       // longer than a record
    long long crLines = 0;        // lines read at CR-alone line ends (0: none)
    long long xmlNotGrouped = 0;  // an XML document that got 99
    long long errors = 0;         // could not be opened or read, shrank, refused
    long long warnings() const {
        return (blankLines > 0) + (cutLines > 0) + (crLines > 0) + xmlNotGrouped + errors;
    }
};

struct RunSummary {
    Tally tally{true};
    std::vector<InputReport> inputs;
    std::vector<ListsRow> lists;  // the tier lists the run grouped with
};

// The plain-text block of --summary.
std::string summary_text(const RunSummary& run);

// Whether text starts as summary_text does: a file a run may write again.
bool is_summary_text(const std::string& head);

// Motor score bins of the summary and the report: 5 points wide.
constexpr int kMotorBinWidth = 5;

}  // namespace kestrava::cli

#endif
