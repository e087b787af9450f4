// The tier-list pack loader.  The checks run in the order the format
// document lists them, and the first that fails refuses the pack: first the
// whole file (size, last line end, header, line lengths and bytes, checksum),
// and only then its contents, line by line, each list against the payer's
// counts and the rows this library bundles.  A pack that passes gives, for
// each list of its family, the rows of the payer's complete list in the
// library's fixed-width form, and an index of the same shape as the
// build-time one over them and the version's combination and etiology lists.
#include "tier_pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "comorbidity.h"
#include "sha256.h"

namespace kestrava {
namespace {

constexpr char kHeader[] = "kestrava-tier-list-pack 1";
constexpr char kHeaderStem[] = "kestrava-tier-list-pack ";
constexpr int kFormatVersion = 1;
constexpr std::size_t kMaxSourceBytes = 255;  // kestrava_tier_list_info.source holds 256 with its NUL
constexpr int kMaxFamilyLists = kRuleVersionCount;

// A line of the pack, without its LF.
struct Line {
    const char* text = "";
    std::size_t length = 0;
    bool starts_with(const char* prefix) const {
        const std::size_t n = std::strlen(prefix);
        return length >= n && std::memcmp(text, prefix, n) == 0;
    }
    bool equals(const char* s) const { return length == std::strlen(s) && std::memcmp(text, s, length) == 0; }
    std::string rest(std::size_t from) const { return std::string(text + from, length - from); }
};

// The lines of a pack that ends in LF, in order.
class Lines {
public:
    Lines(const char* data, std::size_t length) : p_(data), end_(data + length) {}
    bool next(Line& line) {
        if (p_ >= end_) return false;
        const char* lf = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
        line.text = p_;
        line.length = static_cast<std::size_t>(lf - p_);
        p_ = lf + 1;
        ++number_;
        return true;
    }
    int number() const { return number_; }  // of the line last returned

private:
    const char* p_;
    const char* end_;
    int number_ = 0;
};

// A refusal being written: the first one stands.
class Refuse {
public:
    Refuse(PackRefusal& r, const char* name) : r_(r) {
        std::snprintf(r_.file, sizeof r_.file, "%s", name);
        r_.line = 0;
        r_.message[0] = '\0';
    }
    // Sizes go in as text: the format check of Windows' printf knows no %zu.
    bool operator()(int line, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        r_.line = line;
        va_list args;
        va_start(args, format);
        std::vsnprintf(r_.message, sizeof r_.message, format, args);
        va_end(args);
        return false;
    }

private:
    PackRefusal& r_;
};

inline bool digit(char c) { return c >= '0' && c <= '9'; }

bool hex64(const char* s, std::size_t n) {
    if (n != 64) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!digit(s[i]) && !(s[i] >= 'a' && s[i] <= 'f')) return false;
    return true;
}

// Text of a pack value as messages quote it: bytes outside printable ASCII
// as \xNN, cut to fit a message.
std::string quoted(const char* s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && out.size() < 80; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}
std::string quoted(const std::string& s) { return quoted(s.data(), s.size()); }

// The code point of the UTF-8 sequence at s[i] (strict: no overlong form,
// no surrogate, nothing above U+10FFFF); advances i.  False when s[i..n-1]
// does not start with one.
bool utf8_next(const char* s, std::size_t n, std::size_t& i, unsigned long& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int more;
    if (c < 0x80) cp = c, more = 0;
    else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, more = 1;
    else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, more = 2;
    else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, more = 3;
    else return false;
    if (static_cast<std::size_t>(more) >= n - i) return false;
    for (int k = 1; k <= more; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = cp << 6 | (d & 0x3F);
    }
    if (more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
    return true;
}

bool utf8_ok(const char* s, std::size_t n) {
    unsigned long cp;
    for (std::size_t i = 0; i < n;)
        if (!utf8_next(s, n, i, cp)) return false;
    return true;
}

// A source name the provenance field can hold: 1 to 255 bytes of UTF-8 with
// no control character (U+0000-U+001F, U+007F-U+009F).
bool source_name_ok(const char* s, std::size_t n) {
    if (n == 0 || n > kMaxSourceBytes) return false;
    unsigned long cp;
    for (std::size_t i = 0; i < n;) {
        if (!utf8_next(s, n, i, cp)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    }
    return true;
}

// YYYY-MM-DD, a calendar date of years 1 to 9999.
bool calendar_date(const char* s, std::size_t n) {
    if (n != 10 || s[4] != '-' || s[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!digit(s[i])) return false;
    const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const int month = (s[5] - '0') * 10 + (s[6] - '0');
    const int day = (s[8] - '0') * 10 + (s[9] - '0');
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// ---------------------------------------------------------------- what the library knows

// One single-code list of a family, as this library knows it: the lists it
// bundles, the build-time index of its rule versions, the payer's counts.
struct KnownList {
    const CmdSingleList* bundled;
    const CmdIndex* index;
    const CmdPayerCounts* counts;
};

struct KnownFamily {
    const char* name;  // "icd9", "icd10"
    bool icd10;
    KnownList lists[kMaxFamilyLists];
    int count = 0;
};

// The family's lists in chain order: the order of the rule versions that
// search them.
KnownFamily known_family(bool icd10) {
    KnownFamily f;
    f.name = icd10 ? "icd10" : "icd9";
    f.icd10 = icd10;
    for (const CmdTableSet& set : kCmdTableSets) {
        if (set.single->icd10 != icd10) continue;
        bool seen = false;
        for (int i = 0; i < f.count; ++i) seen = seen || f.lists[i].bundled == set.single;
        if (seen) continue;
        const CmdPayerCounts* counts = nullptr;
        for (const CmdPayerCounts& c : kCmdPayerCounts)
            if (std::strcmp(c.list, set.single->name) == 0) counts = &c;
        f.lists[f.count++] = {set.single, set.index, counts};
    }
    return f;
}

std::string family_names(const KnownFamily& f) {
    std::string out;
    for (int i = 0; i < f.count; ++i) out += (i ? ", " : "") + std::string(f.lists[i].bundled->name);
    return out;
}

// ---------------------------------------------------------------- rows

struct Row {
    char tier;
    char code[9];     // NUL-terminated
    char ric[12];     // NUL-terminated
    int line;         // in the pack
};

// TIER TAB CODE TAB DQUOTE EXCLUSION DQUOTE, CODE 1-8 bytes without TAB or
// DQUOTE, EXCLUSION 1-11 bytes without DQUOTE.
bool parse_row(const Line& l, Row& row) {
    const char* s = l.text;
    const std::size_t n = l.length;
    if (n < 7 || (s[0] != 'B' && s[0] != 'C' && s[0] != 'D') || s[1] != '\t') return false;
    std::size_t i = 2;
    while (i < n && s[i] != '\t' && s[i] != '"') ++i;
    const std::size_t codeLength = i - 2;
    if (codeLength < 1 || codeLength > 8 || i >= n || s[i] != '\t') return false;
    ++i;
    if (i >= n || s[i] != '"' || s[n - 1] != '"' || n - 1 <= i) return false;
    const std::size_t ricStart = i + 1, ricLength = n - 1 - ricStart;
    if (ricLength < 1 || ricLength > 11 || std::memchr(s + ricStart, '"', ricLength)) return false;
    row.tier = s[0];
    std::memcpy(row.code, s + 2, codeLength);
    row.code[codeLength] = '\0';
    std::memcpy(row.ric, s + ricStart, ricLength);
    row.ric[ricLength] = '\0';
    return true;
}

int tier_rank(char tier) { return tier == 'B' ? 0 : tier == 'C' ? 1 : 2; }

// The exclusion list's stored form: " ", or two-digit RICs 01..21 separated
// by "," (ICD-9-CM) or ", " (ICD-10-CM, which may end in one blank).
// False with the rule it breaks when it has not.
bool exclusion_form(const char* ric, bool icd10, std::string& rule) {
    if (std::strcmp(ric, " ") == 0) return true;
    const std::size_t n = std::strlen(ric);
    const char* separator = icd10 ? ", " : ",";
    const std::size_t step = std::strlen(separator);
    std::size_t i = 0;
    bool shaped = true;
    for (;;) {
        if (i + 2 > n || !digit(ric[i]) || !digit(ric[i + 1])) { shaped = false; break; }
        i += 2;
        if (i == n) break;
        if (icd10 && i + 1 == n && ric[i] == ' ') break;  // the one trailing blank stored lists may keep
        if (std::strncmp(ric + i, separator, step) != 0) { shaped = false; break; }
        i += step;
    }
    if (!shaped) {
        rule = "exclusion list '" + quoted(ric, n) + "' is neither a single blank nor two-digit RICs separated by '" +
               separator + "'";
        return false;
    }
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (!digit(ric[k]) || !digit(ric[k + 1])) continue;
        const int number = (ric[k] - '0') * 10 + (ric[k + 1] - '0');
        if (number < 1 || number > 21) {
            rule = "exclusion list '" + std::string(ric) + "' names " + std::string(ric + k, 2) +
                   ", which is no RIC 01..21";
            return false;
        }
        ++k;
    }
    return true;
}

// The code a build-time index key stands for.
std::string code_of_key(std::uint64_t key) {
    std::string code;
    for (int i = 0; i < 8 && (key >> (8 * i) & 0xFF); ++i) code += static_cast<char>(key >> (8 * i) & 0xFF);
    return code;
}

// Every rule the build applies to a complete list, in the build's order:
// stored forms, order, the payer's counts, the bundled rows, the codes known
// absent.  `line` is the pack line of the list's head; a row's line is its own.
bool check_list(const KnownList& known, bool icd10, const std::vector<Row>& rows, int line, Refuse& refuse) {
    const char* name = known.bundled->name;
    const int count = static_cast<int>(rows.size());
    std::string rule;
    for (const Row& r : rows) {
        if (!has_stored_form(r.code, icd10))
            return refuse(r.line, "list %s: code '%s' is not %s", name, quoted(r.code, std::strlen(r.code)).c_str(),
                          icd10 ? "an ICD-10-CM code with its point after the third character, filled with ^ to "
                                  "eight characters"
                                : "an ICD-9-CM code of 4 to 6 characters with its point");
        if (!exclusion_form(r.ric, icd10, rule)) return refuse(r.line, "list %s: %s", name, rule.c_str());
    }
    // The payer's exclusion lists of this list.
    std::vector<const CmdPayerExclusion*> exclusions;
    for (const CmdPayerExclusion& e : kCmdPayerExclusions)
        if (std::strcmp(e.list, name) == 0) exclusions.push_back(&e);
    auto uses = [&](const char* ric) {
        for (const CmdPayerExclusion* e : exclusions)
            if (std::strcmp(e->exclusion, ric) == 0) return true;
        return false;
    };
    for (int k = 0; k < count; ++k) {
        const Row& r = rows[k];
        if (k > 0) {
            const Row& p = rows[k - 1];
            if (tier_rank(r.tier) < tier_rank(p.tier))
                return refuse(r.line, "list %s: tier %c row '%s' follows tier %c: rows are ordered B, C, D", name, r.tier,
                              r.code, p.tier);
            if (r.tier == p.tier && std::strcmp(r.code, p.code) <= 0) {
                if (std::strcmp(r.code, p.code) == 0)
                    return refuse(r.line, "list %s: code '%s' occurs twice within tier %c", name, r.code, r.tier);
                return refuse(r.line, "list %s: code '%s' is not after '%s' in byte order within tier %c", name, r.code,
                              p.code, r.tier);
            }
        }
        if (!uses(r.ric))
            return refuse(r.line, "list %s: exclusion list '%s' is not one of the lists this list uses", name, r.ric);
    }
    // Codes sorted, to find a code of two tiers and to look codes up.
    std::vector<const Row*> byCode;
    byCode.reserve(rows.size());
    for (const Row& r : rows) byCode.push_back(&r);
    std::stable_sort(byCode.begin(), byCode.end(),
                     [](const Row* a, const Row* b) { return std::strcmp(a->code, b->code) < 0; });
    const Row* twice = nullptr;
    for (std::size_t i = 1; i < byCode.size(); ++i)
        if (std::strcmp(byCode[i]->code, byCode[i - 1]->code) == 0 && (!twice || byCode[i]->line < twice->line))
            twice = byCode[i];
    if (twice) {
        const Row* first = nullptr;
        for (const Row& r : rows)
            if (!first && std::strcmp(r.code, twice->code) == 0) first = &r;
        return refuse(twice->line, "list %s: code '%s' occurs twice (also row %d)", name, twice->code,
                      first->line - line);
    }
    const int tiers[3] = {known.counts->tierB, known.counts->tierC, known.counts->tierD};
    for (int t = 0; t < 3; ++t) {
        const char tier = "BCD"[t];
        const int n = static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.tier == tier; }));
        if (n != tiers[t]) return refuse(line, "list %s: %d tier %c rows, expected %d", name, n, tier, tiers[t]);
    }
    for (const CmdPayerExclusion* e : exclusions) {
        const int n = static_cast<int>(
            std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return std::strcmp(r.ric, e->exclusion) == 0; }));
        if (n != e->rows)
            return refuse(line, "list %s: %d rows with exclusion list '%s', expected %d", name, n, e->exclusion, e->rows);
    }
    auto find = [&](const char* code) -> const Row* {
        auto it = std::lower_bound(byCode.begin(), byCode.end(), code,
                                   [](const Row* r, const char* c) { return std::strcmp(r->code, c) < 0; });
        return it != byCode.end() && std::strcmp((*it)->code, code) == 0 ? *it : nullptr;
    };
    const CmdSingleList& bundled = *known.bundled;
    for (int r = 1; r <= bundled.rows; ++r) {
        const char tier = bundled.tierAt(r)[0];
        const char* code = bundled.codeAt(r);
        const char* ric = bundled.ricAt(r);
        const Row* held = find(code);
        if (!held)
            return refuse(line, "list %s: the bundled row '%s' (tier %c, exclusion list '%s') is missing", name, code,
                          tier, ric);
        if (held->tier != tier || std::strcmp(held->ric, ric) != 0)
            return refuse(held->line,
                          "list %s: code '%s' has tier %c and exclusion list '%s'; the bundled row has tier %c and "
                          "exclusion list '%s'",
                          name, code, held->tier, held->ric, tier, ric);
    }
    // The codes the build-time index holds without a row of this list: codes
    // of the version's combination and etiology lists, and codes the changes
    // between versions and the invariants show absent.
    std::vector<std::string> absent;
    const CmdIndex& index = *known.index;
    for (std::uint32_t i = 0; i < (1u << index.bits); ++i)
        if (index.keys[i] != 0 && index.hits[i].single == 0) absent.push_back(code_of_key(index.keys[i]));
    std::sort(absent.begin(), absent.end());
    for (const std::string& code : absent)
        if (const Row* held = find(code.c_str()))
            return refuse(held->line,
                          "list %s: code '%s' is on no row of %s: the combination and etiology lists and the changes "
                          "between versions show it absent",
                          name, code.c_str(), name);
    return true;
}

