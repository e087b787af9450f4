// The XML front ends: same outputs as grouping the equivalent record, item
// placement, and every way a document is refused (99, one line on standard
// output, no result argument written).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "test_support.h"
#include "xml_frontend.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Puts each item as a child element on its own line, in the given order, after the prolog; values
// go in unescaped, so they must already be valid element text.
std::string assessment(const Items& items, const std::string& prolog = "") {
    std::string xml = prolog + "<ASSESSMENT>\n";
    for (const auto& [name, value] : items) xml += "  <" + name + ">" + value + "</" + name + ">\n";
    return xml + "</ASSESSMENT>\n";
}

// Result arguments pre-filled with sentinels, so that "untouched" is visible.
struct Call {
    // The return value, always assigned, so untouched() leaves it out.
    int result = 0;
    // Each sentinel fills its array up to the terminator, so a write of any length into it changes
    // the string that untouched() compares.
    char cmg[6] = "#####";
    int rc = -7;
    char motor[7] = "######";
    int cog = -7, age = -7;
    char rule[5] = "####";
    char release[5] = "####";
    std::string out;  // what the call printed on standard output

    // True only when no result argument was written: every refusal case asserts this, since a
    // refused document must leave the caller's buffers as they were.
    bool untouched() const {
        return std::string(cmg) == "#####" && rc == -7 && std::string(motor) == "######" && cog == -7 &&
               age == -7 && std::string(rule) == "####" && std::string(release) == "####";
    }
    // Gathers the outputs into a kt::Result, so a whole call compares with EXPECT_EQ against
    // kt::group of the equivalent record.
    kt::Result outputs() const {
        kt::Result r;
        r.result = result;
        r.returnCode = rc;
        r.cmg = cmg;
        r.motor = motor;
        r.cog = cog;
        r.age = age;
        r.rule = rule;
        r.release = release;
        return r;
    }
};

// Capture starts before the call and ends after it, so any line the front end prints lands in out
// instead of the test log.
Call from_text(const char* xml) {
    Call c;
    testing::internal::CaptureStdout();
    c.result = kestrava::group_xml_text(xml, c.cmg, &c.rc, c.motor, &c.cog, &c.age, c.rule, c.release);
    c.out = testing::internal::GetCapturedStdout();
    return c;
}
// Only c_str() reaches the call, so a document with a NUL byte is read up to that byte.
Call from_text(const std::string& xml) { return from_text(xml.c_str()); }

