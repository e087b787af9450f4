// The input rules of the kestrava_* XML calls, through libKestrava.so as a
// caller sees them: a document in UTF-16 groups as the same document in
// UTF-8, and text that cannot be read gets its real reason.  Every document
// goes through kestrava_group_xml (bytes and length), kestrava_group_xml_file
// and kestrava_explain_xml alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kestrava.h"

namespace {

// A Section GG stay that groups (result 0), with a declaration that names
// the encoding, and characters beyond ASCII (one outside the BMP) in places
// grouping skips.
std::string assessment(const std::string& encoding, const std::string& lineEnd = "\n") {
    const char* items[][2] = {
        {"ASMT_SYS_CD", "IRF-PAI"}, {"TRANS_TYPE_CD", "1"}, {"R6", "19491215"}, {"R12", "20200101"},
        {"R21A", "0001.2"},         {"R24A", "Z99.2^^^"},   {"R40", "20200510"},  {"GG0130A1", "04"},
        {"GG0170I1", "02"},         {"H0350", "1"}};
    // The declaration carries whatever encoding is passed, even when the bytes are later
    // converted; the comment holds a four-byte UTF-8 character, which UTF-16 writes as a surrogate
    // pair.
    std::string doc = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + lineEnd +
                      "<!-- caf\xC3\xA9 \xF0\x9F\x98\x80 -->" + lineEnd + "<ASSESSMENT>" + lineEnd;
    for (const auto& item : items)
        doc += std::string("  <") + item[0] + ">" + item[1] + "</" + item[0] + ">" + lineEnd;
    // lineEnd ends every line, the last included, so the CR LF variant changes each line end.
    return doc + "  <NOTE>\xC3\xA9t\xC3\xA9</NOTE>" + lineEnd + "</ASSESSMENT>" + lineEnd;
}

// The code points of UTF-8 text (valid UTF-8 only).
std::vector<unsigned long> code_points(const std::string& utf8) {
    std::vector<unsigned long> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char b = utf8[i];
        // The lead byte alone sets the length (below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four); continuation bytes are not checked, hence valid UTF-8 only.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Example: lead 0xC3 gives n=2 and mask 0x1F, so 0x03; the next byte 0xA9 adds 0x29,
        // giving 0x03<<6|0x29 = 0xE9.
        unsigned long c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

void put(std::string& out, unsigned long unit, int bytes, bool little) {
    for (int k = 0; k < bytes; ++k) {
        // Writes the low `bytes` bytes of unit, low end first when little; 0xFEFF over two bytes
        // gives FF FE little or FE FF big.
        const int shift = 8 * (little ? k : bytes - 1 - k);
        out += static_cast<char>(unit >> shift & 0xFF);
    }
}

std::string utf16(const std::string& utf8, bool little, bool mark) {
    std::string out;
    if (mark) put(out, 0xFEFF, 2, little);
    for (unsigned long c : code_points(utf8)) {
        if (c < 0x10000) {
            put(out, c, 2, little);
        } else {
            // Example: 0x1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its
            // low ten bits 0x200 give 0xDE00.
            put(out, 0xD800 + ((c - 0x10000) >> 10), 2, little);
            put(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, little);
        }
    }
    return out;
}

std::string utf32(const std::string& utf8, bool little, bool mark) {
    std::string out;
    if (mark) put(out, 0xFEFF, 4, little);
    // Every code point is one four-byte unit, with no surrogates.
    for (unsigned long c : code_points(utf8)) put(out, c, 4, little);
    return out;
}

// With no '\n', find returns npos and the whole text is kept.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every field of a result, for comparing two (their padding is not theirs).
std::string fields(const kestrava_result& r) {
    char text[1024];
    // The text is cut at 1023 characters; comparing these strings skips padding bytes, which the
    // test fills differently in each result.
    std::snprintf(text, sizeof text, "%d|%s|%d|%s|%d|%d|%s|%s|%s|%u|%s", r.result, r.cmg_code, r.return_code,
                  r.motor_score, r.cog_score, r.age, r.rule_version, r.grouper_release, r.ric, r.flags, r.message);
    return text;
}

class XmlInputRules : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place; the ASSERT ends the test if no directory was made.
        char tmpl[] = "/tmp/kestrava-xml-rules-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const std::string& content) {
        // files_ counts up, so each write gets its own path: doc0.xml, doc1.xml and so on.
        const std::string path = dir_ + "/doc" + std::to_string(files_++) + ".xml";
        // Binary mode keeps NULs and CR LF as given; the temporary stream closes at the end of the
        // statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir_;
    int files_ = 0;
};

struct Case {
    const char* what;
    std::string bytes;
    int result;
    // Empty for cases expecting 0; for 99 it must equal the text call's message exactly.
    std::string message;  // for 99
};

TEST_F(XmlInputRules, EveryXmlCallReadsAwkwardDocumentsAlike) {
    // doc is plain UTF-8, declaresUtf16 names UTF-16 in its declaration and is then converted, and
    // crlf is the same with CR LF line ends, so each encoding case decodes to the same elements.
    const std::string doc = assessment("UTF-8");
    const std::string declaresUtf16 = assessment("UTF-16");
    const std::string crlf = assessment("UTF-16", "\r\n");
    const std::string utf32Reason =
        "the document is UTF-32, which is not supported: convert it to UTF-8 (iconv -f UTF-32 -t UTF-8)";
    const std::string notXml = "the input is not XML: it does not start with \"<\"";
    const std::string subsetReason =
        "the document has a DOCTYPE with an internal subset (\"[...]\"), which is not supported: remove the DOCTYPE";
    // body starts at <ASSESSMENT>, dropping the declaration and comment, so the DOCTYPE cases can
    // put their DOCTYPE first.
    const std::string body = doc.substr(doc.find("<ASSESSMENT>"));
    // UTF-16 LE of the document with a high surrogate but no low one in the
    // comment: U+1F600's first unit stands alone.
    std::string unpaired = utf16(declaresUtf16, true, true);
    // utf16 writes U+1F600 as 0xD83D then 0xDE00, so little end first the low unit shows up as the
    // bytes 00 DE.
    const std::size_t low = unpaired.find(std::string("\x00\xDE", 2));
    ASSERT_NE(low, std::string::npos);
    // The low unit becomes 'a' (61 00), leaving the high unit 0xD83D followed by an ordinary
    // character; the expected offset low - 2 is where that high unit starts.
    unpaired.replace(low, 2, std::string("a\0", 2));
    const Case cases[] = {
        {"UTF-8", doc, 0, ""},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + doc, 0, ""},
        {"UTF-16 LE with a byte-order mark", utf16(declaresUtf16, true, true), 0, ""},
        {"UTF-16 BE with a byte-order mark", utf16(declaresUtf16, false, true), 0, ""},
        {"UTF-16 LE without one", utf16(declaresUtf16, true, false), 0, ""},
        {"UTF-16 BE without one", utf16(declaresUtf16, false, false), 0, ""},
        {"UTF-16 LE with CR LF line ends", utf16(crlf, true, true), 0, ""},
        {"UTF-16 ending at a NUL character", utf16(declaresUtf16 + std::string(1, '\0') + "<", true, true), 0, ""},
        {"NUL inside UTF-8 text: the text ends there", doc + std::string(1, '\0') + "<garbage", 0, ""},
        {"UTF-32 LE with a byte-order mark", utf32(doc, true, true), 99, utf32Reason},
        {"UTF-32 BE with a byte-order mark", utf32(doc, false, true), 99, utf32Reason},
        {"UTF-32 LE without one", utf32(doc, true, false), 99, utf32Reason},
        {"UTF-32 BE without one", utf32(doc, false, false), 99, utf32Reason},
        {"UTF-16 of an odd number of bytes", utf16(declaresUtf16, true, true) + "<", 99,
         "the UTF-16 document ends inside a character (an odd number of bytes)"},
        {"UTF-16 with an unpaired surrogate", unpaired, 99,
         "the UTF-16 document holds an unpaired surrogate at byte " + std::to_string(low - 2)},
        {"a fixed-width record", "IRF-PAI   1" + std::string(1604, ' '), 99, notXml},
        {"text after white space and a byte-order mark", "\xEF\xBB\xBF \r\n\thello <ASSESSMENT/>", 99, notXml},
        {"UTF-16 text that is not XML", utf16("hello", true, true), 99, notXml},
        {"a DOCTYPE with an internal subset",
         "<!DOCTYPE ASSESSMENT [ <!ENTITY e \"x\"> <!ELEMENT R40 (#PCDATA)> ]>\n" + body, 99, subsetReason},
        {"a DOCTYPE with an internal subset, then a parse error",
         "<!DOCTYPE ASSESSMENT [ <!ELEMENT R40 (#PCDATA)> <R40 ]>\n" + body, 99, subsetReason},
        {"a DOCTYPE with an empty internal subset", "<!DOCTYPE ASSESSMENT [ ]>\n" + body, 0, ""},
        // Where the parser's description is the real reason, it stays.
        {"empty", "", 99, "Error document empty."},
        {"only white space", " \r\n\t", 99, "Error document empty."},
        {"an unclosed element", "<ASSESSMENT><R40>20200510</R40>", 99, "Error reading Element value."},
        {"no ASSESSMENT", "<OTHER/>", 99, "Document has no top-level ASSESSMENT element"},
        {"ends inside a UTF-8 character", "\xEF\xBB\xBF<ASSESSMENT><R40>2020\xE2\x82", 99,
         "Document ends inside a multi-byte character"},
    };

