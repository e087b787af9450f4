// Tier-list packs through the C API of libKestrava.so: the synthetic packs
// of make_packs.py (the directory KESTRAVA_TEST_PACKS) open into a set that
// groups with the complete lists and says where they came from; a pack
// damaged in any way the format document names is refused with its file,
// line and rule, and so is a second pack of one family, a directory and a
// missing file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrava.h"
#include "sha256.h"
#include "test_support.h"

namespace {

std::string packs_dir() {
    const char* dir = std::getenv("KESTRAVA_TEST_PACKS");
    // Throws instead of using a gtest assertion, because the helpers that call this return values,
    // and gtest reports an exception that escapes a test or suite set-up as a failure.
    if (!dir) throw std::runtime_error("KESTRAVA_TEST_PACKS names no directory (run through CTest)");
    return dir;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps every byte as stored, so checksums computed over the result match the file
    // and CRLF or NUL bytes survive.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256_hex(const std::string& bytes) {
    kestrava::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    // Sized for 64 hexadecimal digits and a terminating NUL; the return copies the digits up to
    // that NUL.
    char hex[65];
    sha.hex(hex);
    return hex;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Each '\n' ends a line and is dropped; text after the last '\n' becomes one more line, and a
    // final '\n' adds no empty line. For example, "a\nb" gives {"a", "b"} and "a\n" gives {"a"},
    // so join_lines(split_lines(p)) gives back p whenever p ends with '\n'.
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The pack with its checksum line made right again, so that the loader
// reaches the check the damage is meant for.
std::string resign(const std::string& pack) {
    // The body runs up to the last "checksum " and includes the newline before it; if the pack has
    // no such text, rfind gives npos and the whole pack becomes the body.
    const std::string body = pack.substr(0, pack.rfind("checksum "));
    return body + "checksum " + sha256_hex(body) + "\n";
}

// 1-based number of the first line equal to `line` (or starting with it),
// from line `from` on.
int line_of(const std::vector<std::string>& lines, const std::string& line, bool prefix = false, int from = 1) {
    // The scan starts at line `from`, so a search can be limited to one list and what follows it;
    // compare() on a shorter line is non-zero, so it never matches as a prefix.
    for (int k = from; k <= static_cast<int>(lines.size()); ++k)
        if (prefix ? lines[k - 1].compare(0, line.size(), line) == 0 : lines[k - 1] == line) return k;
    // Throws when the line is absent, so a changed pack layout fails the test loudly instead of
    // searching with a wrong line number.
    throw std::runtime_error("no line " + line);
}

// Owns the set from one open call; the destructor closes it even when the open failed and `set` is
// null, which the close call accepts.
struct Opened {
    int rc;
    kestrava_pack_error error;
    kestrava_tier_set* set;
    ~Opened() { kestrava_tier_set_close(set); }
};

Opened* open_texts(const std::vector<std::string>& texts, const std::vector<const char*>& names) {
    std::vector<const char*> data;
    std::vector<std::size_t> lengths;
    for (const std::string& t : texts) {
        // The pointers point into the caller's strings, which stay alive for the whole call;
        // `names` must have as many entries as `texts`.
        data.push_back(t.data());
        lengths.push_back(t.size());
    }
    // Value-initialised, so rc is 0 and set is null until the call fills them; the caller owns the
    // result.
    auto* o = new Opened{};
    std::memset(&o->error, 0x55, sizeof o->error);  // every byte must be written
    // Returns 0 with a set, or -1 with a null set and a filled error, as the tests below check.
    o->rc = kestrava_tier_set_open_memory(data.data(), lengths.data(), names.data(), static_cast<int>(texts.size()),
                                          &o->set, &o->error);
    return o;
}

Opened* open_files(const std::vector<std::string>& paths) {
    std::vector<const char*> p;
    // c_str() pointers stay valid while `paths` is alive, which covers the whole call.
    for (const std::string& s : paths) p.push_back(s.c_str());
    auto* o = new Opened{};
    std::memset(&o->error, 0x55, sizeof o->error);
    o->rc = kestrava_tier_set_open(p.data(), static_cast<int>(p.size()), &o->set, &o->error);
    return o;
}

// Used on the reserved fields: because the error was pre-filled with 0x55, zeros here show that
// the library wrote those bytes itself.
bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Both packs are read once per suite into strings created in SetUpTestSuite and deleted in
// TearDownTestSuite, so the accessors are valid only while the suite runs.
class Packs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        icd9_ = new std::string(read_file(packs_dir() + "/icd9.pack"));
        icd10_ = new std::string(read_file(packs_dir() + "/icd10.pack"));
    }
    static void TearDownTestSuite() {
        delete icd9_;
        delete icd10_;
    }
    static const std::string& icd9() { return *icd9_; }
    static const std::string& icd10() { return *icd10_; }

