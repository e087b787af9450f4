// The comorbidity tier lists a run groups with, as the tool reports them:
// the lists built into the library, or a set opened from the tier-list
// packs given with --tier-lists; "kestrava lists", the line of --version,
// the lists block of the summary and the report, and the warning at the end
// of a run about records whose tier may be "D".
#ifndef KESTRAVA_CLI_TIER_LISTS_H
#define KESTRAVA_CLI_TIER_LISTS_H

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrava.h"

namespace kestrava::cli {

// The largest tier-list pack the format allows (docs/tier-list-packs.md): the
// library refuses a larger one, so no more than one byte past it is read.
constexpr std::size_t kPackMaxBytes = KESTRAVA_PACK_MAX_BYTES;

// Why a pack of more than kPackMaxBytes bytes is not used, true whatever its
// size: "larger than any tier-list pack (more than 1048576 bytes)".
std::string larger_than_any_pack();

// The lists of one run.  Without packs, the built-in lists (a null set, which
// every _with call reads as the calls without _with).  Immutable once
// opened: the grouping threads share it.
class TierLists {
public:
    TierLists();
    ~TierLists();
    TierLists(const TierLists&) = delete;
    TierLists& operator=(const TierLists&) = delete;

    // The packs of a set, in the order given: the name each goes by, and the
    // names of the lists it holds.
    using PackLists = std::vector<std::pair<std::string, std::set<std::string>>>;
    // The lists of a set opened elsewhere from packs held in memory (by a
    // caller without files: the page), which this takes and closes.
    TierLists(kestrava_tier_set* set, const PackLists& packs);

    enum class Opened { Ok, Unusable, SameFamily };
    // Opens the set from the packs (none: the built-in lists).  Unusable: a
    // pack cannot be read or is refused (error: the pack, its line and the
    // library's rule).  SameFamily: two packs hold lists of one code family,
    // a usage error (error says which).
    Opened open(const std::vector<std::string>& packs, std::string& error);

    const kestrava_tier_set* set() const { return set_; }
    // Every rule version's list, in window order.
    const std::vector<kestrava_tier_list_info>& lists() const { return lists_; }
    // The pack lists()[i] was loaded from, "" when it was not.
    const std::string& pack_of(std::size_t i) const { return packOf_[i]; }
    // Where lists()[i] comes from, in words: "built in", "pack icd10.pack".
    std::string origin(std::size_t i) const;
    // Its import: "imported 2023-11-14 from SOURCE"; "" when it has none.
    std::string imported_from(std::size_t i) const;
    // "imported 2023-11-14 from SOURCE, SHA-256 HEX" (the SHA-256 of that
    // source); "" when it has none.
    std::string provenance(std::size_t i) const;
    bool all_complete() const;
    // The packs, in the order given, each with the lists it holds.
    const PackLists& packs() const { return packs_; }

private:
    void read_lists();
    void name_packs();

    kestrava_tier_set* set_ = nullptr;
    std::vector<kestrava_tier_list_info> lists_;
    std::vector<std::string> packOf_;
    PackLists packs_;
};

// The names of the lists a set loaded from a pack (origin KESTRAVA_LIST_PACK).
std::set<std::string> pack_lists(const std::vector<kestrava_tier_list_info>& lists);

// What an incomplete list calls for, in the words of every place that says it.
extern const char kCompleteListsAdvice[];

// "kestrava lists": every rule version with its single-code list, where it
// comes from, and whether it is complete.
void print_lists(std::FILE* to, const TierLists& lists);

// How many rule versions have an incomplete single-code list, as `lists` and
// --version both say it: "10 of 10 rule versions have an incomplete
// single-code list", or "every rule version has a complete single-code list".
std::string completeness(const TierLists& lists);

// One line for --version (the built-in lists).
std::string tier_lists_line();

// The rule versions of the built-in lists, first and last ("2.40", "4.01").
std::pair<std::string, std::string> rule_version_range();

// Records whose tier may be "D", per rule version ("4.01", count), in
// version order.
using FlaggedCounts = std::vector<std::pair<std::string, long long>>;

// The end-of-run warning about them; nothing when there are none.  Returns
// whether it wrote one.
bool warn_tier_may_be_d(std::FILE* to, const TierLists& lists, const FlaggedCounts& flagged);

// The lists of a run, grouped as the summary and the report show them: one
// row per run of rule versions whose lists come from the same place.
struct ListsRow {
    std::string versions;  // "2.82-4.01", or "2.40"
    std::string lists;     // "281s1,290s1,300s1"
    std::string status;    // "complete", "incomplete"
    std::string origin;    // "built in", or "pack FILE: imported ... from SOURCE, SHA-256 HEX"
};
std::vector<ListsRow> lists_rows(const TierLists& lists);

}  // namespace kestrava::cli

#endif
