// The kestrava_* calls through the exported ABI of libKestrava.so: the same
// results as the legacy calls, records of any length read within their
// length, nothing printed, every result field written, the explanation's
// truncation rule, the tier-list status, and no allocation while grouping.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <map>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrava.h"
#include "result_codes.h"
#include "test_support.h"

namespace {

// The legacy call's outputs, for comparison.
struct Legacy {
    int result;
    char cmg[6], motor[7], rule[5], release[5];
    int rc, cog, age;
};

Legacy legacy(const char* record) {
    Legacy l;
    l.result = CMG_401(const_cast<char*>(record), l.cmg, &l.rc, l.motor, &l.cog, &l.age, l.rule, l.release);
    return l;
}

void expect_same(const kestrava_result& r, const Legacy& l) {
    EXPECT_EQ(r.result, l.result);
    EXPECT_EQ(r.return_code, l.rc);
    EXPECT_STREQ(r.cmg_code, l.cmg);
    EXPECT_STREQ(r.motor_score, l.motor);
    EXPECT_EQ(r.cog_score, l.cog);
    EXPECT_EQ(r.age, l.age);
    EXPECT_STREQ(r.rule_version, l.rule);
    EXPECT_STREQ(r.grouper_release, l.release);
}

// A result filled with garbage, so unwritten fields show.
kestrava_result garbage() {
    kestrava_result r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

kt::Record with_codes(kt::Record r, std::initializer_list<const char*> codes) {
    int e = 0;
    for (const char* c : codes) r.comorbidity(e++, c);
    return r;
}

std::vector<kt::Record> sample_records() {
    kt::Record item39 = kt::valid_item39();
    for (int k = 0; k < 17; ++k) item39.set(kestrava::iTems[kestrava::EATG_ADMSN_CD + k].itemName, "04");
    kt::Record gg = with_codes(kt::valid_gg(), {"E11.21^^", "E11.65^^"});
    for (int k = 0; k < 16; ++k) gg.set(kestrava::iTems[kestrava::GG0130A1 + k].itemName, "03");
    gg.set("H0350", "2").set("H0400", "1");
    kt::Record rejected = kt::valid_gg();
    rejected.set("R12", "19000101");
    return {kt::valid_gg(), item39, gg, with_codes(kt::valid_gg(), {"Q99.9XYZ"}), rejected};
}

// Every length cut of a record groups as CMG_401 groups the same bytes padded
// with blanks; the bytes sit in a heap block of exactly that length, so a
// read past it is a sanitizer finding.
// The payer's row count of each single-code list, as the data file states
// it (the lines "LIST<TAB>rows<TAB>-<TAB>N").
std::map<std::string, int> payer_rows() {
    std::map<std::string, int> rows;
    std::ifstream in(KESTRAVA_PAYER_LISTS);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string list, count, of;
        int n = 0;
        if (std::getline(fields, list, '\t') && std::getline(fields, count, '\t') && count == "rows" &&
            std::getline(fields, of, '\t') && fields >> n)
            rows[list] = n;
    }
    return rows;
}

TEST(ResultApi, AnyLengthGroupsAsTheBlankPaddedRecord) {
    const std::size_t lengths[] = {0, 1, 10, 11, 657, 664, 719, 727, 728, 1003, 1462, 1614, 1615, 1616, 2786};
    for (const kt::Record& rec : sample_records()) {
        for (std::size_t n : lengths) {
            SCOPED_TRACE("length " + std::to_string(n));
            std::unique_ptr<char[]> block(new char[n ? n : 1]);
            std::memcpy(block.get(), rec.buf, n);
            kt::Record padded;
            std::memset(padded.buf, ' ', sizeof padded.buf - 2);
            std::memcpy(padded.buf, rec.buf, std::min<std::size_t>(n, sizeof padded.buf - 2));
            kestrava_result r = garbage();
            const int result = kestrava_group(block.get(), n, &r);
            EXPECT_EQ(result, r.result);
            expect_same(r, legacy(padded.buf));
            EXPECT_STREQ(r.message, "");
            EXPECT_TRUE(all_zero(r.reserved, sizeof r.reserved));
            if (r.result == 0) {
                EXPECT_EQ(std::strlen(r.ric), 2u);
                EXPECT_EQ(std::string(r.ric), std::string(r.cmg_code + 1, 2));
            } else {
                EXPECT_STREQ(r.ric, "");
            }
        }
    }
}

// A line handed over whole, as PostgreSQL's \copy or a Python caller takes it
// from a file: the byte-order mark before record 1 and the line end after a
// record are not part of it, for grouping and for the explanation alike.
TEST(ResultApi, ALineGroupsWithoutItsByteOrderMarkAndLineEnd) {
    for (const kt::Record& rec : sample_records()) {
        std::string line(rec.buf, sizeof rec.buf - 2);
        line.erase(line.find_last_not_of(' ') + 1);
        kestrava_result plain;
        kestrava_group(line.data(), line.size(), &plain);
        char want[8192];
        kestrava_explain(line.data(), line.size(), want, sizeof want);
        for (const char* mark : {"", "\xEF\xBB\xBF"})
            for (const char* end : {"", "\n", "\r\n", "\r"}) {
                const std::string bytes = mark + line + end;
                SCOPED_TRACE(std::to_string(std::strlen(mark)) + " mark bytes, line end of " + std::to_string(std::strlen(end)));
                kestrava_result r = garbage();
                kestrava_group(bytes.data(), bytes.size(), &r);
                EXPECT_EQ(r.result, plain.result);
                EXPECT_EQ(r.return_code, plain.return_code);
                EXPECT_STREQ(r.cmg_code, plain.cmg_code);
                EXPECT_STREQ(r.motor_score, plain.motor_score);
                EXPECT_EQ(r.cog_score, plain.cog_score);
                EXPECT_EQ(r.age, plain.age);
                EXPECT_STREQ(r.rule_version, plain.rule_version);
                EXPECT_STREQ(r.ric, plain.ric);
                EXPECT_EQ(r.flags, plain.flags);
                char got[8192];
                kestrava_explain(bytes.data(), bytes.size(), got, sizeof got);
                EXPECT_STREQ(got, want);
            }
    }
}

TEST(ResultApi, TierMayBeDFlagReachesTheResult) {
    kestrava_result r;
    const kt::Record unlisted = with_codes(kt::valid_gg(), {"Q99.9XYZ"});
    ASSERT_EQ(kestrava_group(unlisted.buf, sizeof unlisted.buf, &r), 0);
    int present = 0, expected = 0;
    const bool incomplete = kestrava_tier_list_status("4.01", &present, &expected) == 0;
    EXPECT_EQ(r.flags, incomplete ? KESTRAVA_TIER_MAY_BE_D : 0u);
    const kt::Record listed = with_codes(kt::valid_gg(), {"Z99.2^^^"});
    ASSERT_EQ(kestrava_group(listed.buf, sizeof listed.buf, &r), 0);
    EXPECT_EQ(r.flags, 0u);
}

// The two marks of a grouped result that no payment rule covers, through
// every kestrava_* call and the explanation; the legacy call's outputs stay
// as they were, and a result that is not grouped carries no mark.
TEST(ResultApi, MarksOfADateInNoWindowAndOfCmg0000) {
    kt::Record noWindow = kt::valid_item39();
    noWindow.set("R12", "20180101").set("R40", "20180931");  // not a calendar date
    kt::Record noRow = kt::valid_gg();
    for (int k = 0; k < 16; ++k) noRow.set(kestrava::iTems[kestrava::GG0130A1 + k].itemName, "99");
    kt::Record both = noWindow;
    for (int k = 0; k < 17; ++k) both.set(kestrava::iTems[kestrava::EATG_ADMSN_CD + k].itemName, "99");
    const struct {
        const char* what;
        const kt::Record& record;
        unsigned marks;
        const char* rule;
    } cases[] = {
        {"discharge 20180931", noWindow, KESTRAVA_NO_RULE_VERSION, "    "},
        {"no decision-table row", noRow, KESTRAVA_NO_CMG_ROW, "4.01"},
        {"both", both, KESTRAVA_NO_RULE_VERSION | KESTRAVA_NO_CMG_ROW, "    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kestrava_result r = garbage();
        ASSERT_EQ(kestrava_group(c.record.buf, sizeof c.record.buf, &r), 0);
        expect_same(r, legacy(c.record.buf));
        EXPECT_EQ(r.flags, c.marks);
        EXPECT_STREQ(r.rule_version, c.rule);
        EXPECT_EQ(std::strcmp(r.cmg_code + 1, "0000") == 0, (c.marks & KESTRAVA_NO_CMG_ROW) != 0);
        EXPECT_EQ(r.cmg_code[0] == 'A', true);
        kestrava_result w = garbage();
        ASSERT_EQ(kestrava_group_with(nullptr, c.record.buf, sizeof c.record.buf, &w), 0);
        EXPECT_EQ(w.flags, c.marks);
        char text[16384];
        kestrava_explain(c.record.buf, sizeof c.record.buf, text, sizeof text);
        EXPECT_EQ(std::strstr(text, "marked: no rule version:") != nullptr, (c.marks & KESTRAVA_NO_RULE_VERSION) != 0)
            << text;
        EXPECT_EQ(std::strstr(text, "marked: no CMG row:") != nullptr, (c.marks & KESTRAVA_NO_CMG_ROW) != 0) << text;
    }
    // Through the XML calls too: the no-window record as a document.
    const std::string xml = "<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD><TRANS_TYPE_CD>1</TRANS_TYPE_CD>"
                            "<R6>19491215</R6><R12>20180101</R12><R40>20180931</R40><R21A>0001.2</R21A>"
                            "</ASSESSMENT>";
    kestrava_result r = garbage();
    ASSERT_EQ(kestrava_group_xml(xml.data(), xml.size(), &r), 0) << r.message;
    EXPECT_EQ(r.flags & KESTRAVA_NO_RULE_VERSION, KESTRAVA_NO_RULE_VERSION);
    // Not grouped: no mark, whatever the date.
    kt::Record rejected = noWindow;
    rejected.set("TRANS_TYPE_CD", "3");
    ASSERT_EQ(kestrava_group(rejected.buf, sizeof rejected.buf, &r), KESTRAVA_TRANSACTION_3);
    EXPECT_EQ(r.flags, 0u);
    // A grouped record with a rule version and a CMG row carries neither.
    const kt::Record plain = kt::valid_gg();
    ASSERT_EQ(kestrava_group(plain.buf, sizeof plain.buf, &r), 0);
    EXPECT_EQ(r.flags & (KESTRAVA_NO_RULE_VERSION | KESTRAVA_NO_CMG_ROW), 0u);
    EXPECT_STRNE(r.cmg_code + 1, "0000");
}

TEST(ResultApi, NullArguments) {
    const kt::Record rec = kt::valid_gg();
    EXPECT_EQ(kestrava_group(rec.buf, sizeof rec.buf, nullptr), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(kestrava_group_xml("<ASSESSMENT/>", 13, nullptr), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(kestrava_group_xml_file("x.xml", nullptr), KESTRAVA_BAD_ARGUMENT);

    // A null record of length 0 is a blank record: assessment system code check fails.
    kestrava_result r = garbage();
    EXPECT_EQ(kestrava_group(nullptr, 0, &r), KESTRAVA_BAD_SYSTEM_CODE);
    kt::Record blank;
    expect_same(r, legacy(blank.buf));

    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        r = garbage();
        const int result = call == 0   ? kestrava_group(nullptr, 5, &r)
                           : call == 1 ? kestrava_group_xml(nullptr, 5, &r)
                                       : kestrava_group_xml_file(nullptr, &r);
        EXPECT_EQ(result, KESTRAVA_BAD_ARGUMENT);
        EXPECT_EQ(r.result, KESTRAVA_BAD_ARGUMENT);
        EXPECT_EQ(r.return_code, KESTRAVA_BAD_ARGUMENT);
        EXPECT_STREQ(r.cmg_code, "     ");
        EXPECT_STREQ(r.rule_version, "    ");
        EXPECT_STRNE(r.message, "");
        EXPECT_TRUE(all_zero(r.reserved, sizeof r.reserved));
    }
}

// Runs body with standard output sent to a file and returns what was written.
template <class Body>
std::string stdout_of(Body body) {
    std::fflush(stdout);
    char path[] = "/tmp/kestrava-api-stdout-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    return s;
}

std::string xml_of(const std::string& items) { return "<ASSESSMENT>" + items + "</ASSESSMENT>"; }

const char kGG[] =
    "<ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD><TRANS_TYPE_CD>1</TRANS_TYPE_CD><R6>19491215</R6><R12>20200101</R12>"
    "<R40>20200510</R40><R21A>0001.2</R21A><R24A>Z99.2^^^</R24A>";

TEST(ResultApi, XmlGroupsAsTheLegacyCallAndPrintsNothing) {
    const std::string doc = xml_of(kGG);
    Legacy l;
    const std::string legacyOut = stdout_of([&] {
        l.result = CMG_401_XML(const_cast<char*>(doc.c_str()), l.cmg, &l.rc, l.motor, &l.cog, &l.age, l.rule, l.release);
    });
    EXPECT_EQ(legacyOut, "");
    ASSERT_EQ(l.result, 0);
    EXPECT_STREQ(l.cmg, "B0106");  // RIC 01, every function item blank: motor 25

    kestrava_result r = garbage();
    EXPECT_EQ(stdout_of([&] { kestrava_group_xml(doc.data(), doc.size(), &r); }), "");
    expect_same(r, l);
    EXPECT_STREQ(r.ric, "01");
    EXPECT_STREQ(r.message, "");

    // The text is read within its length: no NUL is needed after it, and what
    // follows it is not part of the document.
    const std::string trailing = doc + "<garbage";
    std::unique_ptr<char[]> exact(new char[trailing.size()]);
    std::memcpy(exact.get(), trailing.data(), trailing.size());
    r = garbage();
    EXPECT_EQ(kestrava_group_xml(exact.get(), doc.size(), &r), 0);
    expect_same(r, l);
    // A NUL ends the document as it ends a C string.
    const std::string withNul = doc + std::string(1, '\0') + "<garbage";
    EXPECT_EQ(kestrava_group_xml(withNul.data(), withNul.size(), &r), 0);
    expect_same(r, l);

    // A file, read the same way.
    char path[] = "/tmp/kestrava-api-XXXXXX.xml";
    const int fd = mkstemps(path, 4);
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    r = garbage();
    EXPECT_EQ(stdout_of([&] { kestrava_group_xml_file(path, &r); }), "");
    expect_same(r, l);
    std::remove(path);
}

// An unreadable document: 99 with the reason the legacy call prints, the
// other fields those of an assessment not grouped, nothing printed.
TEST(ResultApi, UnreadableXmlGives99WithTheLegacyReason) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "Error document empty."},
        {"unclosed", "<ASSESSMENT><R40>20200510</R40>", "Error reading Element value."},
        {"no ASSESSMENT", "<OTHER/>", "Document has no top-level ASSESSMENT element"},
        {"too large", "<ASSESSMENT>" + std::string(1048576, ' ') + "</ASSESSMENT>", "Document larger than 1048576 bytes"},
        {"too deep", nested(300), "Elements nested more than 256 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrava_result r = garbage();
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(kestrava_group_xml(c.text.data(), c.text.size(), &r), 99); }), "");
        EXPECT_EQ(r.result, 99);
        EXPECT_EQ(r.return_code, 99);
        EXPECT_STREQ(r.message, c.reason);
        EXPECT_STREQ(r.cmg_code, "     ");
        EXPECT_STREQ(r.motor_score, " 0.0");
        EXPECT_EQ(r.cog_score, 0);
        EXPECT_EQ(r.age, 0);
        EXPECT_STREQ(r.rule_version, "    ");
        EXPECT_STREQ(r.grouper_release, "4.01");
        EXPECT_STREQ(r.ric, "");
        EXPECT_EQ(r.flags, 0u);
        EXPECT_TRUE(all_zero(r.reserved, sizeof r.reserved));
        // The legacy call prints exactly that reason.
        const std::string legacyOut = stdout_of([&] {
            Legacy l;
            CMG_401_XML(const_cast<char*>(c.text.c_str()), l.cmg, &l.rc, l.motor, &l.cog, &l.age, l.rule, l.release);
        });
        EXPECT_EQ(legacyOut, std::string("Error in : ") + c.reason + "\n");
    }
    kestrava_result r = garbage();
    EXPECT_EQ(stdout_of([&] { kestrava_group_xml_file("/nonexistent/kestrava.xml", &r); }), "");
    EXPECT_EQ(r.result, 99);
    EXPECT_STREQ(r.message, "Failed to open file");
    EXPECT_EQ(kestrava_group_xml_file("/tmp", &r), 99);
    EXPECT_STREQ(r.message, "Not a regular file");
}

