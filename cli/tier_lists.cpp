/*
 * Reports the comorbidity tier lists a run groups with: either the library's built-in lists or a
 * set opened from tier-list packs. TierLists holds the set, a snapshot of its list descriptions
 * and, for each list, the pack it came from. open() reads every pack and opens each one alone to
 * check it, then opens them all together. The free functions turn a TierLists into text: the lists
 * table, the completeness line, the grouped rows of the summary and the end-of-run warning. The
 * reports on the built-in lists build a fresh TierLists on each call.
 */
#include "tier_lists.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform.h"

namespace kestrava::cli {
namespace {

// Two calls: the first, with no buffer, returns how many lists the set has, and the second fills a
// vector of that size.
std::vector<kestrava_tier_list_info> lists_of(const kestrava_tier_set* set) {
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(kestrava_tier_set_lists(set, nullptr, 0)));
    kestrava_tier_set_lists(set, lists.data(), static_cast<int>(lists.size()));
    return lists;
}

std::string cannot_use(const std::string& path) { return "cannot use the tier-list pack " + path + ": "; }

std::string describe(const kestrava_pack_error& e, const std::string& path) {
    // The library's own file name wins when it gave one; otherwise the caller's path is used,
    // which is empty when the set as a whole was refused.
    std::string text = cannot_use(e.file[0] ? e.file : path);
    // A line number of zero or less means the fault is not tied to a line, so none is shown.
    if (e.line > 0) text += "line " + std::to_string(e.line) + ": ";
    return text + e.message;
}

// The pack's bytes, read by the tool as it reads its inputs: a name in UTF-8
// opens on every system (the C library's fopen on Windows would take it in
// the ANSI code page), and the messages are the same everywhere.  False with
// error set when it cannot be read or is larger than any pack.
bool read_pack(const std::string& path, std::string& bytes, std::string& error) {
    std::string why;
    const int fd = platform::open_read(path, why);
    if (fd < 0) {
        // As for an input: a directory in the words of the systems that open it.
        error = cannot_use(path) + (platform::file_info(path).directory ? std::strerror(EISDIR) : why);
        return false;
    }
    bytes.clear();
    // Reads in 64 KiB chunks, each cut so the total never passes kPackMaxBytes + 1. That one extra
    // byte tells an oversized pack from one of exactly the limit: with a limit of 100, a 500-byte
    // file stops after one read of 101 bytes.
    char chunk[1 << 16];
    long long n = 0;
    // The size test comes first, so the subtraction in the read length is only evaluated while
    // bytes.size() <= kPackMaxBytes, where it cannot wrap.
    while (bytes.size() <= kPackMaxBytes &&
           (n = platform::read(fd, chunk, std::min(sizeof chunk, kPackMaxBytes + 1 - bytes.size()), why)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(n));
    platform::close(fd);
    // Checked before n because the loop leaves on an overrun with n still positive. After that, n
    // below zero means a read failed, and zero means a clean end of file.
    if (bytes.size() > kPackMaxBytes) {
        error = cannot_use(path) + larger_than_any_pack();
        return false;
    }
    if (n < 0) {
        error = cannot_use(path) + why;
        return false;
    }
    return true;
}

// Names come in the set's sorted order, separated by ", "; an empty set gives "".
std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

int incomplete_versions(const TierLists& lists) {
    int n = 0;
    for (const kestrava_tier_list_info& l : lists.lists()) n += !l.complete;
    return n;
}

}  // namespace

std::string larger_than_any_pack() {
    return "larger than any tier-list pack (more than " + std::to_string(kPackMaxBytes) + " bytes)";
}

std::set<std::string> pack_lists(const std::vector<kestrava_tier_list_info>& lists) {
    std::set<std::string> names;
    for (const kestrava_tier_list_info& l : lists)
        if (l.origin == KESTRAVA_LIST_PACK) names.insert(l.list_name);
    return names;
}

const char kCompleteListsAdvice[] =
    "import the payer's published list into a tier-list pack (kestrava-import-tier-list, or "
    "tools/import_tier_list.py in a source tree) and give it with --tier-lists (see kestrava --help)";

// set_ stays null, the built-in lists, and every packOf_ entry is empty since no pack was given.
TierLists::TierLists() { read_lists(); }

// Takes ownership of set, which the destructor closes. packs is not checked for a list name held
// by two packs; in that case name_packs records the last of them.
TierLists::TierLists(kestrava_tier_set* set, const PackLists& packs) : set_(set), packs_(packs) {
    read_lists();
    name_packs();
}

TierLists::~TierLists() { kestrava_tier_set_close(set_); }

// Resets packOf_ to one empty name per list, so pack_of(i) is valid for every i of lists();
// name_packs fills it afterwards.
void TierLists::read_lists() {
    lists_ = lists_of(set_);
    packOf_.assign(lists_.size(), "");
}

// A pack list goes to the pack whose name set holds its list name. A later pack overwrites an
// earlier match, which open() rules out by refusing shared names.
void TierLists::name_packs() {
    for (std::size_t i = 0; i < lists_.size(); ++i)
        for (const auto& [pack, its] : packs_)
            if (lists_[i].origin == KESTRAVA_LIST_PACK && its.count(lists_[i].list_name)) packOf_[i] = pack;
}

// Each pack is opened by itself first: so a refusal names the one pack at
// fault, two packs of one family are told apart from a damaged one, and each
// list is known by the pack it came from.  Then the set of them all.
TierLists::Opened TierLists::open(const std::vector<std::string>& packs, std::string& error) {
    // texts is sized once up front, so each texts[i].data() stays put while later packs are read.
    // data, lengths and names keep those pointers, and names points into packs, for the combined
    // open at the end.
    std::vector<std::string> texts(packs.size());
    std::vector<const char*> data, names;
    std::vector<std::size_t> lengths;
    PackLists loaded;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const std::string& path = packs[i];
        // On any refusal the method returns at once, leaving set_, lists_ and packs_ as they were.
        if (!read_pack(path, texts[i], error)) return Opened::Unusable;
        data.push_back(texts[i].data());
        lengths.push_back(texts[i].size());
        names.push_back(path.c_str());
        kestrava_tier_set* set = nullptr;
        kestrava_pack_error e{};
        // Opens this pack alone, as a set of one, through its own entries of the three arrays. The
        // probe set is closed as soon as its pack lists are known.
        if (kestrava_tier_set_open_memory(&data[i], &lengths[i], &names[i], 1, &set, &e) != 0) {
            error = describe(e, path);
            return Opened::Unusable;
        }
        const std::set<std::string> its = pack_lists(lists_of(set));
        kestrava_tier_set_close(set);
        // Every list name shared with an earlier pack is gathered, so the message names them all.
        // For example, packs a and b that both hold 281s1 and 290s1 give "lists 281s1, 290s1".
        for (const auto& [other, theirs] : loaded) {
            std::set<std::string> shared;
            for (const std::string& n : its)
                if (theirs.count(n)) shared.insert(n);
            if (!shared.empty()) {
                error = "--tier-lists " + other + " and " + path + " are packs of one code family (lists " +
                        joined(shared) + "): give one pack per family";
                return Opened::SameFamily;
            }
        }
        loaded.emplace_back(path, its);
    }
    // With no packs, the built-in lists already read by the constructor are kept.
    if (packs.empty()) return Opened::Ok;
    kestrava_pack_error e{};
    if (kestrava_tier_set_open_memory(data.data(), lengths.data(), names.data(), static_cast<int>(packs.size()), &set_,
                                      &e) != 0) {
        // There is no single path to fall back on here, so a pack is named only when the library
        // fills e.file.
        error = describe(e, "");
        return Opened::Unusable;
    }
    // Recorded only after the combined open succeeds; the lists are then re-read from the new set
    // and matched to their packs.
    packs_ = loaded;
    read_lists();
    name_packs();
    return Opened::Ok;
}

