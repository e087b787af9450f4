#include "tier_lists.h"

#include <cstring>
#include <set>

namespace kestrava::cli {
namespace {

const kestrava_tier_list_info* find(const std::vector<kestrava_tier_list_info>& lists, const std::string& version) {
    for (const kestrava_tier_list_info& l : lists)
        if (version == l.rule_version) return &l;
    return nullptr;
}

}  // namespace

std::vector<kestrava_tier_list_info> tier_lists() {
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(kestrava_tier_lists(nullptr, 0)));
    kestrava_tier_lists(lists.data(), static_cast<int>(lists.size()));
    return lists;
}

void print_lists(std::FILE* to) {
    const std::vector<kestrava_tier_list_info> lists = tier_lists();
    std::fprintf(to, "%-12s %-6s %12s %13s  %s\n", "ruleVersion", "list", "rowsBundled", "rowsExpected", "status");
    int incomplete = 0;
    for (const kestrava_tier_list_info& l : lists) {
        std::fprintf(to, "%-12s %-6s %12d %13d  %s\n", l.rule_version, l.list_name, l.rows_bundled, l.rows_expected,
                     l.complete ? "complete" : "incomplete");
        // Where an imported list came from; empty fields for a bundled one.
        if (l.source[0] || l.imported_on[0])
            std::fprintf(to, "%-12s imported%s%s%s%s\n", "", l.imported_on[0] ? " " : "", l.imported_on,
                         l.source[0] ? " from " : "", l.source);
        if (l.sha256[0]) std::fprintf(to, "%-12s SHA-256 %s\n", "", l.sha256);
        if (!l.complete) ++incomplete;
    }
    if (incomplete)
        std::fprintf(to,
                     "\n%d of %zu rule versions have an incomplete single-code list: the payer's tier \"D\" rows "
                     "missing from it are not seen.\nImport the payer's published list with "
                     "tools/import_tier_list.py and build again (README, \"Comorbidity tier lists\").\n",
                     incomplete, lists.size());
}

std::string tier_lists_line() {
    std::set<std::string> all, incomplete;
    for (const kestrava_tier_list_info& l : tier_lists()) {
        all.insert(l.list_name);
        if (!l.complete) incomplete.insert(l.list_name);
    }
    if (incomplete.empty()) return "comorbidity tier lists: all " + std::to_string(all.size()) + " single-code lists complete";
    return "comorbidity tier lists: " + std::to_string(incomplete.size()) + " of " + std::to_string(all.size()) +
           " single-code lists incomplete (see kestrava lists)";
}

bool warn_tier_may_be_d(std::FILE* to, const FlaggedCounts& flagged) {
    const std::vector<kestrava_tier_list_info> lists = tier_lists();
    long long records = 0;
    std::string versions, rows;
    std::set<std::string> named;
    for (const auto& [version, count] : flagged) {
        if (count == 0) continue;
        records += count;
        if (!versions.empty()) versions += ", ";
        versions += version + ": " + std::to_string(count);
        const kestrava_tier_list_info* l = find(lists, version);
        if (l && named.insert(l->list_name).second) {  // rule versions may share a list
            if (!rows.empty()) rows += ", ";
            rows += std::string(l->list_name) + " has " + std::to_string(l->rows_bundled) + " of " +
                    std::to_string(l->rows_expected) + " rows";
        }
    }
    if (records == 0) return false;
    std::fprintf(to,
                 "kestrava: warning: %lld grouped record%s got tier \"A\" but may be tier \"D\" under the payer's "
                 "complete comorbidity list (rule version %s); column tierMayBeD marks %s. Each has a "
                 "comorbidity code on none of the bundled rows of an incomplete single-code list (%s). To "
                 "complete the lists, import the payer's published list with tools/import_tier_list.py and build "
                 "again: see \"Comorbidity tier lists\" in the README.\n",
                 records, records == 1 ? "" : "s", versions.c_str(), records == 1 ? "it" : "them", rows.c_str());
    return true;
}

}  // namespace kestrava::cli