    // The plain UTF-8 document's result; every case expecting 0 must match it field for field.
    kestrava_result want;
    ASSERT_EQ(kestrava_group_xml(doc.data(), doc.size(), &want), 0) << want.message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrava_result fromText, fromFile;
        // Different fill bytes for the two results, so a field either call leaves unset makes
        // fields() differ.
        std::memset(&fromText, 0xA5, sizeof fromText);
        std::memset(&fromFile, 0x5A, sizeof fromFile);
        // Exactly the bytes, with nothing readable after them.
        std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(kestrava_group_xml(exact.data(), exact.size(), &fromText), c.result);
        EXPECT_EQ(kestrava_group_xml_file(write(c.bytes).c_str(), &fromFile), c.result);
        EXPECT_EQ(std::string(fromText.message), c.message);
        // Holds for 99 cases too: the file call must give the same message and fields as the byte
        // call.
        EXPECT_EQ(fields(fromFile), fields(fromText)) << "text and file calls differ";
        if (c.result == 0) {
            EXPECT_EQ(fields(fromText), fields(want)) << "not the UTF-8 document's result";
        }

        // The 64 KiB buffer holds the explanation; only its first line is compared.
        std::vector<char> explained(1 << 16);
        kestrava_explain_xml(exact.data(), exact.size(), explained.data(), explained.size());
        // A 99 explanation must repeat the call's message after the fixed prefix.
        EXPECT_EQ(first_line(explained.data()),
                  c.result == 0 ? "Result 0: grouped" : "Result 99: XML document could not be read: " + c.message);
    }
}

