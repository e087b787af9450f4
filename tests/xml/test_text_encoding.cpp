// The one rule that tells a text's encoding from its first bytes, and the
// UTF-16 decoder: where each pattern wins over another, and where decoding
// stops and why.
#include <gtest/gtest.h>

#include <string>

#include "text_encoding.h"

namespace {

using kestrava::SniffedEncoding;
using kestrava::TextEncoding;
using kestrava::Utf16Fault;

SniffedEncoding sniff(const std::string& bytes) {
    return kestrava::sniff_text_encoding(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(TextEncoding, TellsTheEncodingFromTheFirstBytes) {
    const struct {
        std::string bytes;
        TextEncoding encoding;
        std::size_t markLength;
    } cases[] = {
        {"", TextEncoding::kUtf8, 0},
        {"<ASSESSMENT/>", TextEncoding::kUtf8, 0},
        {"IRF-PAI", TextEncoding::kUtf8, 0},
        {"\xEF\xBB\xBF<", TextEncoding::kUtf8, 3},
        {"\xEF\xBB", TextEncoding::kUtf8, 0},  // a mark cut short is no mark
        {"\xFF\xFE<\0", TextEncoding::kUtf16Le, 2},
        {"\xFF\xFE", TextEncoding::kUtf16Le, 2},
        {"\xFE\xFF\0<", TextEncoding::kUtf16Be, 2},
        {std::string("<\0A\0", 4), TextEncoding::kUtf16Le, 0},
        {std::string("\0<\0A", 4), TextEncoding::kUtf16Be, 0},
        {std::string("<\0\0", 3), TextEncoding::kUtf16Le, 0},  // too short for UTF-32
        {std::string("\xFF\xFE\0\0", 4), TextEncoding::kUtf32Le, 4},  // not UTF-16 LE with a NUL first
        {std::string("\0\0\xFE\xFF", 4), TextEncoding::kUtf32Be, 4},
        {std::string("<\0\0\0", 4), TextEncoding::kUtf32Le, 0},
        {std::string("\0\0\0<", 4), TextEncoding::kUtf32Be, 0},
        // Without a mark: "<" with its zero byte, or two ASCII characters with theirs.
        {std::string(" \0<\0", 4), TextEncoding::kUtf16Le, 0},
        {std::string("I\0R\0F\0", 6), TextEncoding::kUtf16Le, 0},
        {std::string("\0I\0R", 4), TextEncoding::kUtf16Be, 0},
        {std::string("\r\0\n\0", 4), TextEncoding::kUtf16Le, 0},
        {std::string("I\0R", 3), TextEncoding::kUtf8, 0},            // too short to tell
        {std::string("A\0\x01\0", 4), TextEncoding::kUtf8, 0},      // a control character is no text
        {std::string("AB\0\0", 4), TextEncoding::kUtf8, 0},
        {std::string("\0A", 2), TextEncoding::kUtf8, 0},
    };
    for (const auto& c : cases) {
        const SniffedEncoding s = sniff(c.bytes);
        EXPECT_EQ(static_cast<int>(s.encoding), static_cast<int>(c.encoding)) << testing::PrintToString(c.bytes);
        EXPECT_EQ(s.markLength, c.markLength) << testing::PrintToString(c.bytes);
    }
}

TEST(TextEncoding, DecodesUtf16ToItsEndOrItsFirstFault) {
    const struct {
        const char* what;
        std::string bytes;  // UTF-16 LE after a two-byte mark
        std::string utf8;   // what is appended
        Utf16Fault::Kind fault;
        std::size_t offset;
    } cases[] = {
        {"ASCII, two-, three- and four-byte characters", std::string("\xFF\xFE" "A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 12),
         "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", Utf16Fault::kNone, 0},
        {"a NUL character ends the text", std::string("\xFF\xFE" "A\0\0\0B\0\x00\xD8", 10), "A", Utf16Fault::kNone, 0},
        {"a zero byte alone does not", std::string("\xFF\xFE" "\0\x01" "A\0", 6), "\xC4\x80" "A", Utf16Fault::kNone, 0},
        {"an odd byte at the end", std::string("\xFF\xFE" "A\0B", 5), "A", Utf16Fault::kOddLength, 0},
        {"a high surrogate at the end", std::string("\xFF\xFE" "A\0\x3D\xD8", 6), "A", Utf16Fault::kUnpairedSurrogate, 4},
        {"a high surrogate before another character", std::string("\xFF\xFE\x3D\xD8" "A\0", 6), "",
         Utf16Fault::kUnpairedSurrogate, 2},
        {"a low surrogate alone", std::string("\xFF\xFE" "A\0B\0\x00\xDE", 8), "AB", Utf16Fault::kUnpairedSurrogate, 6},
    };
    for (const auto& c : cases) {
        std::string utf8 = "kept:";
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        const Utf16Fault fault = kestrava::utf16_to_utf8(bytes, 2, c.bytes.size(), true, utf8);
        EXPECT_EQ(utf8, "kept:" + c.utf8) << c.what;
        EXPECT_EQ(fault.kind, c.fault) << c.what;
        EXPECT_EQ(fault.offset, c.fault == Utf16Fault::kUnpairedSurrogate ? c.offset : 0) << c.what;

        // The same text big-endian decodes alike.
        std::string swapped = c.bytes;
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        std::string fromBe = "kept:";
        const Utf16Fault beFault = kestrava::utf16_to_utf8(reinterpret_cast<const unsigned char*>(swapped.data()), 2,
                                                           swapped.size(), false, fromBe);
        EXPECT_EQ(fromBe, utf8) << c.what;
        EXPECT_EQ(beFault.kind, fault.kind) << c.what;
    }
}

}  // namespace