// Same capture as from_text, but with the file front end, which names the path in its refusal
// lines.
Call from_file(const char* path) {
    Call c;
    testing::internal::CaptureStdout();
    c.result = kestrava::group_xml_file(path, c.cmg, &c.rc, c.motor, &c.cog, &c.age, c.rule, c.release);
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

// A scratch directory for files the tests write, removed afterwards.
class XmlFiles : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of tmpl in place, so dir_ takes the generated name; a failed
    // ASSERT here stops the test before its body runs.
    void SetUp() override {
        char tmpl[] = "/tmp/kestrava-xml-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the directory with everything the test wrote into it, the fifo included; the path is
    // single-quoted for the shell.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Binary mode keeps CR bytes and byte-order marks as given; the temporary stream closes at the
    // end of the statement, so the file is complete before the path is returned, and a repeated
    // name overwrites the earlier file.
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Also used directly as a path that is a directory, to be refused.
    std::string dir_;
};

// Item names and values of a Section GG and an item-39 assessment, and the
// same assessments as records.  The impairment group value carries two
// leading characters that grouping skips (a value cannot start with blanks).
const Items kGgItems = {
    {"ASMT_SYS_CD", "IRF-PAI"}, {"TRANS_TYPE_CD", "1"}, {"R6", "19491215"}, {"R12", "20200101"},
    {"R21A", "0001.2"},         {"R24A", "Z99.2^^^"},   {"R24B", "I69.351^"}, {"R40", "20200510"},
    {"GG0130A1", "04"},         {"GG0130B1", "03"},     {"GG0130C1", "02"},   {"GG0130E1", "03"},
    {"GG0130F1", "02"},         {"GG0130G1", "02"},     {"GG0130H1", "01"},   {"GG0170B1", "03"},
    {"GG0170C1", "03"},         {"GG0170D1", "02"},     {"GG0170E1", "02"},   {"GG0170F1", "02"},
    {"GG0170I1", "02"},         {"GG0170J1", "01"},     {"GG0170K1", "01"},   {"GG0170M1", "88"},
    {"H0350", "1"},             {"H0400", "2"}};
const Items kItem39Items = {
    {"ASMT_SYS_CD", "IRF-PAI"}, {"TRANS_TYPE_CD", "1"}, {"R6", "19400301"}, {"R12", "20150101"},
    {"R21A", "0008.51"},        {"R24A", "427.31"},     {"R40", "20150120"},  {"R39AA", "5"},
    {"R39BA", "4"},             {"R39CA", "3"},         {"R39DA", "4"},       {"R39EA", "2"},
    {"R39FA", "3"},             {"R39GA", "5"},         {"R39HA", "6"},       {"R39IA", "3"},
    {"R39JA", "3"},             {"R39LA", "2"},         {"R39MA", "1"},       {"R39NA", "6"},
    {"R39OA", "5"},             {"R39PA", "6"},         {"R39QA", "4"},       {"R39RA", "5"}};

// Sets each item on a blank record in list order; the names in both lists are unique, so the order
// does not change the bytes.
kt::Record record_of(const Items& items) {
    kt::Record r;
    for (const auto& [name, value] : items) r.set(name, value);
    return r;
}

TEST(XmlFrontEnds, GroupAsTheEquivalentRecordThroughTextAndFile) {
    for (const Items* items : {&kGgItems, &kItem39Items}) {
        kt::Result expected = kt::group(record_of(*items));
        // Both sets must group to 0, so the equality below compares real grouping outputs rather
        // than two failures.
        ASSERT_EQ(expected.result, 0) << expected;

        std::string xml = assessment(*items, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        Call text = from_text(xml);
        EXPECT_EQ(text.outputs(), expected);
        // A document that groups prints nothing.
        EXPECT_EQ(text.out, "");

        // This is a plain TEST, so mkstemp gives a file of its own and write below is the POSIX
        // call, not the fixture's.
        char path[] = "/tmp/kestrava-xml-eq-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
        close(fd);
        Call file = from_file(path);
        // Removed right after the call, before the expectations run.
        unlink(path);
        EXPECT_EQ(file.outputs(), expected);
        EXPECT_EQ(file.out, "");
    }
}

TEST_F(XmlFiles, FileLineEndsAndByteOrderMarkReadAsTheParserReadsThem) {
    // CR LF and lone CR line ends, a byte-order mark, a comment and a document
    // type before the element: the same outputs as the plain document.
    std::string xml = assessment(kGgItems, "<!DOCTYPE ASSESSMENT>\n<!-- synthetic -->\n");
    // crlf turns each LF into CR LF and cr turns each LF into a lone CR; only the CR LF file also
    // gets a byte-order mark.
    std::string crlf;
    for (char ch : xml) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string cr = xml;
    for (char& ch : cr)
        if (ch == '\n') ch = '\r';
    kt::Result expected = kt::group(record_of(kGgItems));
    EXPECT_EQ(from_file(write("crlf.xml", "\xEF\xBB\xBF" + crlf).c_str()).outputs(), expected);
    EXPECT_EQ(from_file(write("cr.xml", cr).c_str()).outputs(), expected);
    // The text front end is checked with CR LF only, without a mark.
    EXPECT_EQ(from_text(crlf).outputs(), expected);
}

TEST(XmlFrontEnds, BundledSamplesGroupAsTheirRecords) {
    // The samples are the documents docs/xml.md shows; each groups to a result.
    for (const char* name : {"section_gg.xml", "item39.xml", "with_extras.xml"}) {
        // KESTRAVA_XML_SAMPLES names the directory holding the samples.
        std::string path = std::string(KESTRAVA_XML_SAMPLES) + "/" + name;
        Call file = from_file(path.c_str());
        std::ifstream in(path, std::ios::binary);
        // The whole file, any byte-order mark included, goes to the text front end, so both front
        // ends see the same bytes.
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Call text = from_text(xml);
        // file.out is streamed on failure, showing the refusal line if a sample was refused.
        EXPECT_EQ(file.result, 0) << name << file.out;
        EXPECT_EQ(file.outputs(), text.outputs()) << name;
    }
}

// --- Placement -----------------------------------------------------------

// The record that the front ends build from a document's first ASSESSMENT.
std::string placed(const std::string& xml) {
    // TIXML_ENCODING_UNKNOWN leaves the encoding to the parser's own detection from the document.
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    // FirstChild matches a node by its value, which could be a comment, so the ToElement check
    // below is needed; without an element the record stays blank.
    const TiXmlNode* node = doc.FirstChild("ASSESSMENT");
    kt::Record r;
    if (node && node->ToElement()) kestrava::place_items(*node->ToElement(), r.buf);
    // All of the buffer is returned, end marker and NUL included, so the comparison covers every
    // byte.
    return std::string(r.buf, sizeof r.buf);
}
// The same bytes of an expected record, for the comparison with placed().
std::string bytes(const kt::Record& r) { return std::string(r.buf, sizeof r.buf); }

struct PlacementCase {
    const char* what;
    std::string xml;
    kt::Record expected;
};

TEST(XmlPlacement, ValuesLandAtTheirItemForTheirOwnLength) {
    // 250 characters: a date followed by 242 sevens, long enough to be cut.
    const std::string long250 = "20200510" + std::string(242, '7');
    // A 300-character name, matched by no item.
    const std::string name300(300, 'R');
    // Every item by its name, each filling its field with a character of its own.
    const std::string marks = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%()*+,-./:;=?@[]^_{|}~";
    // Each item needs a character of its own, so a value placed at the wrong item shows as a wrong
    // character in the bytes.
    ASSERT_GE(marks.size(), static_cast<std::size_t>(kestrava::kItemCount));
    std::string everyItem = "<ASSESSMENT>";
    kt::Record everyPlaced;
    for (int i = 0; i < kestrava::kItemCount; ++i) {
        const std::string name = kestrava::iTems[i].itemName;
        // Each value is exactly its item's width, so neighbouring fields meet without overlapping.
        const std::string value(kestrava::iTems[i].width, marks[i]);
        everyItem += "<" + name + ">" + value + "</" + name + ">";
        everyPlaced.set(name, value);
    }
    everyItem += "</ASSESSMENT>";
    // Each expected record is built with kt::Record's set or at, so the cases restate placement
    // rules: a repeated R40 of 2015 over 20200510 leaves 20150510, since only the four new bytes
    // are written.
    const PlacementCase cases[] = {
        {"every item name is found", everyItem, everyPlaced},
        {"left-aligned, rest of the field blank", "<ASSESSMENT><R24A>J38.01</R24A></ASSESSMENT>",
         kt::Record().set("R24A", "J38.01")},
        {"a long value runs on; a later element overwrites it",
         "<ASSESSMENT><ASMT_SYS_CD>IRF-PAI0003</ASMT_SYS_CD><TRANS_TYPE_CD>1</TRANS_TYPE_CD></ASSESSMENT>",
         kt::Record().set("ASMT_SYS_CD", "IRF-PAI0003").set("TRANS_TYPE_CD", "1")},
        {"an earlier element is overwritten by a long value",
         "<ASSESSMENT><TRANS_TYPE_CD>1</TRANS_TYPE_CD><ASMT_SYS_CD>IRF-PAI12345</ASMT_SYS_CD></ASSESSMENT>",
         kt::Record().at(1, "IRF-PAI12345")},
        {"a long value crosses into the next item",
         "<ASSESSMENT><GG0130B1>01</GG0130B1><GG0130A1>06xxxx05</GG0130A1></ASSESSMENT>",
         kt::Record().set("GG0130A1", "06xxxx05")},
        {"a repeated item is placed again without clearing",
         "<ASSESSMENT><R40>20200510</R40><R40>2015</R40></ASSESSMENT>", kt::Record().set("R40", "20150510")},
        {"text of 200 characters or more is cut to 199",
         "<ASSESSMENT><R40>" + long250 + "</R40></ASSESSMENT>", kt::Record().set("R40", long250.substr(0, 199))},
        {"white space trimmed and condensed",
         "<ASSESSMENT><R40> 20191001 </R40><ASMT_SYS_CD>\n\tIRF \t\n PAI  </ASMT_SYS_CD></ASSESSMENT>",
         kt::Record().set("R40", "20191001").set("ASMT_SYS_CD", "IRF PAI")},
        {"entities and CDATA give the parser's text",
         "<ASSESSMENT><ASMT_SYS_CD>IRF&#45;PAI</ASMT_SYS_CD><R40><![CDATA[20200510]]></R40></ASSESSMENT>",
         kt::Record().set("ASMT_SYS_CD", "IRF-PAI").set("R40", "20200510")},
        {"unknown, wrongly cased and over-long names are skipped",
         "<ASSESSMENT><r40>20200510</r40><R040>20200510</R040><" + name300 + ">20200510</" + name300 +
             "><NOTE>x</NOTE><R40>20150101</R40></ASSESSMENT>",
         kt::Record().set("R40", "20150101")},
        {"attributes are ignored",
         "<ASSESSMENT id='7' R40='20200510'><R40 value='19990101' x=\"y\">20150101</R40></ASSESSMENT>",
         kt::Record().set("R40", "20150101")},
        {"nested elements are not items; text inside ASSESSMENT is ignored",
         "<ASSESSMENT>stray text<R24A><R40>20200510</R40></R24A><X><R12>20200101</R12></X></ASSESSMENT>",
         kt::Record()},
        {"an item without text stays blank",
         "<ASSESSMENT><R40/><R12>   </R12><R6><b/>19491215</R6><R24A>J38.01<b/></R24A></ASSESSMENT>",
         kt::Record().set("R24A", "J38.01")},
        {"an item element given twice, empty the second time, keeps the first value",
         "<ASSESSMENT><R40>20200510</R40><R40></R40></ASSESSMENT>", kt::Record().set("R40", "20200510")},
    };
    // placed() also expects that each document parses without error.
    for (const auto& c : cases) {
        std::string got = placed(c.xml);
        EXPECT_EQ(got, bytes(c.expected)) << c.what;
        // The end marker and its NUL survive every case, long values included.
        EXPECT_EQ(got[2784], '%') << c.what;
        EXPECT_EQ(got[2785], '\0') << c.what;
    }
}

TEST(XmlFrontEnds, ReadOnlyTheFirstTopLevelAssessment) {
    Items first = kGgItems, second = kGgItems;
    second[0].second = "NOT-IRF";  // the second ASSESSMENT would fail with 1
    std::string xml = "<?xml version='1.0'?>" + assessment(first) + assessment(second);
    // Only the first ASSESSMENT counts, so the failing second one does not affect the result.
    EXPECT_EQ(from_text(xml).outputs(), kt::group(record_of(first)));
    std::string reversed = assessment(second) + assessment(first);
    // With the order swapped, the failing one is read first and its 1 comes back.
    EXPECT_EQ(from_text(reversed).result, 1);
}

TEST(XmlFrontEnds, EmptyAssessmentGroupsABlankRecord) {
    // An empty element is no refusal: the blank record is grouped as usual.
    Call c = from_text("<ASSESSMENT/>");
    EXPECT_EQ(c.outputs(), kt::group(kt::Record()));
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.rc, 1);
    EXPECT_EQ(c.out, "");
}

// --- Refusals -------------------------------------------------------------

std::string nested(int depth) {
    // ASSESSMENT counts as level 1, so depth - 1 nested x elements make depth levels; nested(257)
    // is one level past the limit.
    std::string xml = "<ASSESSMENT>";
    for (int i = 1; i < depth; ++i) xml += "<x>";
    for (int i = 1; i < depth; ++i) xml += "</x>";
    return xml + "</ASSESSMENT>";
}

std::string with_attributes(int count) {
    std::string xml = "<ASSESSMENT";
    // Attributes a0, a1 and so on, each with an empty value, on a self-closing root.
    for (int i = 0; i < count; ++i) xml += " a" + std::to_string(i) + "=''";
    return xml + "/>";
}

TEST(XmlFrontEnds, TextThatCannotBeReadGives99AndOneLine) {
    // A comment of 1 MiB of dashes keeps the document well formed while pushing it past the size
    // limit.
    const std::string oversized = "<ASSESSMENT><!--" + std::string(1024 * 1024, '-') + "--></ASSESSMENT>";
    const struct {
        const char* what;
        std::string xml;
        const char* line;
    } cases[] = {
        {"empty", "", "Error in : Error document empty.\n"},
        {"only white space", " \n\t", "Error in : Error document empty.\n"},
        {"malformed", "<ASSESSMENT><R40>20200510</R4></ASSESSMENT>", "Error in : Error reading end tag.\n"},
        {"unterminated", "<ASSESSMENT><R40>20200510", "Error in : Error reading Element value.\n"},
        {"no ASSESSMENT", "<?xml version='1.0'?><assessment><R40>20200510</R40></assessment>",
         "Error in : Document has no top-level ASSESSMENT element\n"},
        {"ASSESSMENT only nested", "<ROOT><ASSESSMENT><R40>20200510</R40></ASSESSMENT></ROOT>",
         "Error in : Document has no top-level ASSESSMENT element\n"},
        {"first node named ASSESSMENT is a comment", "<!--ASSESSMENT--><ASSESSMENT/>",
         "Error in : Document has no top-level ASSESSMENT element\n"},
        {"nested 257 deep", nested(257), "Error in : Elements nested more than 256 levels deep\n"},
        {"nested 100000 deep", nested(100000), "Error in : Elements nested more than 256 levels deep\n"},
        {"1001 attributes on one element", with_attributes(1001),
         "Error in : Element with more than 1000 attributes\n"},
        {"larger than 1 MiB", oversized, "Error in : Document larger than 1048576 bytes\n"},
        {"ends inside a UTF-8 character", "<?xml version='1.0'?><ASSESSMENT>x\xF0",
         "Error in : Document ends inside a multi-byte character\n"},
    };
    // Every refusal gives 99, exactly one line naming no file, and leaves the result arguments
    // untouched.
    for (const auto& c : cases) {
        Call call = from_text(c.xml);
        EXPECT_EQ(call.result, 99) << c.what;
        EXPECT_EQ(call.out, c.line) << c.what;
        EXPECT_TRUE(call.untouched()) << c.what;
    }
    // The cast picks the const char* overload, so the null pointer itself reaches the call; it is
    // refused like empty text.
    Call null = from_text(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.result, 99);
    EXPECT_EQ(null.out, "Error in : Error document empty.\n");
    EXPECT_TRUE(null.untouched());
}

TEST(XmlFrontEnds, LimitsAreInclusive) {
    // Exactly 256 levels and exactly 1000 attributes are accepted and group as a blank record.
    EXPECT_EQ(from_text(nested(256)).outputs(), kt::group(kt::Record()));
    EXPECT_EQ(from_text(with_attributes(1000)).outputs(), kt::group(kt::Record()));
    // The root's start tag, 12 characters, is replaced by itself plus an empty comment, so
    // position 16 lies between the comment's <!-- and -->.
    std::string xml = "<ASSESSMENT><!---->" + assessment(kGgItems).substr(12);
    // Dashes fill the comment until the document is exactly 1048576 bytes, and it still groups
    // like the equivalent record.
    xml.insert(16, std::string(1024 * 1024 - xml.size(), '-'));
    ASSERT_EQ(xml.size(), 1024u * 1024u);
    EXPECT_EQ(from_text(xml).outputs(), kt::group(record_of(kGgItems)));
}

// The parser counts the nesting it recurses into and the attributes it
// compares: the limits hold wherever the elements stand, and the count of
// open elements goes down again as each one ends.
TEST(XmlFrontEnds, TheParserCountsNestingAndAttributesAsItReads) {
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // ASSESSMENT is level 1: x fill levels 2..levels-1, and y stands at
    // levels, three times in each of three subtrees.
    const auto subtrees = [&](int levels) {
        // Both the self-closing and the start-and-end form of y stand at the deepest level.
        const std::string subtree = repeat("<x>", levels - 2) + "<y/><y></y><y/>" + repeat("</x>", levels - 2);
        // Three subtrees in a row: if the count of open elements did not fall as each x ends, the
        // second subtree would pass the limit.
        return "<ASSESSMENT>" + repeat(subtree, 3) + "</ASSESSMENT>";
    };
    const auto attributes = [](int count) {
        std::string a;
        for (int i = 0; i < count; ++i) a += " a" + std::to_string(i) + "='1'";
        return a;
    };
    const std::string deep = "Error in : Elements nested more than 256 levels deep\n";
    const std::string many = "Error in : Element with more than 1000 attributes\n";
    const struct {
        const char* what;
        std::string xml;
        std::string line;  // "" for a document that groups
    } cases[] = {
        {"subtrees reaching level 256, one after the other", subtrees(256), ""},
        {"subtrees reaching level 257", subtrees(257), deep},
        {"level 257 below text, comments and CDATA",
         "<ASSESSMENT>" + repeat("t<!--c--><![CDATA[d]]><x>", 255) + "<y/>" + repeat("</x>", 255) + "</ASSESSMENT>",
         deep},
        {"1000 attributes on each of two elements",
         "<ASSESSMENT" + attributes(1000) + "><R40" + attributes(1000) + ">20200510</R40></ASSESSMENT>", ""},
        {"1001 attributes on an item", "<ASSESSMENT><R40" + attributes(1001) + ">20200510</R40></ASSESSMENT>", many},
        {"1001 attributes, the last a repeat", "<ASSESSMENT" + attributes(1000) + " a0='2'/>", many},
    };
    // A case either groups with nothing printed, or is refused with its line and 99.
    for (const auto& c : cases) {
        Call call = from_text(c.xml);
        EXPECT_EQ(call.out, c.line) << c.what;
        EXPECT_EQ(call.result, c.line.empty() ? 1 : 99) << c.what;  // grouped: a blank record's 1
    }
}

// Each document ends inside a UTF-8 character right before an unreadable
// page.  Unpatched, the parser steps over the NUL after the lead byte and
// faults on that page.
TEST(XmlFrontEnds, TextEndingInsideACharacterIsNotReadPastItsEnd) {
    const struct {
        const char* what;
        std::string doc;
        const char* line;
    } cases[] = {
        {"text after a declaration", "<?xml version='1.0'?><ASSESSMENT>x\xF0",
         "Error in : Document ends inside a multi-byte character\n"},
        {"text after a byte-order mark", "\xEF\xBB\xBF<ASSESSMENT><R40>2020\xE2\x82",
         "Error in : Document ends inside a multi-byte character\n"},
        {"an attribute value", "<?xml version='1.0'?><ASSESSMENT a='\xC3",
         "Error in : Document ends inside a multi-byte character\n"},
        {"the declaration's own attribute", "\xEF\xBB\xBF<?xml version='\xF4\x80",
         "Error in : Document ends inside a multi-byte character\n"},
        // Where the parser reads bytes as characters, or reads byte by byte,
        // a lead byte is not a cut character: the parser's own error.
        {"no declaration: bytes are characters", "<ASSESSMENT>x\xF0", "Error in : Error reading Element value.\n"},
        {"a legacy encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><ASSESSMENT>x\xF0",
         "Error in : Error reading Element value.\n"},
        {"CDATA", "<?xml version='1.0'?><ASSESSMENT><![CDATA[\xF0", "Error in : Error reading Element value.\n"},
    };
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages: the first readable, the second made unreadable by mprotect, so a read past the
    // end of a document placed at the boundary faults.
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    for (const auto& c : cases) {
        // The document's terminating NUL is the last readable byte, so the parser must stop at it.
        char* text = pages + page - (c.doc.size() + 1);
        std::memcpy(text, c.doc.c_str(), c.doc.size() + 1);
        // Goes through the const char* overload, so the call reads the document in place at the
        // page boundary.
        Call call = from_text(text);
        EXPECT_EQ(call.result, 99) << c.what;
        EXPECT_EQ(call.out, c.line) << c.what;
        EXPECT_TRUE(call.untouched()) << c.what;
    }
    munmap(pages, 2 * page);
}

// The legacy calls read the bytes as given and keep the parser's words,
// where the kestrava_* calls decode UTF-16 and name the real reason: their
// lines for such documents stay what callers have always seen.
TEST_F(XmlFiles, LegacyCallsKeepTheParsersReadingOfAwkwardDocuments) {
    const std::string doc = assessment(kGgItems, "<?xml version=\"1.0\"?>\n");
    std::string utf16le = "\xFF\xFE";
    // Each ASCII byte followed by a zero is its UTF-16 LE form; the mark goes first.
    for (char ch : doc) utf16le += std::string(1, ch) + '\0';
    const struct {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"UTF-16 LE", utf16le, "Error document empty."},
        {"UTF-16 LE without a byte-order mark", utf16le.substr(2), "Document has no top-level ASSESSMENT element"},
        {"UTF-32 LE", std::string("\xFF\xFE\0\0<\0\0\0", 8), "Error document empty."},
        {"not XML", "IRF-PAI   1", "Error document empty."},
        {"a DOCTYPE with an internal subset", "<!DOCTYPE ASSESSMENT [ <!ENTITY e \"x\"> ]>" + doc.substr(doc.find("<A")),
         "Document has no top-level ASSESSMENT element"},
    };
    for (const auto& c : cases) {
        const std::string path = write("doc.xml", c.bytes);
        // A missing ASSESSMENT is reported as Error in PATH, any other reading failure as Could
        // not load xml file PATH; this selects which form to expect.
        const bool noAssessment = std::string(c.why) == "Document has no top-level ASSESSMENT element";
        Call file = from_file(path.c_str());
        EXPECT_EQ(file.result, 99) << c.what;
        EXPECT_EQ(file.out, noAssessment ? "Error in " + path + ": " + c.why + "\n"
                                         : "Could not load xml file " + path + ". Error=" + c.why + ". Exiting.\n")
            << c.what;
        EXPECT_TRUE(file.untouched()) << c.what;
        Call text = from_text(c.bytes);  // up to its first NUL
        // The text front end has no name to give, so every line begins Error in : with the reason
        // alone.
        EXPECT_EQ(text.out, std::string("Error in : ") + c.why + "\n") << c.what;
        EXPECT_TRUE(text.untouched()) << c.what;
    }
}

