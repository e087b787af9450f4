// Runs the built kestrava tool on small inputs and checks what it writes.
// Expected results come from the shared grouping cases
// (tests/cases/grouping_cases.txt) or are written out by hand, never from the
// library under test; records are built from the item layout by item name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_table.h"
#include "kestrava.h"
#include "test_support.h"
#include "tool_support.h"

namespace {

using ktool::lines_of;
using ktool::read_file;
using ktool::ToolRun;

// ---- the shared grouping cases ----

const kc_table& cases() {
    static kc_table t{};
    static const bool loaded = [] {
        char err[512];
        const bool ok = kc_load(KESTRAVA_CASES_FILE, &t, err, sizeof err) == 0;
        if (!ok) ADD_FAILURE() << err;
        return ok;
    }();
    (void)loaded;
    return t;
}

const kc_case& find_case(const std::string& name) {
    for (int i = 0; i < cases().n_cases; ++i)
        if (name == cases().cases[i].name) return cases().cases[i];
    throw std::invalid_argument("no grouping case " + name);
}

std::vector<const kc_case*> cases_of(kc_call call) {
    std::vector<const kc_case*> out;
    for (int i = 0; i < cases().n_cases; ++i)
        if (cases().cases[i].call == call && !cases().cases[i].path[0]) out.push_back(&cases().cases[i]);
    return out;
}

// The record of a case as a line: its positions up to the last non-blank.
std::string record_line(const kc_case& c) {
    char record[KC_RECORD_LEN];
    if (kc_build_record(&c, record) != 0) throw std::invalid_argument(std::string("bad item in ") + c.name);
    std::string s(record, KESTRAVA_RECORD_LEN - 2);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string xml_document(const kc_case& c) {
    static char xml[KC_TEXT_SIZE + 8192];
    kc_build_xml(&c, xml, sizeof xml);
    return xml;
}

// A CSV row's fields from result to grouperRelease, as the case expects them.
std::string expected_fields(const kc_outputs& e) {
    return std::to_string(e.result) + ",\"" + e.cmgCode + "\"," + std::to_string(e.returnCode) + ",\"" + e.motorScore +
           "\"," + std::to_string(e.cogScore) + "," + std::to_string(e.age) + ",\"" + e.ruleVersion + "\",\"" +
           e.grouperRelease + "\",";
}

// The grouper release every grouped case expects (rows of result 99 carry it too).
std::string release() { return find_case("gg_grouped").expect.grouperRelease; }

// What a row of a blank line holds: a blank record fails the system code
// check, and its blank discharge date is in no rule version's window.
std::string blank_fields() { return "1,\"     \",1,\" 0.0\",0,0,\"    \",\"" + release() + "\","; }

// What a row of an XML document that cannot be read holds.
std::string unreadable_fields() { return "99,\"     \",99,\" 0.0\",0,0,\"    \",\"" + release() + "\","; }

std::string row_prefix(const std::string& input, long long line) {
    return "\"" + input + "\"," + std::to_string(line) + ",";
}

#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).substr(0, std::string(prefix).size()), prefix)
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "missing: " << (part) << "\nin:\n" << (text)

// A record built by item name from a named base of the case table.
kt::Record record_from(const std::string& caseName) {
    kt::Record r;
    if (kc_build_record(&find_case(caseName), r.buf) != 0) throw std::invalid_argument(caseName);
    return r;
}

std::string line_of(const kt::Record& r) {
    std::string s(r.buf, KESTRAVA_RECORD_LEN - 2);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// ---- the fixture ----

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrava-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const {
        ktool::write_file(path(name), content);
        return path(name);
    }

    // Runs the tool in the test directory; args are passed to the shell as
    // they are, and so is the redirection of standard output.
    ToolRun run(const std::string& args, const std::string& stdinFile = "/dev/null",
                const std::string& stdoutTo = "") const {
        const std::string out = stdoutTo.empty() ? ">'" + path("stdout") + "'" : stdoutTo;
        std::string cmd = "cd '" + dir_ + "' && '" KESTRAVA_TOOL "' " + args + " <'" + stdinFile + "' " + out +
                          " 2>'" + path("stderr") + "'";
        std::remove(path("stdout").c_str());
        int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(path("stdout")), read_file(path("stderr"))};
    }

    std::string dir_;
};

// ---- grouping: the cases, formats, threads ----

// Every record case of the shared table, one per line, and every XML case as
// a file of its own: each row holds what the case expects.
TEST_F(Tool, EveryGroupingCaseGivesItsExpectedRow) {
    std::string input;
    const std::vector<const kc_case*> records = cases_of(KC_RECORD);
    ASSERT_GT(records.size(), 30u);
    for (const kc_case* c : records) input += record_line(*c) + "\n";
    write("cases.txt", input);
    for (const char* threads : {"1", "2"}) {
        ToolRun r = run(std::string("--threads ") + threads + " cases.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> rows = lines_of(r.out);
        ASSERT_EQ(rows.size(), records.size() + 1) << r.out;
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_PREFIX(rows[i + 1], row_prefix("cases.txt", static_cast<long long>(i + 1)) +
                                           expected_fields(records[i]->expect))
                << records[i]->name << " (grouping_cases.txt line " << records[i]->line << ")";
    }

    std::vector<const kc_case*> documents = cases_of(KC_XML_TEXT);
    for (const kc_case* c : cases_of(KC_XML_FILE)) documents.push_back(c);
    ASSERT_GT(documents.size(), 5u);
    std::string names;
    for (const kc_case* c : documents) {
        write(std::string(c->name) + ".xml", xml_document(*c));
        names += std::string(" ") + c->name + ".xml";
    }
    ToolRun x = run(names);
    EXPECT_EQ(x.status, 0) << x.err;
    const std::vector<std::string> rows = lines_of(x.out);
    ASSERT_EQ(rows.size(), documents.size() + 1) << x.out;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const kc_case& c = *documents[i];
        // The table's 99 cases expect the legacy calls' untouched outputs;
        // the tool's row of such a document holds the not-grouped values.
        const std::string fields = c.expect.result == 99 ? unreadable_fields() : expected_fields(c.expect);
        EXPECT_PREFIX(rows[i + 1], row_prefix(std::string(c.name) + ".xml", 1) + fields) << c.name;
        if (c.expect.result == 99) {
            EXPECT_HAS(x.err, "kestrava: " + std::string(c.name) + ".xml: XML document not grouped");
        }
    }
}

// A Section GG stay that no decision-table row fits: all sixteen motor items
// "06" but one "08", both H items "0", motor score 106, CMG number "0000".
kt::Record no_cmg_row_record() {
    kt::Record r = record_from("gg_grouped");
    for (const char* item : {"GG0130A1", "GG0130B1", "GG0130C1", "GG0130E1", "GG0130F1", "GG0130G1", "GG0130H1",
                             "GG0170B1", "GG0170C1", "GG0170D1", "GG0170E1", "GG0170F1", "GG0170I1", "GG0170J1",
                             "GG0170K1"})
        r.set(item, "06");
    r.set("GG0170M1", "08").set("H0350", "0").set("H0400", "0");
    return r;
}

// Every mark in its own column, after tierMayBeD, so that the columns before
// keep their positions; 0 (false) on rows that carry none.
TEST_F(Tool, WritesCsvAndJsonLines) {
    kt::Record flagged = record_from("gg_grouped");
    flagged.set("R24A", "Q99.9^^^");  // on no row of the bundled lists
    write("in.txt", record_line(find_case("gg_grouped")) + "\n" + record_line(find_case("code2_transaction_3")) + "\n" +
                        line_of(flagged) + "\n" + record_line(find_case("no_calendar_date_no_version")) + "\n" +
                        line_of(no_cmg_row_record()) + "\n");

    ToolRun csv = run("in.txt");
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out,
              "input,line,result,cmgCode,returnCode,motorScore,cogScore,age,ruleVersion,grouperRelease,meaning,"
              "tierMayBeD,noRuleVersion,noCmgRow\n"
              "\"in.txt\",1,0,\"A0103\",0,\"56\",0,70,\"4.01\",\"4.01\",\"grouped\",0,0,0\n"
              "\"in.txt\",2,2,\"     \",2,\" 0.0\",0,0,\"4.01\",\"4.01\",\"transaction type code is 3\",0,0,0\n"
              "\"in.txt\",3,0,\"A0103\",0,\"56\",0,70,\"4.01\",\"4.01\",\"grouped\",1,0,0\n"
              "\"in.txt\",4,0,\"A0103\",0,\"56\",0,70,\"    \",\"4.01\",\"grouped\",0,1,0\n"
              "\"in.txt\",5,0,\"A0000\",0,\"106\",0,70,\"4.01\",\"4.01\",\"grouped\",0,0,1\n");