// i must be below lists().size(). Any origin other than pack or imported reads as built in.
std::string TierLists::origin(std::size_t i) const {
    switch (lists_[i].origin) {
        case KESTRAVA_LIST_PACK: return "pack " + packOf_[i];
        case KESTRAVA_LIST_IMPORTED: return "imported at build";
        default: return "built in";
    }
}

std::string TierLists::imported_from(std::size_t i) const {
    const kestrava_tier_list_info& l = lists_[i];
    // With neither a date nor a source there is nothing to say. Either one alone still gives
    // "imported DATE" or "imported from SOURCE".
    if (!l.imported_on[0] && !l.source[0]) return "";
    std::string text = "imported";
    if (l.imported_on[0]) text += std::string(" ") + l.imported_on;
    if (l.source[0]) text += std::string(" from ") + l.source;
    return text;
}

std::string TierLists::provenance(std::size_t i) const {
    std::string text = imported_from(i);
    // The hash is joined with a comma only when import text precedes it; a hash alone gives
    // "SHA-256 HEX".
    if (lists_[i].sha256[0]) text += (text.empty() ? "" : ", ") + std::string("SHA-256 ") + lists_[i].sha256;
    return text;
}

bool TierLists::all_complete() const { return incomplete_versions(*this) == 0; }

std::string completeness(const TierLists& lists) {
    const int incomplete = incomplete_versions(lists);
    if (incomplete == 0) return "every rule version has a complete single-code list";
    // The plural follows the total and the verb follows the count: 1 incomplete of 10 gives "1 of
    // 10 rule versions has an incomplete single-code list".
    return std::to_string(incomplete) + " of " + std::to_string(lists.lists().size()) + " rule version" +
           (lists.lists().size() == 1 ? "" : "s") + (incomplete == 1 ? " has" : " have") +
           " an incomplete single-code list";
}

