// The character encoding an input's first bytes show: a byte-order mark, or
// for UTF-16 and UTF-32 without one, a "<" beside zero bytes.  The input
// reader uses it to refuse text it cannot split into records; content
// detection, to tell XML in any of them.
#ifndef KESTRAVA_API_TEXT_ENCODING_H
#define KESTRAVA_API_TEXT_ENCODING_H

#include <cstddef>

namespace kestrava {

enum class TextEncoding { Unknown, Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

struct EncodingGuess {
    TextEncoding encoding;  // Unknown: more bytes are needed to tell
    std::size_t markLength; // bytes of the byte-order mark, 0 when none
};

// The encoding of the text that starts with p[0..n-1].  final: no more bytes
// come, so the answer is never Unknown.  Anything without the signs above is
// UTF-8 (ASCII and fixed-width records included).
EncodingGuess text_encoding(const unsigned char* p, std::size_t n, bool final);

// Bytes per code unit: 1, 2 or 4.
std::size_t unit_size(TextEncoding encoding);

}  // namespace kestrava

#endif