TEST(ResultApi, ExplainFollowsTheSnprintfRule) {
    const kt::Record rec = with_codes(kt::valid_gg(), {"Q99.9XYZ"});
    const std::size_t n = kestrava_explain(rec.buf, sizeof rec.buf, nullptr, 0);
    ASSERT_GT(n, 500u);
    std::vector<char> whole(n + 1, 'x');
    EXPECT_EQ(kestrava_explain(rec.buf, sizeof rec.buf, whole.data(), whole.size()), n);
    EXPECT_EQ(whole[n], '\0');
    EXPECT_EQ(std::strlen(whole.data()), n);
    const std::string text(whole.data());
    EXPECT_EQ(text.rfind("Result 0: grouped\n", 0), 0u);
    for (const char* part : {"Validation, in check order", "Age", "Impairment group", "Motor score (Section GG",
                             "CMG number", "Comorbidity tier", "\"Q99.9XYZ\""})
        EXPECT_NE(text.find(part), std::string::npos) << part;

    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{100}, n}) {
        std::vector<char> cut(size + 8, 'x');
        EXPECT_EQ(kestrava_explain(rec.buf, sizeof rec.buf, cut.data(), size), n);
        EXPECT_EQ(std::string(cut.data()), text.substr(0, size - 1));
        EXPECT_EQ(cut[size], 'x') << "nothing written past size";
    }
    // A short record is explained as its blank-padded bytes.
    std::vector<char> shortText(n + 1);
    kestrava_explain(rec.buf, 1615, shortText.data(), shortText.size());
    EXPECT_EQ(std::string(shortText.data()), text);

    const std::string bad = "<ASSESSMENT>";
    std::vector<char> xmlText(512);
    kestrava_explain_xml(bad.data(), bad.size(), xmlText.data(), xmlText.size());
    EXPECT_STREQ(xmlText.data(), "Result 99: XML document could not be read: Error reading Element value.\n");
}

