// The character encoding of a text, told from its first bytes, and UTF-16
// decoded into UTF-8.  Nothing here knows XML or records: it is the one rule
// for every reader of text the library is given.
#ifndef KESTRAVA_TEXT_ENCODING_H
#define KESTRAVA_TEXT_ENCODING_H

#include <cstddef>
#include <string>

namespace kestrava {

enum class TextEncoding {
    kUtf8,  // no byte-order mark or zero-byte pattern of another encoding: UTF-8 or any 8-bit text
    kUtf16Le,
    kUtf16Be,
    kUtf32Le,
    kUtf32Be,
};

struct SniffedEncoding {
    TextEncoding encoding = TextEncoding::kUtf8;
    // Bytes of the byte-order mark the text starts with (UTF-8 3, UTF-16 2,
    // UTF-32 4), 0 without one.
    std::size_t markLength = 0;
};

// The encoding of text[0..size-1], from its first four bytes at most:
// - a byte-order mark: UTF-32 LE FF FE 00 00, UTF-32 BE 00 00 FE FF, UTF-8
//   EF BB BF, UTF-16 LE FF FE, UTF-16 BE FE FF (UTF-32 LE's mark begins with
//   UTF-16 LE's, so UTF-32 is tried first);
// - without one, "<" with zero bytes, as every document in those encodings
//   starts: UTF-32 LE "<\0\0\0", UTF-32 BE "\0\0\0<", UTF-16 LE "<\0",
//   UTF-16 BE "\0<".
SniffedEncoding sniff_text_encoding(const unsigned char* text, std::size_t size);

// Whether more bytes after text[0..size-1] could change what
// sniff_text_encoding says: the text is shorter than a pattern it starts
// like.  A reader of a stream waits for them before it decides.
bool encoding_may_change(const unsigned char* text, std::size_t size);

// Bytes per code unit of the encoding: 1, 2 or 4.
std::size_t code_unit_size(TextEncoding encoding);

// Why UTF-16 did not decode, and where.
struct Utf16Fault {
    enum Kind {
        kNone,
        kOddLength,          // the text ends inside a code unit
        kUnpairedSurrogate,  // a high surrogate without its low one, or a low one alone
    } kind = kNone;
    std::size_t offset = 0;  // byte offset of the unpaired surrogate in text
};

// Appends text[start..size-1], UTF-16 in the given byte order, to utf8 as
// UTF-8.  A NUL character (a zero code unit) ends the text there, as a NUL
// byte ends a C string: nothing after it is read.  Stops at the first fault.
Utf16Fault utf16_to_utf8(const unsigned char* text, std::size_t start, std::size_t size, bool littleEndian,
                         std::string& utf8);

}  // namespace kestrava

#endif