// The size limit counts the bytes as given: a UTF-16 document of more than
// 1 MiB is refused although it would decode to less, and a length beyond the
// limit is refused whatever the text holds after a NUL.
TEST_F(XmlInputRules, TheSizeLimitCountsTheBytesAsGiven) {
    const std::string doc = assessment("UTF-16");
    // Half the limit in dashes: UTF-16 roughly doubles the bytes, so the encoded document passes
    // the limit while its ASCII text stays under it.
    const std::string padding = "<!--" + std::string(KESTRAVA_XML_MAX_BYTES / 2, '-') + "-->";
    const std::string big = utf16(doc + padding, true, true);
    ASSERT_GT(big.size(), static_cast<std::size_t>(KESTRAVA_XML_MAX_BYTES));
    // Example with a 1048576-byte limit: 524288 dashes encode to over 1048576 bytes, yet half the
    // encoded size stays below the limit.
    ASSERT_LT(big.size() / 2, static_cast<std::size_t>(KESTRAVA_XML_MAX_BYTES));
    kestrava_result r;
    EXPECT_EQ(kestrava_group_xml(big.data(), big.size(), &r), 99);
    EXPECT_STREQ(r.message, "Document larger than 1048576 bytes");
    EXPECT_EQ(kestrava_group_xml_file(write(big).c_str(), &r), 99);
    EXPECT_STREQ(r.message, "Document larger than 1048576 bytes");

    const std::string fits = utf16(doc, true, true);
    // NULs pad the UTF-16 document to exactly the limit; the text ends at the first NUL, so this
    // groups.
    std::string limit = fits + std::string(KESTRAVA_XML_MAX_BYTES - fits.size(), '\0');
    EXPECT_EQ(kestrava_group_xml(limit.data(), limit.size(), &r), 0) << r.message;
    // One more NUL puts the length a byte past the limit, and it is refused although only NULs
    // were added.
    limit += '\0';
    EXPECT_EQ(kestrava_group_xml(limit.data(), limit.size(), &r), 99);
    EXPECT_STREQ(r.message, "Document larger than 1048576 bytes");
}

}  // namespace
