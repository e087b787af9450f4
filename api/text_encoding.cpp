#include "text_encoding.h"

#include <cstring>

namespace kestrava {
namespace {

// Whether p[0..n-1] starts like sign[0..size-1] but is too short to tell.
bool cut_short(const unsigned char* p, std::size_t n, const char* sign, std::size_t size) {
    return n < size && std::memcmp(p, sign, n) == 0;
}

}  // namespace

EncodingGuess text_encoding(const unsigned char* p, std::size_t n, bool final) {
    // Longest signs first: FF FE 00 00 is UTF-32's mark, not UTF-16's and a NUL.
    struct Sign {
        const char* bytes;
        std::size_t size;
        TextEncoding encoding;
        std::size_t markLength;
    };
    static const Sign signs[] = {
        {"\x00\x00\xFE\xFF", 4, TextEncoding::Utf32Be, 4}, {"\xFF\xFE\x00\x00", 4, TextEncoding::Utf32Le, 4},
        {"\x00\x00\x00<", 4, TextEncoding::Utf32Be, 0},    {"<\x00\x00\x00", 4, TextEncoding::Utf32Le, 0},
        {"\xEF\xBB\xBF", 3, TextEncoding::Utf8, 3},        {"\xFE\xFF", 2, TextEncoding::Utf16Be, 2},
        {"\xFF\xFE", 2, TextEncoding::Utf16Le, 2},         {"\x00<", 2, TextEncoding::Utf16Be, 0},
        {"<\x00", 2, TextEncoding::Utf16Le, 0},
    };
    for (const Sign& s : signs) {
        if (n >= s.size && std::memcmp(p, s.bytes, s.size) == 0) return {s.encoding, s.markLength};
        // A longer sign may still come.
        if (!final && cut_short(p, n, s.bytes, s.size)) return {TextEncoding::Unknown, 0};
    }
    return {TextEncoding::Utf8, 0};
}

std::size_t unit_size(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: return 2;
        case TextEncoding::Utf32Le:
        case TextEncoding::Utf32Be: return 4;
        default: return 1;
    }
}

}  // namespace kestrava