// Odd 64-bit multipliers from the fixed splitmix64 sequence the build-time
// index draws from.
class Multipliers {
public:
    std::uint64_t next() {
        x_ += 0x9E3779B97F4A7C15u;
        std::uint64_t z = x_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return (z ^ (z >> 31)) | 1;
    }

private:
    std::uint64_t x_ = 0x9E3779B97F4A7C15u;
};

}  // namespace

// ---------------------------------------------------------------- a loaded family

struct LoadedList {
    std::vector<char> tier, code, ric;
    CmdSingleList list{};
    std::vector<std::uint64_t> keys;
    std::vector<CmdIndexHit> hits;
    CmdIndex index{};
};

struct TierSet::Family {
    char pack[256] = "";  // as the caller named it
    char source[256] = "";
    char sha256[65] = "";
    char importedOn[11] = "";
    LoadedList lists[kMaxFamilyLists];
    int count = 0;
};

namespace {

// The list in the library's fixed-width form: row 0 the blank placeholder
// the built-in list has, rows 1..n the pack's.
void store_rows(const CmdSingleList& bundled, const std::vector<Row>& rows, LoadedList& out) {
    const int n = static_cast<int>(rows.size());
    const int tw = bundled.tierWidth, cw = bundled.codeWidth, rw = bundled.ricWidth;
    out.tier.assign(static_cast<std::size_t>(n + 1) * tw, '\0');
    out.code.assign(static_cast<std::size_t>(n + 1) * cw, '\0');
    out.ric.assign(static_cast<std::size_t>(n + 1) * rw, '\0');
    std::memcpy(out.tier.data(), bundled.tierAt(0), tw);
    std::memcpy(out.code.data(), bundled.codeAt(0), cw);
    std::memcpy(out.ric.data(), bundled.ricAt(0), rw);
    for (int r = 1; r <= n; ++r) {
        const Row& row = rows[r - 1];
        out.tier[static_cast<std::size_t>(r) * tw] = row.tier;
        std::memcpy(&out.code[static_cast<std::size_t>(r) * cw], row.code, std::strlen(row.code));
        std::memcpy(&out.ric[static_cast<std::size_t>(r) * rw], row.ric, std::strlen(row.ric));
    }
    out.list = bundled;
    out.list.tier = out.tier.data();
    out.list.code = out.code.data();
    out.list.ric = out.ric.data();
    out.list.rows = n;
}

// The index of the loaded list, as the build makes one: an open-addressing
// table from a code to its row in the single-code list, and to its
// etiology row and combination rows (kept from the build-time index, whose
// pair tables the new index shares), at least three slots per code, the
// multiplier of the first 64 that gives the fewest probes.
void build_index(const CmdIndex& builtin, LoadedList& out) {
    struct Entry {
        std::uint64_t key;
        CmdIndexHit hit;
    };
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < (1u << builtin.bits); ++i)
        if (builtin.keys[i] != 0 && (builtin.hits[i].etiology || builtin.hits[i].combination))
            entries.push_back({builtin.keys[i], {0, builtin.hits[i].etiology, builtin.hits[i].combination}});
    for (int r = 1; r <= out.list.rows; ++r)
        entries.push_back({cmd_code_key(out.list.codeAt(r)), {static_cast<std::uint16_t>(r), 0, 0}});
    int bits = 4;
    while ((std::size_t{1} << bits) < 3 * entries.size()) ++bits;
    const std::uint32_t mask = (1u << bits) - 1;
    std::vector<std::uint64_t> keys(std::size_t{1} << bits);
    auto place = [&](std::uint64_t m, std::vector<CmdIndexHit>* hits) {
        std::fill(keys.begin(), keys.end(), 0);
        long probes = 0;
        for (const Entry& e : entries) {
            std::uint32_t i = static_cast<std::uint32_t>((e.key * m) >> (64 - bits));
            while (keys[i] != 0 && keys[i] != e.key) i = (i + 1) & mask, ++probes;
            keys[i] = e.key;
            if (!hits) continue;
            // A code on a single-code row and in a pair list keeps both (the
            // checks refuse such a pack, so this never merges).
            CmdIndexHit& h = (*hits)[i];
            if (e.hit.single) h.single = e.hit.single;
            if (e.hit.etiology) h.etiology = e.hit.etiology;
            if (e.hit.combination) h.combination = e.hit.combination;
        }
        return probes;
    };
    Multipliers sequence;
    std::uint64_t best = 0;
    long fewest = -1;
    for (int k = 0; k < 64; ++k) {
        const std::uint64_t m = sequence.next();
        const long probes = place(m, nullptr);
        if (fewest < 0 || probes < fewest) fewest = probes, best = m;
    }
    out.hits.assign(keys.size(), CmdIndexHit{0, 0, 0});
    place(best, &out.hits);
    out.keys = keys;
    out.index = {bits, best, out.keys.data(), out.hits.data(), builtin.pairs, builtin.pairEtiology};
}

}  // namespace

