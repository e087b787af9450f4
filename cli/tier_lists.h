// The comorbidity tier lists built into the library, as the tool reports
// them: "kestrava lists", the line of --version, and the warning at the end
// of a run about records whose tier may be "D".
#ifndef KESTRAVA_CLI_TIER_LISTS_H
#define KESTRAVA_CLI_TIER_LISTS_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kestrava.h"

namespace kestrava::cli {

// Every rule version's tier-list status, in window order.
std::vector<kestrava_tier_list_info> tier_lists();

// "kestrava lists": every rule version with its single-code list.
void print_lists(std::FILE* to);

// One line for --version: every single-code list complete, or how many are not.
std::string tier_lists_line();

// Records whose tier may be "D", per rule version ("4.01", count), in
// version order.
using FlaggedCounts = std::vector<std::pair<std::string, long long>>;

// The end-of-run warning about them; nothing when there are none.  Returns
// whether it wrote one.
bool warn_tier_may_be_d(std::FILE* to, const FlaggedCounts& flagged);

}  // namespace kestrava::cli

#endif