    // Expects the pack refused at `line` with a message holding every fragment.
    static void expect_refused(const std::string& pack, int line, std::initializer_list<const char*> fragments) {
        // The same checks as the loop over damaged packs below. A failed ASSERT here leaves only
        // this helper, and the calling test goes on.
        std::unique_ptr<Opened> o(open_texts({pack}, {"damaged.pack"}));
        ASSERT_EQ(o->rc, -1);
        EXPECT_EQ(o->set, nullptr);
        EXPECT_STREQ(o->error.file, "damaged.pack");
        EXPECT_EQ(o->error.line, line) << o->error.message;
        for (const char* f : fragments) EXPECT_NE(std::strstr(o->error.message, f), nullptr) << o->error.message;
        EXPECT_TRUE(all_zero(o->error.reserved, sizeof o->error.reserved));
    }

private:
    static std::string* icd9_;
    static std::string* icd10_;
};
std::string* Packs::icd9_ = nullptr;
std::string* Packs::icd10_ = nullptr;

TEST_F(Packs, BothFamiliesLoadCompleteAndSayWhereTheyCameFrom) {
    std::unique_ptr<Opened> o(open_files({packs_dir() + "/icd9.pack", packs_dir() + "/icd10.pack"}));
    ASSERT_EQ(o->rc, 0) << o->error.file << " line " << o->error.line << ": " << o->error.message;
    ASSERT_NE(o->set, nullptr);
    EXPECT_STREQ(o->error.file, "");
    EXPECT_EQ(o->error.line, 0);
    EXPECT_STREQ(o->error.message, "");
    // Each list's sha256 must equal the hash of the CSV named as its source, not the hash of the
    // pack.
    const std::string sha9 = sha256_hex(read_file(packs_dir() + "/IRF_comorbidity_tiers_260.csv"));
    const std::string sha10 = sha256_hex(read_file(packs_dir() + "/IRF_comorbidity_tiers_401s1.csv"));
    kestrava_tier_list_info lists[12], builtIn[12];
    // Ten rule versions in all: the first four come from the ICD-9-CM pack (index below 4) and the
    // other six from the ICD-10-CM pack.
    ASSERT_EQ(kestrava_tier_set_lists(o->set, lists, 12), 10);
    ASSERT_EQ(kestrava_tier_lists(builtIn, 12), 10);
    for (int i = 0; i < 10; ++i) {
        const kestrava_tier_list_info& l = lists[i];
        const bool icd10 = i >= 4;
        SCOPED_TRACE(l.rule_version);
        EXPECT_STREQ(l.rule_version, builtIn[i].rule_version);
        EXPECT_STREQ(l.list_name, builtIn[i].list_name);
        EXPECT_EQ(l.rows_bundled, l.rows_expected);
        EXPECT_EQ(l.rows_expected, builtIn[i].rows_expected);
        EXPECT_EQ(l.complete, 1);
        EXPECT_EQ(l.origin, KESTRAVA_LIST_PACK);
        EXPECT_STREQ(l.source, icd10 ? "IRF_comorbidity_tiers_401s1.csv" : "IRF_comorbidity_tiers_260.csv");
        EXPECT_EQ(l.sha256, icd10 ? sha10 : sha9);
        EXPECT_STREQ(l.imported_on, "2023-11-14");
        EXPECT_TRUE(all_zero(l.reserved, sizeof l.reserved));
    }
}