TEST_F(XmlFiles, FilesThatCannotBeLoadedGive99AndOneLine) {
    const std::string missing = dir_ + "/missing.xml";
    const std::string fifo = dir_ + "/pipe.xml";
    // A fifo is refused like the directory, as not a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 1 MiB of blanks plus the root's tags goes just past the limit.
    const std::string big = write("big.xml", "<ASSESSMENT>" + std::string(1024 * 1024, ' ') + "</ASSESSMENT>");
    const std::string huge = write("huge.xml", "");
    ASSERT_EQ(truncate(huge.c_str(), 3LL << 30), 0);  // sparse: 3 GiB that take no room
    // Each case is one reason a file is not loaded; all come out in the Could not load xml file
    // form.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "Failed to open file"},
        {dir_, "Not a regular file"},
        {fifo, "Not a regular file"},
        {write("empty.xml", ""), "Error document empty."},
        {write("malformed.xml", "<ASSESSMENT><R40>1</R41></ASSESSMENT>"), "Error reading end tag."},
        {write("deep.xml", nested(300)), "Elements nested more than 256 levels deep"},
        {big, "Document larger than 1048576 bytes"},
        {huge, "Document larger than 1048576 bytes"},
        {write("utf8.xml", "\xEF\xBB\xBF<ASSESSMENT>\xE2\x82"), "Document ends inside a multi-byte character"},
    };
    for (const auto& c : cases) {
        Call call = from_file(c.path.c_str());
        EXPECT_EQ(call.result, 99) << c.path;
        // The path is printed as given, so the expected line is built from it.
        EXPECT_EQ(call.out, "Could not load xml file " + c.path + ". Error=" + c.error + ". Exiting.\n");
        EXPECT_TRUE(call.untouched()) << c.path;
    }
    // A null path is refused with an empty name and its own reason.
    Call null = from_file(nullptr);
    EXPECT_EQ(null.result, 99);
    EXPECT_EQ(null.out, "Could not load xml file . Error=No file path given. Exiting.\n");
    EXPECT_TRUE(null.untouched());

    // A loaded file without ASSESSMENT is reported under the document's name.
    const std::string other = write("other.xml", "<OTHER/>");
    Call none = from_file(other.c_str());
    EXPECT_EQ(none.result, 99);
    EXPECT_EQ(none.out, "Error in " + other + ": Document has no top-level ASSESSMENT element\n");
    EXPECT_TRUE(none.untouched());
}

}  // namespace