TierSet::TierSet() { std::copy(std::begin(kCmdTableSets), std::end(kCmdTableSets), tables_); }

TierSet::~TierSet() = default;

bool TierSet::load(const char* data, std::size_t length, const char* name, PackRefusal& refusal) {
    Refuse refuse(refusal, name);
    // 1, 2: the whole file.
    if (length > kMaxPackBytes)
        return refuse(0, "%s bytes, more than any tier-list pack (%s)", std::to_string(length).c_str(),
                      std::to_string(kMaxPackBytes).c_str());
    if (length == 0) return refuse(0, "empty file, not a tier-list pack");
    if (data[length - 1] != '\n') return refuse(0, "does not end with a line end: the pack is truncated");

    // 3: the header.
    Lines scan(data, length);
    Line line;
    scan.next(line);
    if (!line.equals(kHeader)) {
        const std::size_t stem = std::strlen(kHeaderStem);
        std::size_t end = line.length;
        if (end > stem && line.text[end - 1] == '\r') --end;
        bool numbered = line.starts_with(kHeaderStem) && end > stem && end - stem <= 9;
        long version = 0;
        for (std::size_t i = stem; numbered && i < end; ++i) {
            numbered = digit(line.text[i]);
            version = version * 10 + (line.text[i] - '0');
        }
        if (numbered && version != kFormatVersion)
            return refuse(1, "format version %ld; this library reads version %d", version, kFormatVersion);
        // The header with a CR after it is left to the line check, which names the CR.
        if (!(numbered && end == stem + 1 && end < line.length))
            return refuse(1, "not a tier-list pack (the first line is not \"%s\")", kHeader);
    }

    // 4: every line's length and bytes; the last line is the checksum's.
    Lines all(data, length);
    Line last;
    while (all.next(line)) {
        if (line.length > kMaxPackLineBytes)
            return refuse(all.number(), "longer than %d bytes", static_cast<int>(kMaxPackLineBytes));
        if (std::memchr(line.text, '\r', line.length) || std::memchr(line.text, '\0', line.length))
            return refuse(all.number(), "holds a carriage return or NUL: lines end with LF alone");
        last = line;
    }
    const int lineCount = all.number();

    // 5: the checksum, over every byte before its line.
    if (!last.starts_with("checksum "))
        return refuse(lineCount, "the last line is not the checksum line: the pack is truncated");
    if (!hex64(last.text + 9, last.length - 9))
        return refuse(lineCount, "the checksum is not 64 lower-case hexadecimal digits");
    Sha256 sha;
    sha.update(data, static_cast<std::size_t>(last.text - data));
    char digest[65];
    sha.hex(digest);
    if (std::memcmp(digest, last.text + 9, 64) != 0)
        return refuse(lineCount, "checksum mismatch: the pack is damaged");

    // 6: the provenance lines.
    Lines lines(data, length);
    lines.next(line);
    auto field = [&](const char* key, Line& value) {
        const std::string prefix = std::string(key) + " ";
        if (!lines.next(value) || lines.number() >= lineCount || !value.starts_with(prefix.c_str()))
            return refuse(lines.number(), "expected the line \"%s ...\"", key);
        value.text += prefix.size();
        value.length -= prefix.size();
        return true;
    };
    Line familyLine, source, sourceSha, imported, importedList;
    if (!field("family", familyLine)) return false;
    const std::string familyName(familyLine.text, familyLine.length);
    int familyIndex;
    if (familyName == "icd9") familyIndex = 0;
    else if (familyName == "icd10") familyIndex = 1;
    else return refuse(2, "family '%s' is none of icd9, icd10", quoted(familyName).c_str());
    const KnownFamily known = known_family(familyIndex == 1);
    if (!field("source", source)) return false;
    if (!utf8_ok(source.text, source.length)) return refuse(3, "the source name is not UTF-8");
    if (!source_name_ok(source.text, source.length))
        return refuse(3, "the source name is not 1 to %d bytes without control characters",
                      static_cast<int>(kMaxSourceBytes));
    if (!field("source-sha256", sourceSha)) return false;
    if (!hex64(sourceSha.text, sourceSha.length))
        return refuse(4, "the source's SHA-256 is not 64 lower-case hexadecimal digits");
    if (!field("imported", imported)) return false;
    if (!calendar_date(imported.text, imported.length))
        return refuse(5, "the import date '%s' is not a date YYYY-MM-DD", quoted(imported.text, imported.length).c_str());
    if (!field("imported-list", importedList)) return false;
    bool listOfFamily = false;
    for (int i = 0; i < known.count; ++i) listOfFamily = listOfFamily || importedList.equals(known.lists[i].bundled->name);
    if (!listOfFamily)
        return refuse(6, "list '%s' is not a list of the family (%s)",
                      quoted(importedList.text, importedList.length).c_str(), family_names(known).c_str());

    // 7, 8: each list in chain order, its rows, then its rows against the library.
    auto family = std::make_unique<Family>();
    std::snprintf(family->pack, sizeof family->pack, "%s", name);
    std::memcpy(family->source, source.text, source.length);
    std::memcpy(family->sha256, sourceSha.text, 64);
    std::memcpy(family->importedOn, imported.text, 10);
    std::vector<Row> rows;
    for (int i = 0; i < known.count; ++i) {
        const KnownList& list = known.lists[i];
        const char* listName = list.bundled->name;
        const int expected = list.counts->rows;
        Line head;
        if (!field("list", head)) return false;
        const int headLine = lines.number();
        const char* space = static_cast<const char*>(std::memchr(head.text, ' ', head.length));
        const std::size_t nameLength = space ? static_cast<std::size_t>(space - head.text) : head.length;
        const char* countText = space ? space + 1 : head.text + head.length;
        const std::size_t countLength = head.length - nameLength - (space ? 1 : 0);
        bool shaped = space && nameLength == std::strlen(listName) && std::memcmp(head.text, listName, nameLength) == 0 &&
                      countLength >= 1 && countLength <= 5 && countText[0] != '0';
        int count = 0;
        for (std::size_t k = 0; shaped && k < countLength; ++k) {
            shaped = digit(countText[k]);
            count = count * 10 + (countText[k] - '0');
        }
        if (!shaped)
            return refuse(headLine, "expected \"list %s ROWS\": the family's lists in order, each once", listName);
        if (count != expected)
            return refuse(headLine, "list %s has %d rows; the payer's list has %d", listName, count, expected);
        if (headLine + count >= lineCount)
            return refuse(headLine, "list %s announces %d rows; the pack ends before them", listName, count);
        rows.assign(static_cast<std::size_t>(count), Row{});
        for (Row& row : rows) {
            lines.next(line);
            row.line = lines.number();
            if (!parse_row(line, row))
                return refuse(row.line,
                              "not a row: tier B, C or D, tab, code, tab, exclusion list between double quotes");
        }
        if (!check_list(list, known.icd10, rows, headLine, refuse)) return false;
        LoadedList& loaded = family->lists[family->count++];
        store_rows(*list.bundled, rows, loaded);
        loaded.list.rowsExpected = expected;
        loaded.list.source = family->source;
        loaded.list.sha256 = family->sha256;
        loaded.list.importedOn = family->importedOn;
        loaded.list.origin = kListFromPack;
        build_index(*list.index, loaded);
    }
    // 9: nothing but the checksum after the last list.
    if (lines.number() + 1 != lineCount)
        return refuse(lines.number() + 1, "expected the checksum line after the family's last list");

    if (families_[familyIndex])
        return refuse(0, "a second pack of family %s: %s gives its lists already", familyName.c_str(),
                      families_[familyIndex]->pack);
    for (CmdTableSet& set : tables_)
        for (int i = 0; i < family->count; ++i)
            if (set.single->icd10 == known.icd10 && std::strcmp(set.single->name, family->lists[i].list.name) == 0) {
                set.single = &family->lists[i].list;
                set.index = &family->lists[i].index;
            }
    families_[familyIndex] = std::move(family);
    return true;
}

bool read_pack_file(const char* path, std::vector<char>& data, PackRefusal& refusal) {
    Refuse refuse(refusal, path);
    struct stat st;
    if (stat(path, &st) != 0) return refuse(0, "cannot be read: %s", std::strerror(errno));
    if ((st.st_mode & S_IFMT) == S_IFDIR) return refuse(0, "is a directory, not a tier-list pack");
    if ((st.st_mode & S_IFMT) != S_IFREG) return refuse(0, "is not a regular file, not a tier-list pack");
    if (static_cast<unsigned long long>(st.st_size) > kMaxPackBytes)
        return refuse(0, "%s bytes, more than any tier-list pack (%s)", std::to_string(st.st_size).c_str(),
                      std::to_string(kMaxPackBytes).c_str());
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return refuse(0, "cannot be read: %s", std::strerror(errno));
    // The file may have grown since: one byte past the limit tells.
    data.resize(kMaxPackBytes + 1);
    const std::size_t got = std::fread(data.data(), 1, data.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return refuse(0, "cannot be read: a read error");
    data.resize(got);
    return true;
}

}  // namespace kestrava