TEST_F(Packs, OnePackReplacesOnlyItsFamilyAndNoSetIsTheBuiltInLists) {
    std::unique_ptr<Opened> o(open_texts({icd10()}, {"icd10.pack"}));
    ASSERT_EQ(o->rc, 0) << o->error.message;
    // No packs at all is a valid open that gives a set equal to the built-in lists.
    std::unique_ptr<Opened> none(open_texts({}, {}));
    ASSERT_EQ(none->rc, 0);
    kestrava_tier_list_info lists[10], empty[10], builtIn[10], nullSet[10];
    kestrava_tier_set_lists(o->set, lists, 10);
    kestrava_tier_set_lists(none->set, empty, 10);
    kestrava_tier_set_lists(nullptr, nullSet, 10);
    kestrava_tier_lists(builtIn, 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(builtIn[i].rule_version);
        // memcmp compares whole structs, reserved bytes included, so the library has to fill them
        // the same way every time.
        EXPECT_EQ(std::memcmp(&empty[i], &builtIn[i], sizeof builtIn[i]), 0);
        EXPECT_EQ(std::memcmp(&nullSet[i], &builtIn[i], sizeof builtIn[i]), 0);
        if (i < 4) EXPECT_EQ(std::memcmp(&lists[i], &builtIn[i], sizeof builtIn[i]), 0);
        else EXPECT_EQ(lists[i].origin, KESTRAVA_LIST_PACK);
    }
}

// Per rule version, a stay whose only code is a made-up tier-D row of the
// pack's list without exclusion: tier "D" with the pack; tier "A" marked
// KESTRAVA_TIER_MAY_BE_D with the built-in lists; every other field alike.
TEST_F(Packs, GroupingWithThePackFindsTheRowsTheBuiltInListsMiss) {
    std::unique_ptr<Opened> o(open_texts({icd9(), icd10()}, {"icd9.pack", "icd10.pack"}));
    ASSERT_EQ(o->rc, 0) << o->error.message;
    struct Version {
        const char *version, *list, *discharge;
    };
    // Each version uses a discharge date that closes its window; 2.70 still reads list 260.
    const Version versions[] = {{"2.40", "240", "20100930"},   {"2.50", "250", "20110930"},
                                {"2.60", "260", "20140930"},   {"2.70", "260", "20150930"},
                                {"2.82", "281s1", "20160930"}, {"2.90", "290s1", "20170930"},
                                {"3.00", "300s1", "20180930"}, {"3.10", "310s1", "20190930"},
                                {"4.00", "400s1", "20200331"}, {"4.01", "401s1", "20230615"}};
    for (const Version& v : versions) {
        SCOPED_TRACE(v.version);
        // All versions have the form "d.dd", so string order here is numeric order: "2.82" and
        // later are ICD-10-CM.
        const bool icd10 = std::strcmp(v.version, "2.82") >= 0;
        const std::vector<std::string> lines = split_lines(icd10 ? Packs::icd10() : Packs::icd9());
        // The scan starts on the row after the list's header and stops at the first tier-D made-up
        // row whose exclusion list is the single blank `" "`.
        int k = line_of(lines, std::string("list ") + v.list + " ", true) + 1;
        const std::string madeUp = icd10 ? "D\tY" : "D\tV9";
        while (lines[k - 1].compare(0, madeUp.size(), madeUp) != 0 || lines[k - 1].find("\" \"") == std::string::npos)
            ++k;
        // The code runs from after the tier letter and tab up to the next tab.
        const std::string code = lines[k - 1].substr(2, lines[k - 1].find('\t', 2) - 2);
        // From 4.00 on the record carries GG items, and earlier versions carry item 39 scores.
        kt::Record r = icd10 && std::strcmp(v.version, "4.00") >= 0 ? kt::valid_gg() : kt::valid_item39();
        r.set("R40", v.discharge).set("R12", std::string(v.discharge).substr(0, 4) + "0101");
        r.comorbidity(0, code);
        kestrava_result withPack, builtIn;
        ASSERT_EQ(kestrava_group_with(o->set, r.buf, sizeof r.buf, &withPack), 0);
        ASSERT_EQ(kestrava_group_with(nullptr, r.buf, sizeof r.buf, &builtIn), 0);
        EXPECT_STREQ(withPack.rule_version, v.version);
        EXPECT_EQ(withPack.cmg_code[0], 'D') << code;
        EXPECT_EQ(withPack.flags & KESTRAVA_TIER_MAY_BE_D, 0u);
        EXPECT_EQ(builtIn.cmg_code[0], 'A') << code;
        EXPECT_EQ(builtIn.flags & KESTRAVA_TIER_MAY_BE_D, KESTRAVA_TIER_MAY_BE_D);
        // The tier letter is the only difference, so the CMG after its first character must match.
        EXPECT_STREQ(withPack.cmg_code + 1, builtIn.cmg_code + 1);
        EXPECT_STREQ(withPack.motor_score, builtIn.motor_score);
        EXPECT_EQ(withPack.age, builtIn.age);
        EXPECT_STREQ(withPack.ric, builtIn.ric);

        // The explanation names the pack's list and its deciding row.
        char text[16384];
        kestrava_explain_with(o->set, r.buf, sizeof r.buf, text, sizeof text);
        EXPECT_NE(std::strstr(text, "loaded from a tier-list pack"), nullptr) << text;
        EXPECT_NE(std::strstr(text, ("code \"" + code + "\"").c_str()), nullptr) << text;
        EXPECT_EQ(std::strstr(text, "tier may be"), nullptr) << text;
        kestrava_explain(r.buf, sizeof r.buf, text, sizeof text);
        EXPECT_NE(std::strstr(text, "tier may be \"D\""), nullptr) << text;
    }
}