// Every call that does not group leaves what kestrava_not_grouped writes,
// its message aside; and kestrava_not_grouped writes every field.
TEST(ResultApi, NotGroupedIsWhatEveryCallThatDoesNotGroupLeaves) {
    const std::string unreadable = "<ASSESSMENT>";
    const kt::Record blank;
    const struct {
        const char* what;
        int code;
        std::function<int(kestrava_result*)> call;
    } cases[] = {
        {"unreadable XML", KESTRAVA_XML_UNREADABLE,
         [&](kestrava_result* r) { return kestrava_group_xml(unreadable.data(), unreadable.size(), r); }},
        {"missing XML file", KESTRAVA_XML_UNREADABLE,
         [](kestrava_result* r) { return kestrava_group_xml_file("/nonexistent/kestrava.xml", r); }},
        {"null record", KESTRAVA_BAD_ARGUMENT, [](kestrava_result* r) { return kestrava_group(nullptr, 5, r); }},
        {"null path", KESTRAVA_BAD_ARGUMENT, [](kestrava_result* r) { return kestrava_group_xml_file(nullptr, r); }},
        // A record failing the first check holds the outputs every call starts from.
        {"blank record", KESTRAVA_BAD_SYSTEM_CODE,
         [&](kestrava_result* r) { return kestrava_group(blank.buf, sizeof blank.buf, r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kestrava_result got = garbage(), want = garbage();
        ASSERT_EQ(c.call(&got), c.code);
        kestrava_not_grouped(c.code, &want);
        EXPECT_STREQ(want.message, "");
        std::memcpy(want.message, got.message, sizeof want.message);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "every field but the message";
    }
    // The release every call reports, and nothing written through a null result.
    kestrava_result r = garbage();
    kestrava_not_grouped(KESTRAVA_OK, &r);
    const kt::Record grouped = kt::valid_gg();
    EXPECT_STREQ(r.grouper_release, legacy(grouped.buf).release);
    EXPECT_EQ(r.result, KESTRAVA_OK);
    kestrava_not_grouped(KESTRAVA_OK, nullptr);
}

// The library the process loaded reports the version its file carries, and
// the SONAME it was loaded by carries the header's major number: a stale or
// misnamed library shows.
TEST(ResultApi, VersionIsThatOfTheLoadedLibrary) {
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kestrava_version), &info), 0);
    const std::string loadedAs = info.dli_fname;
    const std::string soname = "libKestrava.so." + std::to_string(KESTRAVA_VERSION_MAJOR);
    EXPECT_EQ(loadedAs.substr(loadedAs.size() - std::min(loadedAs.size(), soname.size())), soname) << loadedAs;
    std::unique_ptr<char, decltype(&std::free)> file(realpath(info.dli_fname, nullptr), &std::free);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file.get()), loadedAs.substr(0, loadedAs.size() - soname.size()) + "libKestrava.so." +
                                           kestrava_version());
}