void print_lists(std::FILE* to, const TierLists& t) {
    const std::vector<kestrava_tier_list_info>& lists = t.lists();
    std::fprintf(to, "%-12s %-6s %6s %13s  %-10s  %s\n", "ruleVersion", "list", "rows", "rowsExpected", "status",
                 "origin");
    std::string previous;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const kestrava_tier_list_info& l = lists[i];
        std::fprintf(to, "%-12s %-6s %6d %13d  %-10s  %s\n", l.rule_version, l.list_name, l.rows_bundled,
                     l.rows_expected, l.complete ? "complete" : "incomplete", t.origin(i).c_str());
        // Where the list came from, once for the rule versions that share it.
        const std::string from = t.provenance(i);
        // Provenance prints only when it differs from the list just above, so consecutive rule
        // versions sharing a list show it once. previous is updated even for an empty provenance,
        // so a provenance that returns after a gap prints again.
        if (!from.empty() && from != previous) {
            if (!t.imported_from(i).empty()) std::fprintf(to, "%-12s %s\n", "", t.imported_from(i).c_str());
            if (l.sha256[0]) std::fprintf(to, "%-12s SHA-256 %s\n", "", l.sha256);
        }
        previous = from;
    }
    // completeness never returns an empty string, so state[0] exists.
    std::string state = completeness(t);
    state[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(state[0])));  // a sentence of its own
    if (t.all_complete())
        std::fprintf(to, "\n%s.\n", state.c_str());
    else
        std::fprintf(to, "\n%s: the payer's tier \"D\" rows missing from it are not seen.\nTo group with complete "
                         "lists, %s.\n",
                     state.c_str(), kCompleteListsAdvice);
}

std::string tier_lists_line() {
    // A fresh TierLists with no packs on each call, so this line describes the built-in lists
    // whatever packs a run opened.
    const TierLists builtIn;
    std::string line = "comorbidity tier lists: " + completeness(builtIn);
    return builtIn.all_complete() ? line : line + " (see kestrava lists)";
}

std::pair<std::string, std::string> rule_version_range() {
    const TierLists builtIn;
    // Otherwise the first and last of lists(), which come in window order.
    if (builtIn.lists().empty()) return {"", ""};
    return {builtIn.lists().front().rule_version, builtIn.lists().back().rule_version};
}

bool warn_tier_may_be_d(std::FILE* to, const TierLists& t, const FlaggedCounts& flagged) {
    long long records = 0;
    std::string versions, rows;
    // named spans every version, so a list shared by several flagged versions is described only
    // once.
    std::set<std::string> named;
    for (const auto& [version, count] : flagged) {
        // Zero counts are skipped, so a version with no flagged records appears neither in the
        // counts nor in the rows.
        if (count == 0) continue;
        records += count;
        if (!versions.empty()) versions += ", ";
        versions += version + ": " + std::to_string(count);
        for (const kestrava_tier_list_info& l : t.lists()) {
            if (version != l.rule_version || !named.insert(l.list_name).second) continue;  // versions may share a list
            if (!rows.empty()) rows += ", ";
            rows += std::string(l.list_name) + " has " + std::to_string(l.rows_bundled) + " of " +
                    std::to_string(l.rows_expected) + " rows";
        }
    }
    if (records == 0) return false;
    // Singular or plural wording is picked on records. For example, two records under 4.01 give "2
    // grouped records" and "(rule version 4.01: 2)".
    std::fprintf(to,
                 "kestrava: warning: %lld grouped record%s got tier \"A\" but may be tier \"D\" under the payer's "
                 "complete comorbidity list (rule version %s); column tierMayBeD marks %s. %s a "
                 "comorbidity code on none of the rows of an incomplete single-code list (%s). To group %s "
                 "exactly, %s.\n",
                 records, records == 1 ? "" : "s", versions.c_str(), records == 1 ? "it" : "them",
                 records == 1 ? "It has" : "Each has", rows.c_str(), records == 1 ? "it" : "them", kCompleteListsAdvice);
    return true;
}

std::vector<ListsRow> lists_rows(const TierLists& t) {
    std::vector<ListsRow> rows;
    std::string lastKey;
    std::set<std::string> named;
    for (std::size_t i = 0; i < t.lists().size(); ++i) {
        const kestrava_tier_list_info& l = t.lists()[i];
        std::string origin = t.origin(i);
        const std::string from = t.provenance(i);
        if (!from.empty()) origin += ": " + from;
        const std::string status = l.complete ? "complete" : "incomplete";
        // Status plus origin with provenance make the key, and rows merge only consecutive lists
        // with equal keys. The newline keeps the two parts from running into each other.
        const std::string key = status + "\n" + origin;
        if (rows.empty() || key != lastKey) {
            rows.push_back({l.rule_version, l.list_name, status, origin});
            // named restarts with each row, so a list name can repeat only across rows.
            named = {l.list_name};
        } else {
            ListsRow& row = rows.back();
            // Keeps the first four characters, the row's first version, and replaces any end. With
            // versions four characters long, "2.82" then "2.90" gives "2.82-2.90", and a following
            // "3.00" gives "2.82-3.00".
            row.versions = row.versions.substr(0, 4) + "-" + l.rule_version;
            if (named.insert(l.list_name).second) row.lists += std::string(",") + l.list_name;
        }
        lastKey = key;
    }
    return rows;
}

}  // namespace kestrava::cli