// The XML calls and their explanation take the set as the record call does.
TEST_F(Packs, XmlCallsGroupWithTheSet) {
    std::unique_ptr<Opened> o(open_texts({icd10()}, {"icd10.pack"}));
    ASSERT_EQ(o->rc, 0) << o->error.message;
    const std::vector<std::string> lines = split_lines(icd10());
    int k = line_of(lines, "list 401s1 ", true) + 1;
    while (lines[k - 1].compare(0, 3, "D\tY") != 0 || lines[k - 1].find("\" \"") == std::string::npos) ++k;
    // ICD-10-CM codes are stored as 8 characters, filled with '^', right after "D\t".
    const std::string code = lines[k - 1].substr(2, 8);
    const std::string xml = "<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD><TRANS_TYPE_CD>1</TRANS_TYPE_CD>"
                            "<R6>19491215</R6><R12>20200101</R12><R40>20200510</R40><R21A>0001.2</R21A>"
                            "<R24A>" + code + "</R24A></ASSESSMENT>";
    kestrava_result a, b;
    ASSERT_EQ(kestrava_group_xml_with(o->set, xml.data(), xml.size(), &a), 0) << a.message;
    ASSERT_EQ(kestrava_group_xml(xml.data(), xml.size(), &b), 0);
    EXPECT_EQ(a.cmg_code[0], 'D');
    EXPECT_EQ(b.cmg_code[0], 'A');
    // mkstemp replaces the X's and opens the file, so the file call reads the same bytes that were
    // grouped from memory.
    char path[] = "/tmp/kestrava-pack-xml-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
    close(fd);
    EXPECT_EQ(kestrava_group_xml_file_with(o->set, path, &b), 0);
    EXPECT_STREQ(b.cmg_code, a.cmg_code);
    std::remove(path);
    char text[16384];
    kestrava_explain_xml_with(o->set, xml.data(), xml.size(), text, sizeof text);
    EXPECT_NE(std::strstr(text, "tier D -> CMG result"), nullptr) << text;
}