// The library manual's table of result codes is the header's: the same codes
// in the same order, each with the words kestrava_result_meaning gives.
TEST(ResultApi, DocumentedTableOfResultCodes) {
    std::ifstream doc(KESTRAVA_RESULT_CODES_DOC);
    ASSERT_TRUE(doc) << KESTRAVA_RESULT_CODES_DOC;
    std::vector<std::pair<int, std::string>> rows;
    bool inTable = false;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("| Result | Meaning", 0) == 0) {
            ASSERT_FALSE(inTable) << "one table of result codes";
            inTable = true;
            std::getline(doc, line);  // |---|---|
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        const std::size_t bar = line.find(" | ");
        ASSERT_NE(bar, std::string::npos) << line;
        rows.emplace_back(std::stoi(line.substr(2, bar - 2)), line.substr(bar + 3, line.size() - bar - 5));
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kestrava::kResultCodeCount));
    for (int k = 0; k < kestrava::kResultCodeCount; ++k) {
        EXPECT_EQ(rows[k].first, kestrava::kResultCodes[k].code);
        EXPECT_EQ(rows[k].second, kestrava_result_meaning(rows[k].first));
    }
}

TEST(ResultApi, VersionMeaningsAndTierLists) {
    EXPECT_STREQ(kestrava_result_meaning(0), "grouped");
    EXPECT_STREQ(kestrava_result_meaning(2), "transaction type code is 3");
    EXPECT_STREQ(kestrava_result_meaning(4), "unknown result code");

    // The payer's lists per rule version (their rows from the data file the
    // build reads too), and the lists bundled here.
    const std::map<std::string, int> payer = payer_rows();
    const struct {
        const char* version;
        const char* list;
        int bundled;
    } lists[] = {
        {"2.40", "240", 24},     {"2.50", "250", 29},     {"2.60", "260", 45},     {"2.70", "260", 45},
        {"2.82", "281s1", 81},   {"2.90", "290s1", 235},  {"3.00", "300s1", 236},  {"3.10", "310s1", 244},
        {"4.00", "400s1", 246},  {"4.01", "401s1", 247},
    };
    ASSERT_EQ(kestrava_tier_lists(nullptr, 0), 10);
    kestrava_tier_list_info info[11];
    std::memset(info, 0xA5, sizeof info);
    ASSERT_EQ(kestrava_tier_lists(info, 10), 10);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(lists[i].version);
        ASSERT_EQ(payer.count(lists[i].list), 1u);
        const int expectedRows = payer.at(lists[i].list);
        EXPECT_STREQ(info[i].rule_version, lists[i].version);
        EXPECT_STREQ(info[i].list_name, lists[i].list);
        EXPECT_EQ(info[i].rows_expected, expectedRows);
#ifdef KESTRAVA_SHIPPED_TIER_DATA
        EXPECT_EQ(info[i].rows_bundled, lists[i].bundled);
#endif
        EXPECT_EQ(info[i].complete, info[i].rows_bundled == info[i].rows_expected ? 1 : 0);
        int present = -1, expected = -1;
        EXPECT_EQ(kestrava_tier_list_status(lists[i].version, &present, &expected), info[i].complete);
        EXPECT_EQ(present, info[i].rows_bundled);
        EXPECT_EQ(expected, expectedRows);
        EXPECT_EQ(info[i].origin, info[i].source[0] ? KESTRAVA_LIST_IMPORTED : KESTRAVA_LIST_BUILT_IN);
#ifdef KESTRAVA_SHIPPED_TIER_DATA
        EXPECT_EQ(info[i].origin, KESTRAVA_LIST_BUILT_IN);
#endif
        EXPECT_TRUE(all_zero(info[i].reserved, sizeof info[i].reserved));
    }
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&info[10])[0], 0xA5) << "capacity respected";
    EXPECT_EQ(kestrava_tier_list_status("5.00", nullptr, nullptr), -1);
    EXPECT_EQ(kestrava_tier_list_status(nullptr, nullptr, nullptr), -1);
}

// Grouping allocates nothing: the heap in use is the same after many calls.
TEST(ResultApi, GroupingAllocatesNothing) {
    const std::vector<kt::Record> records = sample_records();
    kestrava_result r;
    kestrava_group(records[0].buf, 100, &r);  // any first-use set-up
    const auto before = mallinfo2();
    for (int i = 0; i < 10000; ++i) {
        const kt::Record& rec = records[i % records.size()];
        kestrava_group(rec.buf, i % 2 ? sizeof rec.buf : 1200, &r);
    }
    const auto after = mallinfo2();
    EXPECT_EQ(after.uordblks, before.uordblks);
    EXPECT_EQ(after.hblkhd, before.hblkhd);
}

}  // namespace