    ToolRun jsonl = run("group --output jsonl --no-header in.txt");
    EXPECT_EQ(jsonl.status, 0);
    EXPECT_EQ(jsonl.out,
              "{\"input\":\"in.txt\",\"line\":1,\"result\":0,\"cmgCode\":\"A0103\",\"returnCode\":0,\"motorScore\":\"56\","
              "\"cogScore\":0,\"age\":70,\"ruleVersion\":\"4.01\",\"grouperRelease\":\"4.01\",\"meaning\":\"grouped\","
              "\"tierMayBeD\":false,\"noRuleVersion\":false,\"noCmgRow\":false}\n"
              "{\"input\":\"in.txt\",\"line\":2,\"result\":2,\"cmgCode\":\"     \",\"returnCode\":2,"
              "\"motorScore\":\" 0.0\",\"cogScore\":0,\"age\":0,\"ruleVersion\":\"4.01\",\"grouperRelease\":\"4.01\","
              "\"meaning\":\"transaction type code is 3\",\"tierMayBeD\":false,\"noRuleVersion\":false,\"noCmgRow\":false}\n"
              "{\"input\":\"in.txt\",\"line\":3,\"result\":0,\"cmgCode\":\"A0103\",\"returnCode\":0,\"motorScore\":\"56\","
              "\"cogScore\":0,\"age\":70,\"ruleVersion\":\"4.01\",\"grouperRelease\":\"4.01\",\"meaning\":\"grouped\","
              "\"tierMayBeD\":true,\"noRuleVersion\":false,\"noCmgRow\":false}\n"
              "{\"input\":\"in.txt\",\"line\":4,\"result\":0,\"cmgCode\":\"A0103\",\"returnCode\":0,\"motorScore\":\"56\","
              "\"cogScore\":0,\"age\":70,\"ruleVersion\":\"    \",\"grouperRelease\":\"4.01\",\"meaning\":\"grouped\","
              "\"tierMayBeD\":false,\"noRuleVersion\":true,\"noCmgRow\":false}\n"
              "{\"input\":\"in.txt\",\"line\":5,\"result\":0,\"cmgCode\":\"A0000\",\"returnCode\":0,\"motorScore\":\"106\","
              "\"cogScore\":0,\"age\":70,\"ruleVersion\":\"4.01\",\"grouperRelease\":\"4.01\",\"meaning\":\"grouped\","
              "\"tierMayBeD\":false,\"noRuleVersion\":false,\"noCmgRow\":true}\n");
}

// The table's records over more than one read buffer, with bytes the grouper
// never reads varied, full-width and trimmed lines, LF and CR LF: every
// thread count gives the same bytes, in input order, each row as its case
// expects.
TEST_F(Tool, ThreadCountsGiveIdenticalOutputInInputOrder) {
    const std::vector<const kc_case*> records = cases_of(KC_RECORD);
    std::mt19937 rnd(401);
    std::string input;
    std::vector<const kc_case*> order;
    const int n = 7000;  // about 13 MB: more than one read buffer
    for (int i = 0; i < n; ++i) {
        const kc_case* c = records[rnd() % records.size()];
        std::string line = record_line(*c);
        if (rnd() % 2) {
            // Full width, with positions past the last one grouping reads filled.
            line.resize(KESTRAVA_RECORD_LEN - 2, ' ');
            for (std::size_t p = KESTRAVA_RECORD_MIN; p < line.size(); ++p) line[p] = static_cast<char>('A' + rnd() % 26);
        }
        input += line + (rnd() % 3 == 0 ? "\r\n" : "\n");
        order.push_back(c);
    }
    write("in.txt", input);
    ToolRun one = run("--threads 1 in.txt");
    ToolRun two = run("--threads 2 in.txt");
    ToolRun four = run("--threads 4 in.txt");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(one.out == two.out) << "outputs of 1 and 2 threads differ";
    EXPECT_TRUE(one.out == four.out) << "outputs of 1 and 4 threads differ";
    const std::vector<std::string> rows = lines_of(one.out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + 1));
    for (int i = 0; i < n; ++i) {
        const std::string want = row_prefix("in.txt", i + 1) + expected_fields(order[i]->expect);
        ASSERT_EQ(rows[i + 1].substr(0, want.size()), want) << "case " << order[i]->name;
    }
}

// ---- tier lists (the flag, the warning, lists, --version) ----

TEST_F(Tool, FlagsTierMayBeDAndWarnsOnlyAboutFlaggedRecords) {
    kt::Record gg = record_from("gg_grouped"), item39 = record_from("item39_grouped");
    gg.set("R24A", "Q99.9^^^");    // 4.01: on no row of 401s1, 300c or 290s2
    item39.set("R24A", "999.99");  // 2.70: on no row of 260
    write("flagged.txt", line_of(gg) + "\n" + line_of(item39) + "\n" + record_line(find_case("tier_b_last_item")) + "\n");
    write("plain.txt", record_line(find_case("gg_grouped")) + "\n" + record_line(find_case("tier_b_last_item")) + "\n");

    ToolRun r = run("flagged.txt");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u);
    // The marks: tierMayBeD, noRuleVersion, noCmgRow.
    EXPECT_EQ(rows[1].substr(rows[1].size() - 6), ",1,0,0");
    EXPECT_EQ(rows[2].substr(rows[2].size() - 6), ",1,0,0");
    EXPECT_EQ(rows[3].substr(rows[3].size() - 6), ",0,0,0");  // tier B: nothing can change it
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    // Issue 23: it points to what an installed user has, and to the source
    // tree's importer, not to a README that is not installed.
    for (const char* fact : {"kestrava: warning: 2 grouped records got tier \"A\" but may be tier \"D\"",
                             "rule version 2.70: 1, 4.01: 1", "tierMayBeD", "260 has ", "401s1 has 247 of 1168 rows",
                             "into a tier-list pack (kestrava-import-tier-list, or tools/import_tier_list.py in a "
                             "source tree) and give it with --tier-lists (see kestrava --help)."})
        EXPECT_HAS(r.err, fact);
    EXPECT_EQ(r.err.find("README"), std::string::npos) << r.err;

    // Grouped under the same incomplete lists, but nothing flagged: no warning.
    ToolRun plain = run("plain.txt");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");

    // explain names the flag's reason and warns the same way.
    ToolRun e = run("explain flagged.txt");
    EXPECT_EQ(e.status, 0);
    EXPECT_HAS(e.out, "Q99.9^^^");
    EXPECT_HAS(e.err, "1 grouped record got tier \"A\" but may be tier \"D\"");
}