// Every way a pack can be damaged or disagree with the library, each refused
// at its line with its rule.
TEST_F(Packs, DamagedAndInconsistentPacksAreRefusedNamingLineAndRule) {
    const std::string good = icd10();
    const std::vector<std::string> lines = split_lines(good);
    // Every pack ends with its checksum line, and several cases expect their error there.
    const int end = static_cast<int>(lines.size());  // the checksum line
    const int firstMadeUp = line_of(lines, "D\tY", true);   // a made-up row of 281s1
    const int b96 = line_of(lines, "C\tB96.5^^^", true);    // bundled, tier C
    int madeUpBlank = firstMadeUp;
    while (lines[madeUpBlank - 1].find("\" \"") == std::string::npos) ++madeUpBlank;
    // The row has to lie in 281s1, before the 290s1 header, because the messages below name that
    // list.
    ASSERT_LT(madeUpBlank, line_of(lines, "list 290s1 ", true));
    auto edit = [&](std::vector<std::pair<int, std::string>> changes) {
        std::vector<std::string> out = lines;
        for (auto& c : changes) out[c.first - 1] = c.second;
        return join_lines(out);
    };
    // Lines from..to (1-based, inclusive) left out, after `changes`.
    auto without = [&](int from, int to, std::vector<std::pair<int, std::string>> changes = {}) {
        std::vector<std::string> out = lines;
        for (auto& c : changes) out[c.first - 1] = c.second;
        // Erasing from index from-1 up to index `to` (exclusive) removes the 1-based lines
        // from..to inclusive.
        out.erase(out.begin() + (from - 1), out.begin() + to);
        return join_lines(out);
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        // Only the first occurrence changes; a missing text throws, so a case never tests an
        // unchanged pack by mistake.
        if (at == std::string::npos) throw std::runtime_error("no " + from);
        return text.replace(at, from.size(), to);
    };
    std::string flipped = good;
    // Flips the low bit of the character after "D\tY". The pack is not re-signed, so the loader
    // stops at the checksum line.
    flipped[good.find(lines[firstMadeUp - 1]) + 3] ^= 0x01;
    std::string crlf;
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string madeUpWith15 = lines[madeUpBlank - 1];
    // Same code and tier, but the exclusion list changes from a blank to "15", so that row counts
    // stay equal in the "bundled row" case.
    madeUpWith15.replace(madeUpWith15.find("\" \""), 3, "\"15\"");

    struct Case {
        const char* label;
        std::string pack;
        int line;
        std::vector<const char*> fragments;
    };
    const std::vector<Case> cases = {
        {"flipped byte", flipped, end, {"checksum mismatch: the pack is damaged"}},
        {"cut short", good.substr(0, good.size() / 2), 0, {"does not end with a line end: the pack is truncated"}},
        {"cut at a line", join_lines({lines.begin(), lines.begin() + firstMadeUp}), firstMadeUp,
         {"the last line is not the checksum line: the pack is truncated"}},
        {"no checksum", join_lines({lines.begin(), lines.end() - 1}), end - 1, {"the last line is not the checksum line"}},
        {"bad checksum", edit({{end, "checksum " + std::string(63, '0') + "X"}}), end,
         {"the checksum is not 64 lower-case hexadecimal digits"}},
        {"upper-case checksum", edit({{end, "checksum " + std::string(64, 'A')}}), end, {"64 lower-case"}},
        {"other version", resign(edit({{1, "kestrava-tier-list-pack 2"}})), 1,
         {"format version 2; this library reads version 1"}},
        {"not a pack", "tier\tcode\tric\n", 1, {"not a tier-list pack (the first line is not"}},
        {"empty", "", 0, {"empty file, not a tier-list pack"}},
        {"CRLF", resign(crlf), 1, {"holds a carriage return or NUL: lines end with LF alone"}},
        {"NUL", resign(edit({{4, lines[3] + std::string(1, '\0')}})), 4, {"carriage return or NUL"}},
        {"dropped row", resign(without(firstMadeUp, firstMadeUp)), 7 + 1002,
         {"not a row: tier B, C or D, tab, code, tab, exclusion list between double quotes"}},
        {"dropped row, count adjusted", resign(without(firstMadeUp, firstMadeUp, {{7, "list 281s1 1001"}})), 7,
         {"list 281s1 has 1001 rows; the payer's list has 1002"}},
        {"last rows cut off", resign(without(end - 5, end - 1)), line_of(lines, "list 401s1 1168"),
         {"list 401s1 announces 1168 rows; the pack ends before them"}},
        {"changed tier", resign(edit({{b96, "D" + lines[b96 - 1].substr(1)}})), b96 + 1,
         {"list 281s1: tier C row 'I69.091^' follows tier D: rows are ordered B, C, D"}},
        {"bundled row with another exclusion list, counts kept",
         resign(edit({{8, "B\tJ38.01^^\t\" \""}, {madeUpBlank, madeUpWith15}})), 8,
         {"list 281s1: code 'J38.01^^' has tier B and exclusion list ' '; the bundled row has tier B and "
          "exclusion list '15'"}},
        {"another family", resign(replaced(good, "family icd10", "family icd11")), 2,
         {"family 'icd11' is none of icd9, icd10"}},
        {"source with a control character", resign(replaced(good, "source IRF", "source \x01IRF")), 3,
         {"control characters"}},
        {"source not UTF-8", resign(replaced(good, "source IRF", "source \xC3(IRF")), 3, {"not UTF-8"}},
        {"impossible date", resign(replaced(good, "imported 2023-11-14", "imported 2023-02-30")), 5,
         {"the import date '2023-02-30' is not a date YYYY-MM-DD"}},
        {"imported list of the other family", resign(replaced(good, "imported-list 401s1", "imported-list 260")), 6,
         {"list '260' is not a list of the family (281s1, 290s1, 300s1, 310s1, 400s1, 401s1)"}},
        {"keys out of order", resign(edit({{3, lines[3]}, {4, lines[2]}})), 3, {"expected the line \"source ...\""}},
        {"lists out of order", resign(replaced(good, "list 281s1 1002", "list 290s1 1002")), 7,
         {"expected \"list 281s1 ROWS\": the family's lists in order, each once"}},
        {"row in another form", resign(edit({{firstMadeUp, replaced(lines[firstMadeUp - 1], "^^", "  ")}})),
         firstMadeUp, {"list 281s1: code 'Y", "is not an ICD-10-CM code"}},
        {"exclusion list in the other family's form", resign(edit({{8, "B\tJ38.01^^\t\"15,03\""}})), 8,
         {"list 281s1: exclusion list '15,03' is neither a single blank nor two-digit RICs separated by ', '"}},
        {"no RIC 22", resign(edit({{8, "B\tJ38.01^^\t\"22\""}})), 8, {"names 22, which is no RIC 01..21"}},
        {"long line", resign(edit({{3, "source " + std::string(300, 'x')}})), 3, {"longer than 300 bytes"}},
        {"trailing bytes", good + "list 500s1 1\n", end + 1, {"the last line is not the checksum line"}},
        {"a line between the last list and the checksum",
         resign(join_lines({lines.begin(), lines.end() - 1}) + "list 402s1 1\nchecksum x\n"), end,
         {"expected the checksum line after the family's last list"}},
    };
    // The same checks as expect_refused, plus a trace of the case label, so a failure names the
    // damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Opened> o(open_texts({c.pack}, {"damaged.pack"}));
        ASSERT_EQ(o->rc, -1);
        EXPECT_EQ(o->set, nullptr);
        EXPECT_STREQ(o->error.file, "damaged.pack");
        EXPECT_EQ(o->error.line, c.line) << o->error.message;
        for (const char* f : c.fragments) EXPECT_NE(std::strstr(o->error.message, f), nullptr) << o->error.message;
        EXPECT_TRUE(all_zero(o->error.reserved, sizeof o->error.reserved));
    }
    // The undamaged pack loads.
    std::unique_ptr<Opened> o(open_texts({good}, {"good.pack"}));
    EXPECT_EQ(o->rc, 0) << o->error.message;
}

