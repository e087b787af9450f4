/*
 * Tells a text's encoding from its first bytes and turns UTF-16 into UTF-8. sniff_text_encoding
 * tries the byte patterns in table order and takes the first match; if none matches, bare_utf16
 * looks for two ASCII characters with zero bytes. encoding_may_change says whether the bytes seen
 * so far are too few to decide yet. utf16_to_utf8 joins surrogate pairs into code points and
 * writes them out through append_utf8.
 */
#include "text_encoding.h"

#include <cstring>

namespace kestrava {
namespace {

bool starts_with(const unsigned char* text, std::size_t size, const char* prefix, std::size_t length) {
    return size >= length && std::memcmp(text, prefix, length) == 0;
}

// The code point's bits are split over 1 to 4 bytes; for example, 0xE9 becomes 0xC3 (0xC0 | 0xE9
// >> 6) and then 0xA9 (0x80 | 0x29).
void append_utf8(unsigned long c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high_surrogate(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

struct Pattern {
    const char* bytes;
    std::size_t length;
    TextEncoding encoding;
    // When mark is true, the matched bytes are a byte-order mark and their length becomes
    // markLength. When false, they are the start of the document ("<"), so they stay part of the
    // text.
    bool mark;
};
// Longest first where one pattern begins another.
const Pattern patterns[] = {
    {"\xFF\xFE\0\0", 4, TextEncoding::kUtf32Le, true}, {"\0\0\xFE\xFF", 4, TextEncoding::kUtf32Be, true},
    {"<\0\0\0", 4, TextEncoding::kUtf32Le, false},     {"\0\0\0<", 4, TextEncoding::kUtf32Be, false},
    {"\xEF\xBB\xBF", 3, TextEncoding::kUtf8, true},    {"\xFF\xFE", 2, TextEncoding::kUtf16Le, true},
    {"\xFE\xFF", 2, TextEncoding::kUtf16Be, true},     {"<\0", 2, TextEncoding::kUtf16Le, false},
    {"\0<", 2, TextEncoding::kUtf16Be, false},
};

// A character of plain ASCII text: what the first two characters of a
// records file or a document are (tab, line ends and printable ASCII).
bool plain_ascii(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E); }

// UTF-16 without a byte-order mark that does not start with "<": two ASCII
// characters, each with its zero byte (a records file saved as "Unicode"
// by a Windows program).  No record holds a zero byte.
TextEncoding bare_utf16(const unsigned char* text, std::size_t size) {
    // Fewer than four bytes cannot hold two characters with their zero bytes.
    if (size < 4) return TextEncoding::kUtf8;
    if (text[1] == 0 && text[3] == 0 && plain_ascii(text[0]) && plain_ascii(text[2])) return TextEncoding::kUtf16Le;
    if (text[0] == 0 && text[2] == 0 && plain_ascii(text[1]) && plain_ascii(text[3])) return TextEncoding::kUtf16Be;
    return TextEncoding::kUtf8;
}

}  // namespace

SniffedEncoding sniff_text_encoding(const unsigned char* text, std::size_t size) {
    SniffedEncoding sniffed;
    if (!text) return sniffed;
    for (const Pattern& p : patterns) {
        if (starts_with(text, size, p.bytes, p.length)) {
            sniffed.encoding = p.encoding;
            sniffed.markLength = p.mark ? p.length : 0;
            return sniffed;
        }
    }
    sniffed.encoding = bare_utf16(text, size);
    return sniffed;
}

bool encoding_may_change(const unsigned char* text, std::size_t size) {
    // A size of 0 is a prefix of every pattern, so an empty text always reports that it may
    // change.
    for (const Pattern& p : patterns)
        if (size < p.length && (size == 0 || std::memcmp(text, p.bytes, size) == 0)) return true;
    // Too short yet to tell two ASCII characters with their zero bytes.
    if (size < 4) {
        // For example, a lone "<" (size 1) may still become UTF-16 LE, and a lone zero byte may
        // still become UTF-16 BE.
        const bool le = (size < 2 || text[1] == 0) && plain_ascii(text[0]) && (size < 3 || plain_ascii(text[2]));
        const bool be = text[0] == 0 && (size < 2 || plain_ascii(text[1])) && (size < 3 || text[2] == 0);
        if (le || be) return true;
    }
    return false;
}

std::size_t code_unit_size(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::kUtf16Le:
        case TextEncoding::kUtf16Be: return 2;
        case TextEncoding::kUtf32Le:
        case TextEncoding::kUtf32Be: return 4;
        case TextEncoding::kUtf8: break;
    }
    return 1;
}

Utf16Fault utf16_to_utf8(const unsigned char* text, std::size_t start, std::size_t size, bool littleEndian,
                         std::string& utf8) {
    auto unit = [&](std::size_t at) -> unsigned {
        // For example, the bytes 3C 00 give 0x003C when little-endian and 0x3C00 when big-endian.
        return littleEndian ? text[at] | text[at + 1] << 8 : text[at] << 8 | text[at + 1];
    };
    Utf16Fault fault;
    std::size_t i = start;
    for (; i + 1 < size; i += 2) {
        unsigned long c = unit(i);
        // A zero unit ends decoding with no fault, and nothing after it is read.
        if (c == 0) return fault;
        // The check i + 3 < size makes sure the low unit is whole. For example, D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (is_high_surrogate(c) && i + 3 < size && is_low_surrogate(unit(i + 2))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            fault.kind = Utf16Fault::kUnpairedSurrogate;
            fault.offset = i;
            return fault;
        }
        append_utf8(c, utf8);
    }
    // The loop ends with one byte left only when the byte count from start is odd.
    if (i < size) fault.kind = Utf16Fault::kOddLength;
    return fault;
}

}  // namespace kestrava