TEST_F(Tool, ListsAndVersionTellTheStateOfTheTierLists) {
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(kestrava_tier_lists(nullptr, 0)));
    kestrava_tier_lists(lists.data(), static_cast<int>(lists.size()));
    ToolRun l = run("lists");
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_PREFIX(l.out, "ruleVersion  list     rows  rowsExpected  status      origin\n");
    int incomplete = 0;
    for (const kestrava_tier_list_info& info : lists) {
        char row[128];
        std::snprintf(row, sizeof row, "%-12s %-6s %6d %13d  %-10s  %s\n", info.rule_version, info.list_name,
                      info.rows_bundled, info.rows_expected, info.complete ? "complete" : "incomplete",
                      info.origin == KESTRAVA_LIST_IMPORTED ? "imported at build" : "built in");
        EXPECT_HAS(l.out, row);
        if (info.source[0]) {
            EXPECT_HAS(l.out, std::string(" from ") + info.source + "\n");
        }
        if (info.sha256[0]) {
            EXPECT_HAS(l.out, std::string("SHA-256 ") + info.sha256);
        }
        incomplete += !info.complete;
    }
    // The bundled lists are incomplete, and say where they come from.
    if (lists.back().origin == KESTRAVA_LIST_BUILT_IN) {
        EXPECT_FALSE(lists.back().complete);
        EXPECT_HAS(l.out, "  incomplete  built in\n");
    }

    // Issue 23: --version and lists count the same thing, in the same words
    // (they said "9 of 9 single-code lists" and "10 of 10 rule versions").
    const std::string state = incomplete == 0 ? "every rule version has a complete single-code list"
                                              : std::to_string(incomplete) + " of " + std::to_string(lists.size()) +
                                                    " rule versions have an incomplete single-code list";
    ToolRun v = run("--version");
    ASSERT_EQ(v.status, 0);
    const std::vector<std::string> vl = lines_of(v.out);
    ASSERT_EQ(vl.size(), 2u) << v.out;
    EXPECT_PREFIX(vl[0], "kestrava ");
    EXPECT_HAS(vl[0], "(grouper release " + release() + ")");
    EXPECT_EQ(vl[1], "comorbidity tier lists: " + state + (incomplete ? " (see kestrava lists)" : ""));
    if (incomplete) {
        EXPECT_HAS(l.out, "\n" + state + ": the payer's tier \"D\" rows missing from it are not seen.\n");
        EXPECT_HAS(l.out, "kestrava-import-tier-list");
    }
}

// ---- reading: line ends, blank and long lines, stdin, errors ----