// Rows that break the library's knowledge of the lists while every count
// holds: a code its lists show absent, and a bundled row's tier traded with
// a made-up row's.
TEST_F(Packs, RowsThatDisagreeWithTheLibraryNameTheirLine) {
    const std::vector<std::string> lines = split_lines(icd10());
    const int k300 = line_of(lines, "list 300s1 1157");
    // A made-up row of 300s1 without exclusion turned into "K56.60^^": a code
    // that 290c pairs, so no single-code list of the chain has it.
    int madeUp = line_of(lines, "D\tY", true, k300);
    while (lines[madeUp - 1].find("\" \"") == std::string::npos) ++madeUp;
    std::vector<std::string> swapped = lines;
    // Made-up codes start with Y and sort after "K56.60^^", so the removed row lies past `place`
    // and removing it does not shift that index.
    swapped.erase(swapped.begin() + (madeUp - 1));
    int place = line_of(lines, "D\t", true, k300);
    while (lines[place - 1].substr(2, 8) < "K56.60^^") ++place;
    swapped.insert(swapped.begin() + (place - 1), "D\tK56.60^^\t\" \"");
    expect_refused(resign(join_lines(swapped)), place,
                   {"list 300s1: code 'K56.60^^' is on no row of 300s1: the combination and etiology lists and the "
                    "changes between versions show it absent"});

    // B96.5 (bundled tier C) and a made-up tier-D row trade tiers: the counts
    // hold, the bundled row does not.
    struct Row {
        // A row split at fixed offsets: tier letter, 8-character code, then the rest (tab and
        // exclusion list).
        std::string tier, code, rest;
    };
    std::vector<Row> rows;
    for (int k = k300 + 1; k <= k300 + 1157; ++k)
        rows.push_back({lines[k - 1].substr(0, 1), lines[k - 1].substr(2, 8), lines[k - 1].substr(10)});
    const std::string madeUpCode = lines[madeUp - 1].substr(2, 8);
    for (Row& r : rows) {
        if (r.code == "B96.5^^^") r.tier = "D";
        else if (r.code == madeUpCode) r.tier = "C";
    }
    // Sorting again by tier then code keeps the B, C, D order rule, so only the check against the
    // bundled row can refuse the pack.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.tier != b.tier ? a.tier < b.tier : a.code < b.code; });
    std::vector<std::string> traded(lines.begin(), lines.begin() + k300);
    int at = 0;
    for (const Row& r : rows) {
        traded.push_back(r.tier + "\t" + r.code + r.rest);
        // Right after push_back, size() is the 1-based line number of the row just added.
        if (r.code == "B96.5^^^") at = static_cast<int>(traded.size());
    }
    traded.insert(traded.end(), lines.begin() + k300 + 1157, lines.end());
    // B96.5 moved from the C block into the D block, so the expected line is its new position.
    EXPECT_NE(at, line_of(lines, "C\tB96.5^^^", true, k300));
    expect_refused(resign(join_lines(traded)), at,
                   {"list 300s1: code 'B96.5^^^' has tier D and exclusion list ' '; the bundled row has tier C"});

    // A bundled row left out while the counts are kept: a made-up row takes
    // its place.
    const int k401 = line_of(lines, "list 401s1 1168");
    const int bundledB = k401 + 1;  // the first row, tier B
    std::vector<std::string> missing = lines;
    const std::string bundledCode = lines[bundledB - 1].substr(2, 8);
    // Replaces the list's first bundled code with a code it does not have, keeping its tier,
    // exclusion list and the list's count.
    missing[bundledB - 1] = "B\tA00.0^^^" + lines[bundledB - 1].substr(10);
    // The new code sorts before the one it replaces, so the rows stay ordered and the pack is
    // refused only for the missing bundled row, at the list header.
    ASSERT_LT(std::string("A00.0^^^"), bundledCode);
    expect_refused(resign(join_lines(missing)), k401,
                   {("list 401s1: the bundled row '" + bundledCode + "' (tier B").c_str(), "is missing"});
}