TEST_F(Tool, ReadsCrLfShortAndUnterminatedLinesFromFilesAndStdin) {
    const std::string a = record_line(find_case("item39_grouped")), b = record_line(find_case("gg_grouped"));
    const std::string aFields = expected_fields(find_case("item39_grouped").expect),
                      bFields = expected_fields(find_case("gg_grouped").expect);
    ASSERT_LT(a.size(), 1100u);  // ends well before position 1615
    write("crlf.txt", a + "\r\n" + b + "\r\n");
    write("stdin.txt", b + "\n\n" + a);  // an empty line, and no final newline
    ToolRun r = run("crlf.txt - crlf.txt", path("stdin.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 8u) << r.out;
    EXPECT_PREFIX(rows[1], row_prefix("crlf.txt", 1) + aFields);
    EXPECT_PREFIX(rows[2], row_prefix("crlf.txt", 2) + bFields);
    EXPECT_PREFIX(rows[3], row_prefix("-", 1) + bFields);
    EXPECT_PREFIX(rows[4], row_prefix("-", 2) + blank_fields());
    EXPECT_PREFIX(rows[5], row_prefix("-", 3) + aFields);
    EXPECT_PREFIX(rows[6], row_prefix("crlf.txt", 1) + aFields);
    EXPECT_EQ(r.err, "kestrava: warning: standard input: 1 blank line (first: line 2) grouped as blank records, result 1\n");
}

TEST_F(Tool, AnUnreadableInputFailsTheRunButNotTheOtherInputs) {
    const std::string rec = record_line(find_case("gg_grouped"));
    write("a.txt", rec + "\n");
    write("c.txt", rec + "\n" + rec + "\n");
    ToolRun r = run("a.txt missing.txt . c.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "kestrava: cannot open missing.txt: No such file or directory");
    EXPECT_HAS(r.err, "kestrava: cannot read .: Is a directory");
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_PREFIX(rows[1], "\"a.txt\",1,0,");
    EXPECT_PREFIX(rows[3], "\"c.txt\",2,0,");
}

// Defect 3: a UTF-8 byte-order mark before the first record belongs to no
// record.
TEST_F(Tool, SkipsAByteOrderMarkBeforeTheFirstRecord) {
    const std::string b = record_line(find_case("gg_grouped"));
    const std::string fields = expected_fields(find_case("gg_grouped").expect);
    write("bom.txt", "\xEF\xBB\xBF" + b + "\r\n" + b + "\r\n");
    ToolRun r = run("bom.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_PREFIX(rows[1], row_prefix("bom.txt", 1) + fields);
    EXPECT_PREFIX(rows[2], row_prefix("bom.txt", 2) + fields);
    EXPECT_EQ(r.err, "");
    ToolRun e = run("explain bom.txt");
    EXPECT_HAS(e.out, "Result 0: grouped");
    // From a pipe too.
    EXPECT_PREFIX(lines_of(run("-", path("bom.txt")).out).at(1), row_prefix("-", 1) + fields);
}

// Defect 8: every way the reader reshapes an input is warned about once per
// input, with counts; every line keeps its row, blank lines as blank records.
TEST_F(Tool, WarnsOncePerInputAboutReshapedLines) {
    const std::string b = record_line(find_case("gg_grouped"));
    const std::string fields = expected_fields(find_case("gg_grouped").expect);
    const std::string tooLong = b + std::string(KESTRAVA_RECORD_LEN - 2 - b.size(), ' ') + "OVERFLOW";
    write("mixed.txt", tooLong + "\n\n   \t \n" + b + "\n" + tooLong + "\r\n\r\n");
    ToolRun r = run("mixed.txt mixed.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 13u) << r.out;
    for (int line : {1, 4, 5}) EXPECT_PREFIX(rows[line], row_prefix("mixed.txt", line) + fields);
    for (int line : {2, 3, 6}) EXPECT_PREFIX(rows[line], row_prefix("mixed.txt", line) + blank_fields());
    const std::vector<std::string> warnings = lines_of(r.err);
    ASSERT_EQ(warnings.size(), 4u) << r.err;  // two per input
    EXPECT_EQ(warnings[0], "kestrava: warning: mixed.txt: 3 blank lines (first: line 2) grouped as blank records, result 1");
    EXPECT_EQ(warnings[1], "kestrava: warning: mixed.txt: 2 lines longer than a record (" +
                               std::to_string(KESTRAVA_RECORD_LEN - 2) + " positions) cut to it (first: line 1)");

    // Lines that end in CR alone are lines, not one long record.
    std::string crOnly;
    for (const char* name : {"gg_grouped", "code2_transaction_3", "item39_grouped"}) crOnly += record_line(find_case(name)) + "\r";
    write("mac.txt", crOnly);
    ToolRun mac = run("mac.txt");
    EXPECT_EQ(mac.status, 0);
    rows = lines_of(mac.out);
    ASSERT_EQ(rows.size(), 4u) << mac.out;
    EXPECT_PREFIX(rows[1], row_prefix("mac.txt", 1) + fields);
    EXPECT_PREFIX(rows[2], row_prefix("mac.txt", 2) + expected_fields(find_case("code2_transaction_3").expect));
    EXPECT_PREFIX(rows[3], row_prefix("mac.txt", 3) + expected_fields(find_case("item39_grouped").expect));
    EXPECT_EQ(mac.err,
              "kestrava: warning: mac.txt: its lines end in CR alone (old Macintosh text); read as lines at each CR: "
              "3 lines\n");
}

// Defect 7: a file cut while it is read is reported, and its last fragment
// is no record.  The tool is held on a full output pipe while the test cuts
// the file far ahead of what it can have read.
TEST_F(Tool, ReportsAFileThatShrinksWhileItIsRead) {
    const std::string rec = record_line(find_case("gg_grouped"));
    std::string content;
    while (content.size() < (64u << 20)) content += rec + "\n";
    const std::string file = write("big.txt", content);
    const std::size_t cut = (40u << 20) + 100;  // inside a record
    ASSERT_NE(content[cut - 1], '\n');
    const long long lastWhole = static_cast<long long>(content.rfind('\n', cut - 1) / (rec.size() + 1)) + 1;

    const int err = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int none = open("/dev/null", O_RDONLY);
    ktool::Child c = ktool::start({KESTRAVA_TOOL, "--threads", "1", "--no-progress", file}, none, -1, err);
    close(none);
    close(err);
    std::string out;
    ASSERT_TRUE(ktool::read_lines(c.out, out, 2, std::chrono::seconds(60)));  // header and row 1
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(cut)), 0);
    out += ktool::read_all(c.out);
    EXPECT_EQ(ktool::finish(c), 1);
    const std::string errText = read_file(path("stderr"));
    EXPECT_HAS(errText, "kestrava: " + file + " shrank while it was read: it had " + std::to_string(content.size()) +
                            " bytes when opened, " + std::to_string(cut) + " were read");
    EXPECT_HAS(errText, "the incomplete last line (" + std::to_string(cut - content.rfind('\n', cut - 1) - 1) +
                            " bytes) was not grouped");
    const std::vector<std::string> rows = lines_of(out);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(lastWhole + 1));
    EXPECT_PREFIX(rows.back(), row_prefix(file, lastWhole) + expected_fields(find_case("gg_grouped").expect));
}

// Defect 9: from a pipe, the results of what has arrived come out while the
// producer is still writing (here: before the test, which is the producer,
// writes any more).
TEST_F(Tool, WritesTheResultsOfAPipeAsTheLinesArrive) {
    const std::string a = record_line(find_case("gg_grouped")), b = record_line(find_case("code2_transaction_3"));
    for (const char* threads : {"1", "2"}) {
        ktool::Child c = ktool::start({KESTRAVA_TOOL, "--threads", threads, "-"}, -1, -1, -1);
        ASSERT_TRUE(ktool::write_all(c.in, a + "\n" + b + "\n"));
        std::string out;
        EXPECT_TRUE(ktool::read_lines(c.out, out, 3, std::chrono::seconds(60)))
            << "threads " << threads << ": the rows of the first two lines did not come; got:\n" << out;
        // A line that arrives in two parts is grouped whole.
        ASSERT_TRUE(ktool::write_all(c.in, a.substr(0, 100)));
        ASSERT_TRUE(ktool::write_all(c.in, a.substr(100) + "\n"));
        EXPECT_TRUE(ktool::read_lines(c.out, out, 4, std::chrono::seconds(60))) << out;
        close(c.in);
        c.in = -1;
        out += ktool::read_all(c.out);
        EXPECT_EQ(ktool::finish(c), 0);
        const std::vector<std::string> rows = lines_of(out);
        ASSERT_EQ(rows.size(), 4u) << out;
        EXPECT_PREFIX(rows[1], row_prefix("-", 1) + expected_fields(find_case("gg_grouped").expect));
        EXPECT_PREFIX(rows[2], row_prefix("-", 2) + expected_fields(find_case("code2_transaction_3").expect));
        EXPECT_PREFIX(rows[3], row_prefix("-", 3) + expected_fields(find_case("gg_grouped").expect));
    }
}

// Defect 10: an input that is the output file is refused, as cat refuses
// it; the other inputs are still grouped.
TEST_F(Tool, RefusesAnInputThatIsTheOutputFile) {
    const std::string rec = record_line(find_case("gg_grouped")) + "\n";
    write("f.txt", rec);
    write("g.txt", rec);
    ToolRun r = run("f.txt", "/dev/null", ">>'" + path("f.txt") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrava: f.txt: input file is output file\n");
    EXPECT_EQ(read_file(path("f.txt")), rec);  // not even a header was added

    r = run("g.txt - f.txt", path("f.txt"), ">>'" + path("f.txt") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_HAS(r.err, "kestrava: standard input: input file is output file");
    EXPECT_HAS(r.err, "kestrava: f.txt: input file is output file");
    const std::vector<std::string> rows = lines_of(read_file(path("f.txt")));
    ASSERT_EQ(rows.size(), 3u);  // the record, the header, g.txt's row
    EXPECT_PREFIX(rows[2], row_prefix("g.txt", 1));
}

// Defect 1 of issue 20: a summary or report file never replaces an input, the
// results or the other file (by name or by device and inode), nor a file
// that holds anything but what a run writes there; and each is made sure of
// before the batch runs, so that a run whose report cannot be written
// writes no rows either.
TEST_F(Tool, OutputFilesNeverReplaceInputsResultsOrEachOther) {
    const std::string rec = record_line(find_case("gg_grouped")) + "\n";
    write("march.txt", rec);
    write("in.txt", rec + rec);
    ASSERT_EQ(link(path("in.txt").c_str(), path("alias.txt").c_str()), 0);
    struct Case {
        const char* args;
        const char* stdinFile;  // in the test folder, or /dev/null
        const char* stdoutTo;   // in the test folder, or "" for the test's own file
        const char* err;
    } table[] = {
        {"--report march.txt", "/dev/null", "",
         "kestrava: march.txt: not overwritten: it holds no kestrava report (remove it, or name another file)\n"},
        {"in.txt --summary=out.csv", "/dev/null", "out.csv", "kestrava: out.csv: summary file is output file\n"},
        {"--summary=in.txt in.txt", "/dev/null", "", "kestrava: in.txt: summary file is input file\n"},
        {"--summary=in.txt", "in.txt", "", "kestrava: in.txt: summary file is input file\n"},
        {"--report alias.txt in.txt", "/dev/null", "", "kestrava: alias.txt: report file is input file\n"},
        {"--summary=s.txt --report s.txt in.txt", "/dev/null", "", "kestrava: s.txt: report file is summary file\n"},
        {"--summary=./s.txt --report s.txt in.txt", "/dev/null", "", "kestrava: s.txt: report file is summary file\n"},
        {"--report no-such-dir/r.html in.txt", "/dev/null", "",
         "kestrava: cannot write the report to no-such-dir/r.html: No such file or directory\n"},
    };
    for (const Case& c : table) {
        write("s.txt", "");  // the second case of s.txt meets it as a file
        const std::string stdinFile = c.stdinFile[0] == '/' ? c.stdinFile : path(c.stdinFile);
        const std::string stdoutTo = c.stdoutTo[0] ? ">'" + path(c.stdoutTo) + "'" : "";
        ToolRun r = run(c.args, stdinFile, stdoutTo);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(c.stdoutTo[0] ? read_file(path(c.stdoutTo)) : r.out, "") << c.args << ": rows written before the refusal";
        EXPECT_EQ(read_file(path("march.txt")), rec) << c.args;
        EXPECT_EQ(read_file(path("in.txt")), rec + rec) << c.args;
    }
    // What a run wrote there, it writes again.
    for (int round = 0; round < 2; ++round) {
        ToolRun again = run("--summary=s.txt --report r.html in.txt");
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_PREFIX(read_file(path("s.txt")), "Kestrava summary\n");
        EXPECT_PREFIX(read_file(path("r.html")), "<!DOCTYPE html>");
    }
}

// Defect 2 of issue 20: standard input is read from where it stands, a file
// read twice is not cut, and one whose size says nothing (/proc) is read to
// its end; none is "shrank while it was read", and no record is lost.
TEST_F(Tool, ReadsStandardInputFromWhereItStandsAndFilesThatGrow) {
    const std::string a = record_line(find_case("gg_grouped")), b = record_line(find_case("code2_transaction_3"));
    write("with-header.txt", "a header line\n" + a + "\n" + b + "\n");
    const std::string cmd = "cd '" + dir_ + "' && { read -r header; '" KESTRAVA_TOOL "' --no-header -; } < with-header.txt > out 2> err";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(path("err"));
    EXPECT_EQ(read_file(path("err")), "");
    std::vector<std::string> rows = lines_of(read_file(path("out")));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_PREFIX(rows[0], row_prefix("-", 1) + expected_fields(find_case("gg_grouped").expect));
    EXPECT_PREFIX(rows[1], row_prefix("-", 2) + expected_fields(find_case("code2_transaction_3").expect));

    write("two.txt", a + "\n" + b + "\n");
    ToolRun twice = run("--no-header - -", path("two.txt"));
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.err, "");
    EXPECT_EQ(lines_of(twice.out).size(), 2u);  // the second "-" is at its end

    ToolRun proc = run("--no-header /proc/self/status");
    EXPECT_EQ(proc.status, 0);
    EXPECT_EQ(proc.err.find("shrank"), std::string::npos) << proc.err;
    rows = lines_of(proc.out);
    ASSERT_GT(rows.size(), 5u);
    EXPECT_PREFIX(rows.back(), row_prefix("/proc/self/status", static_cast<long long>(rows.size())));
}

// Defect 3 of issue 20: where the system starts fewer threads than asked for
// (here a limit of 40 processes), the run goes on with those it got, says
// so, and loses no row.
TEST_F(Tool, RunsWithTheThreadsTheSystemStarts) {
    std::string input;
    for (int i = 0; i < 500; ++i) input += record_line(find_case(i % 2 ? "gg_grouped" : "item39_grouped")) + "\n";
    write("in.txt", input);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    // The limit holds only for a user other than root.
    const std::string limited = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c " : "bash -c ";
    const std::string cmd = "cd '" + dir_ + "' && " + limited + "'ulimit -u 40 && exec \"$0\" --threads 200 in.txt' '" +
                            KESTRAVA_TOOL + "' > out 2> err";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << read_file(path("err"));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << read_file(path("err"));
    const std::string err = read_file(path("err"));
    EXPECT_HAS(err, "kestrava: warning: 200 grouping threads asked for, the system started ");
    EXPECT_HAS(err, " (Resource temporarily unavailable); grouping on ");
    ToolRun whole = run("--threads 1 in.txt");
    EXPECT_TRUE(read_file(path("out")) == whole.out) << "the rows differ from one thread's";
}

// ---- XML ----

TEST_F(Tool, DetectsXmlAssessmentsAndReportsTheOnesItCannotGroup) {
    const kc_case& gg = find_case("xml_file_gg");
    write("a.xml", xml_document(gg));
    write("broken.xml", "<ASSESSMENT><R40>");
    ToolRun r = run("a.xml broken.xml");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;  // one row per document, no diagnostic among them
    EXPECT_PREFIX(rows[1], row_prefix("a.xml", 1) + expected_fields(gg.expect));
    EXPECT_PREFIX(rows[2], row_prefix("broken.xml", 1) + unreadable_fields());
    // Defect 6: the tool's own line names the file, with the kestrava: prefix.
    EXPECT_EQ(r.err, "kestrava: broken.xml: XML document not grouped (result 99): Error reading Element value.\n");

    // Standard input is detected the same way.
    EXPECT_PREFIX(lines_of(run("-", path("a.xml")).out).at(1), row_prefix("-", 1) + expected_fields(gg.expect));
    // Forced to records, the same file is lines of records.
    EXPECT_EQ(lines_of(run("--format records a.xml").out).size(), lines_of(xml_document(gg)).size() + 1);
}

// Defect 6: where the tool can tell, the reason is the real one.
TEST_F(Tool, NamesTheRealReasonAnXmlDocumentCannotBeGrouped) {
    const std::string doc = xml_document(find_case("xml_file_gg"));
    write("records.txt", record_line(find_case("gg_grouped")) + "\n");
    write("doctype.xml", "<!DOCTYPE ASSESSMENT [ <!ENTITY e \"x\"> ]>\n" + doc.substr(doc.find("<ASSESSMENT>")));
    write("odd.xml", std::string("\xFF\xFE<\0A\0S", 7));  // UTF-16 cut inside a character
    struct Case {
        const char* args;
        const char* name;
        const char* reason;
    } table[] = {
        {"--format xml records.txt", "records.txt", "the input is not XML: it does not start with \"<\""},
        {"doctype.xml", "doctype.xml",
         "the document has a DOCTYPE with an internal subset (\"[...]\"), which is not supported: remove the DOCTYPE"},
        {"odd.xml", "odd.xml", "the UTF-16 document ends inside a character (an odd number of bytes)"},
    };
    for (const Case& c : table) {
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, std::string("kestrava: ") + c.name + ": XML document not grouped (result 99): " + c.reason + "\n");
        EXPECT_PREFIX(lines_of(r.out).at(1), row_prefix(c.name, 1) + unreadable_fields());
        // explain gives the same reason.
        ToolRun e = run(std::string("explain ") + c.args);
        EXPECT_EQ(e.status, 1);
        EXPECT_HAS(e.out, std::string("Result 99: XML document could not be read: ") + c.reason);
    }
}

std::string utf16(const std::string& text, bool little, bool mark) {
    std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (unsigned char c : text) {
        out += little ? static_cast<char>(c) : '\0';
        out += little ? '\0' : static_cast<char>(c);
    }
    return out;
}

// Defect 4: UTF-16 XML is grouped as the same document in UTF-8; UTF-16 is
// never grouped as records.
TEST_F(Tool, GroupsUtf16XmlAsTheSameDocumentAndNeverAsRecords) {
    const kc_case& c = find_case("xml_file_item39_tier_b");
    std::string doc = xml_document(c);
    doc.replace(doc.find("UTF-8"), 5, "UTF-16");
    write("le.xml", utf16(doc, true, true));
    write("be.xml", utf16(doc, false, true));
    write("bare.xml", utf16(doc, true, false));
    ToolRun r = run("le.xml be.xml bare.xml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_PREFIX(rows[1], row_prefix("le.xml", 1) + expected_fields(c.expect));
    EXPECT_PREFIX(rows[2], row_prefix("be.xml", 1) + expected_fields(c.expect));
    EXPECT_PREFIX(rows[3], row_prefix("bare.xml", 1) + expected_fields(c.expect));
    EXPECT_HAS(run("explain be.xml").out, "Result 0: grouped");

    write("records16.txt", utf16(record_line(find_case("gg_grouped")) + "\r\n", true, true));
    for (const char* args : {"records16.txt", "--format records records16.txt"}) {
        ToolRun t = run(args);
        EXPECT_EQ(t.status, 1) << args;
        EXPECT_EQ(lines_of(t.out).size(), 1u) << args << "\n" << t.out;  // the header only
        EXPECT_EQ(t.err, "kestrava: records16.txt: UTF-16 text holds no fixed-width records; convert it first "
                         "(iconv -f UTF-16 -t UTF-8)\n");
    }
}

// The tool's command line under GNU time, which writes the tool's peak
// resident set (KiB) to file.  time is small: the pages of this test process
// would otherwise count into the child's peak (the kernel keeps the largest
// set of a process across exec).
std::vector<std::string> under_time(const std::string& file, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", file, KESTRAVA_TOOL});
    return args;
}

long peak_kib(const std::string& file) {
    const std::vector<std::string> l = lines_of(read_file(file));
    return l.empty() ? -1 : std::atol(l.back().c_str());
}

// Defect 1: a document is read up to 1 MiB + 1 byte, never whole; memory
// stays bounded and the results around it are kept.
TEST_F(Tool, ReadsAtMostOneMebibytePlusOneOfAnXmlDocument) {
    const std::string rec = record_line(find_case("gg_grouped")) + "\n";
    write("rec.txt", rec);
    const std::string tooLarge = "Document larger than 1048576 bytes";

    // An endless document on standard input between two files.
    int producer[2];
    ASSERT_EQ(pipe(producer), 0);
    const pid_t yes = fork();
    if (yes == 0) {
        close(producer[0]);
        signal(SIGPIPE, SIG_DFL);
        const std::string chunk = [] { std::string s; for (int i = 0; i < 4096; ++i) s += "<a>\n"; return s; }();
        while (ktool::write_all(producer[1], chunk)) {
        }
        _exit(0);
    }
    close(producer[1]);
    const int err = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ktool::Child c = ktool::start(under_time(path("rss"), {path("rec.txt"), "-", path("rec.txt")}), producer[0], -1, err);
    close(producer[0]);
    close(err);
    const std::string out = ktool::read_all(c.out);
    EXPECT_EQ(ktool::finish(c), 0);
    kill(yes, SIGKILL);
    waitpid(yes, nullptr, 0);
    EXPECT_GT(peak_kib(path("rss")), 0);
    EXPECT_LT(peak_kib(path("rss")), 64 * 1024) << "KiB";
    std::vector<std::string> rows = lines_of(out);
    ASSERT_EQ(rows.size(), 4u) << out;
    EXPECT_PREFIX(rows[1], row_prefix(path("rec.txt"), 1) + "0,");
    EXPECT_PREFIX(rows[2], row_prefix("-", 1) + unreadable_fields());
    EXPECT_PREFIX(rows[3], row_prefix(path("rec.txt"), 1) + "0,");
    EXPECT_HAS(read_file(path("stderr")), "kestrava: standard input: XML document not grouped (result 99): " + tooLarge);

    // /dev/zero forced to XML, and a 2 GB file (sparse) that starts with "<".
    const std::string big = path("big.xml");
    ktool::write_file(big, "<");
    ASSERT_EQ(truncate(big.c_str(), 2000000000), 0);
    for (const std::string& input : {std::string("/dev/zero"), big}) {
        const int none = open("/dev/null", O_RDONLY);
        const int errFd = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ktool::Child z = ktool::start(under_time(path("rss"), {"--format", "xml", input}), none, -1, errFd);
        close(none);
        close(errFd);
        const std::string zout = ktool::read_all(z.out);
        EXPECT_EQ(ktool::finish(z), 0) << input;
        EXPECT_LT(peak_kib(path("rss")), 64 * 1024) << input << " KiB";
        EXPECT_PREFIX(lines_of(zout).at(1), row_prefix(input, 1) + unreadable_fields());
        EXPECT_HAS(read_file(path("stderr")), tooLarge);
    }

    // The bound is the library's: 1 MiB is grouped, 1 MiB + 1 is not.
    const kc_case& gg = find_case("xml_file_gg");
    std::string doc = xml_document(gg);
    const std::string pad = "<!--" + std::string((1u << 20) - doc.size() - 7, 'x') + "-->";
    write("exact.xml", doc + pad);
    write("over.xml", doc + pad + " ");
    ASSERT_EQ(read_file(path("exact.xml")).size(), 1u << 20);
    ToolRun r = run("exact.xml over.xml");
    rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.err;
    EXPECT_PREFIX(rows[1], row_prefix("exact.xml", 1) + expected_fields(gg.expect));
    EXPECT_PREFIX(rows[2], row_prefix("over.xml", 1) + unreadable_fields());
}

TEST_F(Tool, ExplainsAnXmlAssessmentThroughTheFrontEndsRecord) {
    write("a.xml",
          "<ASSESSMENT><ASMT_SYS_CD>IRF-PAI</ASMT_SYS_CD><R6>19491215</R6><R12>20200101</R12>"
          "<R40>20200510</R40><R21A>0001.2</R21A><R24C>Z99.2^^^</R24C></ASSESSMENT>");
    ToolRun e = run("explain a.xml");
    ASSERT_EQ(e.status, 0) << e.err;
    for (const char* fact : {"a.xml, XML assessment", "Result 0: grouped", "normalised \"01.2\"",
                             "deciding row: single-code list 401s1 row 6, code \"Z99.2^^^\"", "CMG result \"B0106\""})
        EXPECT_HAS(e.out, fact);
    write("none.xml", "<OTHER/>");
    ToolRun bad = run("explain none.xml");
    EXPECT_EQ(bad.status, 1);
    EXPECT_HAS(bad.out, "Result 99: XML document could not be read: Document has no top-level ASSESSMENT element");
}

// ---- names ----

// Defect 5: every line of JSON Lines is valid JSON, whatever bytes the input
// name holds; a strict UTF-8 decoder and a JSON parser read them.
TEST_F(Tool, JsonLinesStayValidJsonForNamesThatAreNotUtf8) {
    const std::string rec = record_line(find_case("gg_grouped")) + "\n";
    const std::vector<std::string> names = {"caf\xE9.txt", "caf\xE8.txt", "ok-\xC3\xA9t\xC3\xA9.txt", "cut\xC3.txt",
                                            "sur\xED\xA0\x80.txt", "tab\tquote\"back\\slash.txt"};
    std::string args = "--output jsonl";
    for (const std::string& n : names) {
        write(n, rec);
        args += " '" + n + "'";
    }
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    write("out.jsonl", r.out);
    // Prints input, inputHex (or -) and line of every row, one per line.
    const std::string check =
        "python3 -c 'import json,sys\n"
        "for raw in open(sys.argv[1], \"rb\"):\n"
        "    row = json.loads(raw.decode(\"utf-8\", \"strict\"))\n"
        "    print(ascii(row[\"input\"]), row.get(\"inputHex\", \"-\"), row[\"line\"], row[\"tierMayBeD\"])\n"
        "' '" + path("out.jsonl") + "' > '" + path("parsed") + "'";
    ASSERT_EQ(std::system(check.c_str()), 0) << r.out;
    EXPECT_EQ(read_file(path("parsed")),
              "'caf\\ufffd.txt' 636166e92e747874 1 False\n"
              "'caf\\ufffd.txt' 636166e82e747874 1 False\n"
              "'ok-\\xe9t\\xe9.txt' - 1 False\n"
              "'cut\\ufffd.txt' 637574c32e747874 1 False\n"
              "'sur\\ufffd\\ufffd\\ufffd.txt' 737572eda0802e747874 1 False\n"
              "'tab\\tquote\"back\\\\slash.txt' - 1 False\n");
}

// Defect 11: names a spreadsheet would run as formulas are written so that
// it cannot; standard input's "-" stays as it is.
TEST_F(Tool, CsvNamesCannotRunAsSpreadsheetFormulas) {
    const std::string rec = record_line(find_case("gg_grouped")) + "\n";
    std::string args = "--no-header";
    for (const char* n : {"=cmd.txt", "+sum.txt", "-minus.txt", "@at.txt", "plain=.txt"}) {
        write(n, rec);
        args += std::string(" ./") + n;  // "./" keeps "-minus.txt" from being an option
    }
    args += " -- -minus.txt -";
    ToolRun r = run(args, path("plain=.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_PREFIX(rows[0], "\"./=cmd.txt\",1,");  // "./" first: no formula
    EXPECT_PREFIX(rows[5], "\"'-minus.txt\",1,");
    EXPECT_PREFIX(rows[6], "\"-\",1,");
    for (const char* n : {"=cmd.txt", "+sum.txt", "@at.txt"}) {
        ToolRun one = run(std::string("--no-header -- ") + n);
        EXPECT_PREFIX(one.out, std::string("\"'") + n + "\",1,");
        ToolRun json = run(std::string("--output jsonl -- ") + n);
        EXPECT_PREFIX(json.out, std::string("{\"input\":\"") + n + "\",");
    }
}

// ---- explain, help, usage, lost output ----

TEST_F(Tool, ExplainTellsHowTheResultCameAbout) {
    kt::Record r = record_from("combination_d");
    kt::Record bad = record_from("code7_age_141");
    write("in.txt", line_of(bad) + "\n\n" + line_of(r) + "\n");

    ToolRun e = run("explain --line 3 in.txt");
    ASSERT_EQ(e.status, 0) << e.err;
    for (const std::string& fact :
         std::vector<std::string>{"Record: in.txt, line 3", "Result 0: grouped", "passed  assessment system code",
                                  "passed  age 70 is not above 140", "2020 - 1949 - 1 = 70", "normalised \"04.110\"", "RIC 05", "GG0170F1",
                                  "Section GG table row", "passes run: single-code, combination",
                                  std::string("CMG result \"") + find_case("combination_d").expect.cmgCode + "\""})
        EXPECT_HAS(e.out, fact);

    ToolRun f = run("group --explain in.txt");  // line 1: the age check fails
    EXPECT_HAS(f.out, "FAILED  age 141 is above 140 -> result 7");
    EXPECT_EQ(f.out.find("Motor score"), std::string::npos);
    ToolRun blank = run("explain --line 2 in.txt");
    EXPECT_EQ(blank.status, 0);
    EXPECT_HAS(blank.out, "Result 1: ");
    EXPECT_EQ(run("explain --line 4 in.txt").status, 1);
}

// explain says when a grouped result carries the marks of a stay no payment
// rule covers (the library's words), and says nothing of them otherwise.
TEST_F(Tool, ExplainSaysWhichMarksTheResultCarries) {
    write("in.txt", record_line(find_case("no_calendar_date_no_version")) + "\n" + line_of(no_cmg_row_record()) + "\n" +
                        record_line(find_case("gg_grouped")) + "\n");
    const char* noRuleVersion = "marked: no rule version";
    const char* noCmgRow = "marked: no CMG row";
    ToolRun noWindow = run("explain --line 1 in.txt"), noRow = run("explain --line 2 in.txt"),
            plain = run("explain --line 3 in.txt");
    for (const ToolRun* r : {&noWindow, &noRow, &plain}) EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_HAS(noWindow.out, noRuleVersion);
    EXPECT_EQ(noWindow.out.find(noCmgRow), std::string::npos);
    EXPECT_HAS(noRow.out, noCmgRow);
    EXPECT_HAS(noRow.out, "CMG \"A0000\"");
    EXPECT_EQ(noRow.out.find(noRuleVersion), std::string::npos);
    EXPECT_EQ(plain.out.find("marked:"), std::string::npos) << plain.out;
}

TEST_F(Tool, HelpVersionCodesAndUsageErrors) {
    ToolRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* section : {"SYNOPSIS", "OPTIONS", "--threads", "--summary[=FILE]", "--report FILE", "kestrava lists",
                                "--tier-lists PACK", "tierMayBeD", "noRuleVersion", "noCmgRow", "EXIT STATUS",
                                "EXAMPLES"})
        EXPECT_HAS(help.out, section);
    // Defect 11: the help says what a row of result 99 holds, as the rows do.
    EXPECT_HAS(help.out, "A row with result 99 has cmgCode five blanks, motorScore \" 0.0\",");
    EXPECT_EQ(help.out.find('{'), std::string::npos) << "a fact of the library left out of the manual";
    ToolRun codes = run("codes");
    for (const char* code : {"  0  grouped", "  7  age is above 140", "  9  impairment", " 99  XML"})
        EXPECT_HAS(codes.out, code);
    // Defect 11: group --line is refused, not ignored.
    for (const char* bad : {"--threads 0", "--output xls", "--bogus", "codes extra", "lists extra", "group --line 2 x",
                            "--line 2 x", "explain --summary x", "--summary= x", "--report"})
        EXPECT_EQ(run(bad).status, 2) << bad;
    EXPECT_EQ(run("group --line 2 x").err, "kestrava: --line applies to explain only\nTry 'kestrava --help'.\n");
    // Defect 17 of issue 20: options a command does not read are refused, not ignored.
    write("in.txt", record_line(find_case("gg_grouped")) + "\n");
    const std::pair<const char*, const char*> ignored[] = {
        {"explain -o jsonl in.txt", "--output applies to group only"},
        {"explain --threads 2 in.txt", "--threads applies to group only"},
        {"--version extra", "--version takes no file"},
        {"--help extra", "--help takes no file"},
        {"--version --tier-lists x.pack", "--tier-lists applies to group, explain and lists only"},
        {"codes --tier-lists x.pack", "--tier-lists applies to group, explain and lists only"},
        {"--tier-lists= in.txt", "--tier-lists needs a file name"},
        {"--tier-lists - in.txt", "--tier-lists needs a file name"},  // standard input holds records
        {"lists --tier-lists", "option --tier-lists needs a value"},
    };
    for (const auto& [args, why] : ignored) {
        ToolRun r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, std::string("kestrava: ") + why + "\nTry 'kestrava --help'.\n");
    }
}

// Defect 2: output that cannot be written fails every command.
TEST_F(Tool, LostOutputFailsEveryCommand) {
    write("in.txt", record_line(find_case("gg_grouped")) + "\n");
    for (const char* args : {"explain in.txt", "codes", "lists", "--help", "--version", "in.txt"}) {
        ToolRun full = run(args, "/dev/null", ">/dev/full");
        EXPECT_EQ(full.status, 1) << args;
        EXPECT_HAS(full.err, "No space left on device");
        ToolRun closed = run(args, "/dev/null", ">&-");
        EXPECT_EQ(closed.status, 1) << args;
        EXPECT_HAS(closed.err, "Bad file descriptor");
    }
    // The summary and the report files too, whose full disk shows at close.
    for (const char* args : {"--summary=/dev/full in.txt", "--report /dev/full in.txt"}) {
        ToolRun full = run(args);
        EXPECT_EQ(full.status, 1) << args;
        EXPECT_HAS(full.err, "to /dev/full: No space left on device");
    }
}

// ---- summary and report ----

// The summary counts what the rows say, per table, for the table's cases.
TEST_F(Tool, SummaryCountsTheRowsOfTheRun) {
    std::string input;
    std::map<int, long long> byResult;
    std::map<std::string, long long> byCmg, byVersion, grouped;
    long long tiers[4] = {};
    const std::vector<const kc_case*> records = cases_of(KC_RECORD);
    for (const kc_case* c : records) {
        input += record_line(*c) + "\n";
        ++byResult[c->expect.result];
        ++byVersion[c->expect.ruleVersion[0] == ' ' ? "none" : c->expect.ruleVersion];
        if (c->expect.result == 0) {
            ++byCmg[c->expect.cmgCode];
            ++tiers[c->expect.cmgCode[0] - 'A'];
            ++grouped[c->expect.ruleVersion[0] == ' ' ? "none" : c->expect.ruleVersion];
        }
    }
    write("cases.txt", input + "\n");  // and a blank line: a blank record
    ++byResult[1];
    ++byVersion["none"];
    write("broken.xml", "<ASSESSMENT>");
    ToolRun r = run("--summary=summary.txt cases.txt broken.xml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = read_file(path("summary.txt"));
    EXPECT_EQ(r.err.find("Kestrava summary"), std::string::npos);  // in the file only
    char line[256];
    std::snprintf(line, sizeof line, "  %-22s %10zu\n", "records read", records.size() + 2);
    EXPECT_HAS(s, line);
    std::snprintf(line, sizeof line, "  %-22s %10lld\n", "records grouped", byResult[0]);
    EXPECT_HAS(s, line);
    EXPECT_HAS(s, "  blank lines                     1\n");
    ++byResult[99];
    for (const auto& [code, n] : byResult) {
        std::snprintf(line, sizeof line, "  %6d %10lld  ", code, n);
        EXPECT_HAS(s, line);
    }
    ++byVersion["none"];  // the XML document's row
    for (const auto& [version, n] : byVersion) {
        std::snprintf(line, sizeof line, "  %-7s %10lld %10lld ", version.c_str(), n, grouped[version]);
        EXPECT_HAS(s, line);
    }
    for (int t = 0; t < 4; ++t) {
        std::snprintf(line, sizeof line, "  %-7c %10lld\n", 'A' + t, tiers[t]);
        EXPECT_HAS(s, line);
    }
    for (const auto& [cmg, n] : byCmg) {
        std::snprintf(line, sizeof line, "  %-7s %10lld\n", cmg.c_str(), n);
        EXPECT_HAS(s, line);
    }
    std::snprintf(line, sizeof line, "  %10zu %9d %11d %9d %11d %14d %7d  cases.txt\n", records.size() + 1, 1, 1, 0, 0, 0, 0);
    EXPECT_HAS(s, line);
    std::snprintf(line, sizeof line, "  %10d %9d %11d %9d %11d %14d %7d  broken.xml\n", 1, 1, 0, 0, 0, 1, 0);
    EXPECT_HAS(s, line);

    // On standard error by default, after the run's warnings.
    ToolRun e = run("--summary cases.txt");
    EXPECT_HAS(e.err, "Kestrava summary\n");
    EXPECT_LT(e.err.find("blank line"), e.err.find("Kestrava summary"));
}

// Each mark is counted, in the summary and the report alike, beside one
// sentence on what it means for payment (issue 23: the report showed "tier
// may be "D" 1" with no word on it); both name the tier lists used.
TEST_F(Tool, SummaryAndReportCountEachMarkAndSayWhatItMeansForPayment) {
    kt::Record flagged = record_from("gg_grouped");
    flagged.set("R24A", "Q99.9^^^");
    const std::string noWindow = record_line(find_case("no_calendar_date_no_version"));
    const std::string noRow = line_of(no_cmg_row_record());
    write("marks.txt", line_of(flagged) + "\n" + line_of(flagged) + "\n" + noWindow + "\n" + noRow + "\n" + noRow +
                           "\n" + noRow + "\n" + record_line(find_case("gg_grouped")) + "\n");
    ToolRun r = run("--summary=summary.txt --report report.html marks.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = read_file(path("summary.txt")), page = read_file(path("report.html"));
    const struct {
        const char *column, *total;
        int records;
        const char* meaning;  // the heart of its sentence
    } marks[] = {{"tierMayBeD", "tier may be \"D\"", 2, "the payer's complete list may give tier \"D\", which pays more"},
                 {"noRuleVersion", "no rule version", 1, "no payment rule covers it"},
                 {"noCmgRow", "CMG \"0000\"", 3, "CMG number \"0000\" names no payment group"}};
    auto html = [](std::string text) {
        for (std::size_t at; (at = text.find('"')) != std::string::npos;) text.replace(at, 1, "&quot;");
        return text;
    };
    for (const auto& m : marks) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-22s %10d\n", m.total, m.records);
        EXPECT_HAS(s, line);
        std::snprintf(line, sizeof line, "\n  %-14s %10d  ", m.column, m.records);
        const std::size_t at = s.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\nin:\n" << s;
        const std::string sentence = s.substr(at + std::strlen(line), s.find('\n', at + 1) - at - std::strlen(line));
        EXPECT_HAS(sentence, m.meaning);
        EXPECT_EQ(sentence.back(), '.') << "one sentence: " << sentence;
        EXPECT_HAS(page, "<tr><td>" + html(m.total) + "</td><td>" + std::to_string(m.records) + "</td></tr>");
        EXPECT_HAS(page, "<tr><td>" + std::string(m.column) + "</td><td>" + std::to_string(m.records) + "</td><td>" +
                             html(sentence) + "</td></tr>");
    }
    // The lists used: here the built-in ones, every rule version in one row.
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(kestrava_tier_lists(nullptr, 0)));
    kestrava_tier_lists(lists.data(), static_cast<int>(lists.size()));
    if (lists.front().origin == KESTRAVA_LIST_BUILT_IN && lists.back().origin == KESTRAVA_LIST_BUILT_IN) {
        EXPECT_HAS(s, "\nTier lists\n  versions   lists                                           status      origin\n"
                      "  2.40-4.01  240,250,260,281s1,290s1,300s1,310s1,400s1,401s1 incomplete  built in\n");
        EXPECT_HAS(page, "<tr><td>2.40-4.01</td><td>240,250,260,281s1,290s1,300s1,310s1,400s1,401s1</td>"
                         "<td>incomplete</td><td>built in</td></tr>");
    }
}

TEST_F(Tool, ReportIsOneSelfContainedPage) {
    std::string input;
    for (const kc_case* c : cases_of(KC_RECORD)) input += record_line(*c) + "\n";
    write("cases.txt", input);
    ToolRun r = run("--report report.html cases.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = read_file(path("report.html"));
    EXPECT_PREFIX(page, "<!DOCTYPE html>");
    for (const char* id : {"chart-cmg-by-ric", "chart-tier-by-version", "chart-result-codes", "chart-motor-item-39",
                           "chart-motor-section-gg", "table-marks", "table-tier-lists", "table-result-codes",
                           "table-rule-versions", "table-rics", "table-tiers", "table-cmgs", "table-motor",
                           "table-inputs"})
        EXPECT_HAS(page, std::string("id=\"") + id + "\"");
    for (const char* never : {"<script", "src=", "href=", "@import", "url("})
        EXPECT_EQ(page.find(never), std::string::npos) << never;
    EXPECT_EQ(run("--report /no-such-dir/r.html cases.txt").status, 1);
}

}  // namespace