// ICD-9-CM rows keep their own stored forms.
TEST_F(Packs, Icd9RowsKeepTheirOwnForms) {
    std::vector<std::string> lines = split_lines(icd9());
    int k = 7;
    while (lines[k - 1].find("\"03,05\"") == std::string::npos) ++k;
    std::vector<std::string> spaced = lines;
    // ICD-9-CM lists separate RICs with "," alone; ", " is the ICD-10-CM form and is refused here.
    spaced[k - 1].replace(spaced[k - 1].find("03,05"), 5, "03, 05");
    expect_refused(resign(join_lines(spaced)), k,
                   {"list 240: exclusion list '03, 05' is neither a single blank nor two-digit RICs separated by ','"});
    std::vector<std::string> filled = lines;
    const std::size_t tab = filled[k - 1].find('\t', 2);
    // Adds a '^' fill just before the tab, giving the code a form that only ICD-10-CM codes use.
    filled[k - 1].insert(tab, "^");
    expect_refused(resign(join_lines(filled)), k, {"is not an ICD-9-CM code of 4 to 6 characters with its point"});
}

// Packs that are no packs, or one pack too many: refused by name.
TEST_F(Packs, FilesThatCannotBePacksAndTwoPacksOfOneFamily) {
    const std::string dir = packs_dir();
    {
        std::unique_ptr<Opened> o(open_files({dir + "/icd10.pack", dir + "/icd9.pack", dir + "/icd10.pack"}));
        ASSERT_EQ(o->rc, -1);
        EXPECT_EQ(o->set, nullptr);
        EXPECT_EQ(o->error.file, dir + "/icd10.pack");
        EXPECT_EQ(o->error.line, 0);
        EXPECT_NE(std::strstr(o->error.message, "a second pack of family icd10"), nullptr) << o->error.message;
    }
    {
        std::unique_ptr<Opened> o(open_files({dir}));
        ASSERT_EQ(o->rc, -1);
        EXPECT_EQ(o->error.file, dir);
        EXPECT_STREQ(o->error.message, "is a directory, not a tier-list pack");
    }
    {
        std::unique_ptr<Opened> o(open_files({dir + "/icd9.pack", dir + "/no such.pack"}));
        ASSERT_EQ(o->rc, -1);
        EXPECT_EQ(o->set, nullptr);
        // The error names the unreadable file, even though the pack before it opened well.
        EXPECT_EQ(o->error.file, dir + "/no such.pack");
        EXPECT_NE(std::strstr(o->error.message, "cannot be read"), nullptr) << o->error.message;
    }
    {
        // Over the limit: refused by its size, before it is read.
        const std::string big = dir + "/big.pack";
        {
            std::ofstream out(big, std::ios::binary);
            // One byte over the limit of 1048576 given in the message.
            out << std::string(1048577, '\n');
        }
        std::unique_ptr<Opened> o(open_files({big}));
        std::remove(big.c_str());
        ASSERT_EQ(o->rc, -1);
        EXPECT_STREQ(o->error.message, "1048577 bytes, more than any tier-list pack (1048576)");
        std::unique_ptr<Opened> m(open_texts({std::string(1048577, '\n')}, {nullptr}));
        // With a null name, the memory call names the pack by its 1-based position.
        EXPECT_STREQ(m->error.file, "pack 1");
        EXPECT_STREQ(m->error.message, "1048577 bytes, more than any tier-list pack (1048576)");
    }
    // Arguments.
    kestrava_tier_set* set = reinterpret_cast<kestrava_tier_set*>(&set);
    kestrava_pack_error error;
    EXPECT_EQ(kestrava_tier_set_open(nullptr, 1, &set, &error), -1);
    EXPECT_EQ(set, nullptr);
    EXPECT_STREQ(error.message, "paths is null but count is not 0");
    const char* paths[] = {nullptr};
    // A null error pointer is accepted: the call still fails with -1.
    EXPECT_EQ(kestrava_tier_set_open(paths, 1, &set, nullptr), -1);
    EXPECT_EQ(kestrava_tier_set_open(paths, -1, &set, &error), -1);
    EXPECT_STREQ(error.message, "count is negative");
    EXPECT_EQ(kestrava_tier_set_open(paths, 0, nullptr, &error), -1);
    EXPECT_STREQ(error.message, "set is null");
    kestrava_tier_set_close(nullptr);
}

}  // namespace
