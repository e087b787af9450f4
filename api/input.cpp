// The input rules every surface shares (include/kestrava.h, "Reading
// inputs"): telling XML from records, and splitting bytes into records.
// Nothing here reads a file or allocates: the caller brings the bytes, and
// the records handed out are views into them.
#include <cstring>

#include "explain.h"
#include "kestrava.h"
#include "text_encoding.h"

#if defined(_WIN32)
#  define KESTRAVA_EXPORT  // exports are fixed by the module-definition file
#else
#  define KESTRAVA_EXPORT __attribute__((visibility("default")))
#endif

// The 32-bit Windows DLL exports the three legacy calls only.
#ifdef KESTRAVA_HAS_RESULT_API

namespace kestrava {
namespace {

static_assert(sizeof(void*) != 8 || sizeof(kestrava_reader) == 136, "kestrava_reader keeps its size");

constexpr std::size_t kWidth = KESTRAVA_RECORD_WIDTH;

bool is_space(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first code unit past white space, read in the guessed encoding; -1
// when the bytes end first.
long first_character(const unsigned char* p, std::size_t n, SniffedEncoding guess) {
    const std::size_t unit = code_unit_size(guess.encoding);
    for (std::size_t i = guess.markLength; i + unit <= n; i += unit) {
        unsigned long c = 0;
        switch (guess.encoding) {
            case TextEncoding::kUtf16Le: c = p[i] | p[i + 1] << 8; break;
            case TextEncoding::kUtf16Be: c = p[i] << 8 | p[i + 1]; break;
            case TextEncoding::kUtf32Le: c = p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<unsigned long>(p[i + 3]) << 24; break;
            case TextEncoding::kUtf32Be: c = static_cast<unsigned long>(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]; break;
            default: c = p[i];
        }
        if (!is_space(c)) return static_cast<long>(c);
    }
    return -1;
}

int detect_content(const unsigned char* p, std::size_t n, bool final) {
    if (!final && encoding_may_change(p, n)) return KESTRAVA_CONTENT_UNKNOWN;
    const SniffedEncoding guess = sniff_text_encoding(p, n);
    const long first = first_character(p, n, guess);
    if (first < 0 && !final) return KESTRAVA_CONTENT_UNKNOWN;
    const bool xml = first == '<';
    switch (code_unit_size(guess.encoding)) {
        case 2: return xml ? KESTRAVA_CONTENT_UTF16_XML : KESTRAVA_CONTENT_UTF16_TEXT;
        case 4: return xml ? KESTRAVA_CONTENT_UTF32_XML : KESTRAVA_CONTENT_UTF32_TEXT;
        default: return xml ? KESTRAVA_CONTENT_XML : KESTRAVA_CONTENT_RECORDS;
    }
}

const char kUtf16Refusal[] = "UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)";
const char kUtf32Refusal[] = "UTF-32 text holds no fixed-width records; convert it first (iconv -f UTF-32 -t UTF-8)";

// Where a reader is in its input.
enum Phase {
    kStart = 0,      // nothing looked at yet (all-zero reader)
    kLineEnds,       // encoding and byte-order mark done; line ends not decided
    kRecords,        // splitting lines
    kRefused,
};

bool blank(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\t') return false;
    return true;
}

// Splits one call's bytes.  The reader's fields carry what must survive
// between calls; the rest lives here.
class Splitter {
public:
    Splitter(kestrava_reader& r, const char* bytes, std::size_t length, bool final, kestrava_record_view* out,
             std::size_t capacity)
        : r_(r), p_(bytes), end_(bytes + length), final_(final), out_(out), capacity_(capacity) {}

    // Returns the bytes consumed.
    std::size_t run(std::size_t& count) {
        const char* const begin = p_;
        if (r_.phase_ == kStart && !start()) return finish(begin, count);
        if (r_.phase_ == kLineEnds && !decide_line_ends()) return finish(begin, count);
        if (r_.phase_ == kRecords) split();
        return finish(begin, count);
    }

private:
    std::size_t finish(const char* begin, std::size_t& count) {
        count = n_;
        return static_cast<std::size_t>(p_ - begin);
    }

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    // The encoding, and a UTF-8 byte-order mark before line 1.
    bool start() {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p_);
        if (!final_ && encoding_may_change(bytes, left())) return false;
        const SniffedEncoding guess = sniff_text_encoding(bytes, left());
        if (code_unit_size(guess.encoding) > 1) {
            r_.phase_ = kRefused;
            r_.refusal = code_unit_size(guess.encoding) == 2 ? kUtf16Refusal : kUtf32Refusal;
            return false;
        }
        if (guess.markLength) {
            // Written by Windows programs ahead of the text; not part of record 1.
            r_.byte_order_mark = 1;
            p_ += guess.markLength;
        }
        r_.phase_ = kLineEnds;
        return true;
    }

    // A first line longer than a record with a CR alone in it: the lines end
    // in CR alone (old Macintosh text).  A record holds no CR.
    bool decide_line_ends() {
        const std::size_t n = left();
        const char* nl = static_cast<const char*>(std::memchr(p_, '\n', n));
        const std::size_t first = nl ? static_cast<std::size_t>(nl - p_) : n;
        // Up to kWidth + 2 bytes tell: a CR at kWidth with the byte after it.
        if (!nl && n < kWidth + 2 && !final_) return false;
        if (first > kWidth) {
            const std::size_t look = first < kWidth + 1 ? first : kWidth + 1;
            for (std::size_t i = 0; i < look; ++i)
                if (p_[i] == '\r' && (i + 1 >= n || p_[i + 1] != '\n')) {
                    r_.cr_line_ends = 1;
                    break;
                }
        }
        r_.phase_ = kRecords;
        return true;
    }

    const char* find_line_end(const char* from) const {
        if (!r_.cr_line_ends) return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end_ - from)));
        for (; from < end_; ++from)
            if (*from == '\n' || *from == '\r') return from;
        return nullptr;
    }

    void emit(const char* p, std::size_t n) {
        unsigned flags = 0;
        if (n > kWidth) {
            n = kWidth;
            flags |= KESTRAVA_LINE_CUT;
        }
        if (blank(p, n)) flags |= KESTRAVA_LINE_BLANK;
        const long long line = ++r_.lines;
        if ((flags & KESTRAVA_LINE_BLANK) && r_.blank_lines++ == 0) r_.first_blank_line = line;
        if ((flags & KESTRAVA_LINE_CUT) && r_.long_lines++ == 0) r_.first_long_line = line;
        out_[n_++] = {p, n, line, flags};
    }

    // Steps over a line end at t; a CR at the end of the bytes leaves the
    // decision on an LF after it to the next call.
    void pass_line_end(const char* t) {
        p_ = t + 1;
        if (*t != '\r') return;
        if (p_ < end_) {
            if (*p_ == '\n') ++p_;
        } else {
            r_.cr_pending_ = 1;
        }
    }

    void split() {
        if (r_.cr_pending_ && p_ < end_) {
            if (*p_ == '\n') ++p_;  // the LF of a CR LF split between two calls
            r_.cr_pending_ = 0;
        }
        while (n_ < capacity_ || r_.skipping_) {
            if (p_ == end_) return;
            const char* t = find_line_end(p_);
            if (r_.skipping_) {
                // The rest of a cut line, skipped as it arrives.
                if (!t) {
                    p_ = end_;
                    return;
                }
                r_.skipping_ = 0;
                pass_line_end(t);
                continue;
            }
            // A line is cut once more than a record of it is there: in LF
            // mode a CR may still end it (kWidth + 1 bytes are not yet long).
            const std::size_t longest = r_.cr_line_ends ? kWidth : kWidth + 1;
            const std::size_t n = static_cast<std::size_t>((t ? t : end_) - p_);
            if (n > longest) {
                emit(p_, n);
                if (!t) {
                    r_.skipping_ = 1;
                    p_ = end_;
                    return;
                }
                pass_line_end(t);
                continue;
            }
            if (!t) {
                if (!final_) return;  // the line's end is still to come
                emit(p_, trimmed(n));
                p_ = end_;
                return;
            }
            emit(p_, trimmed(static_cast<std::size_t>(t - p_)));
            pass_line_end(t);
        }
    }

    // Without its CR before the LF.
    std::size_t trimmed(std::size_t n) const {
        return !r_.cr_line_ends && n > 0 && p_[n - 1] == '\r' ? n - 1 : n;
    }

    kestrava_reader& r_;
    const char* p_;
    const char* const end_;
    const bool final_;
    kestrava_record_view* const out_;
    const std::size_t capacity_;
    std::size_t n_ = 0;
};

}  // namespace
}  // namespace kestrava

extern "C" {

KESTRAVA_EXPORT int kestrava_detect_content(const char* bytes, size_t length, int final) {
    if (!bytes && length > 0) return KESTRAVA_BAD_ARGUMENT;
    return kestrava::detect_content(reinterpret_cast<const unsigned char*>(bytes), bytes ? length : 0, final != 0);
}

KESTRAVA_EXPORT void kestrava_reader_init(kestrava_reader* reader) {
    if (reader) std::memset(reader, 0, sizeof *reader);
}

KESTRAVA_EXPORT int kestrava_read_records(kestrava_reader* reader, const char* bytes, size_t length, int final,
                                          kestrava_record_view* records, size_t capacity, size_t* count,
                                          size_t* consumed) {
    if (count) *count = 0;
    if (consumed) *consumed = 0;
    if (!reader || !count || !consumed || (!bytes && length > 0) || (!records && capacity > 0))
        return KESTRAVA_BAD_ARGUMENT;
    if (reader->phase_ == kestrava::kRefused) return KESTRAVA_READ_REFUSED;
    if (!bytes) length = 0;
    kestrava::Splitter split(*reader, bytes, length, final != 0, records, capacity);
    *consumed = split.run(*count);
    return reader->phase_ == kestrava::kRefused ? KESTRAVA_READ_REFUSED : KESTRAVA_READ_OK;
}

KESTRAVA_EXPORT size_t kestrava_reader_notes(const kestrava_reader* reader, char* buffer, size_t size) {
    kestrava::TextSink out(buffer, buffer ? size : 0);
    if (!reader) return 0;
    const auto s = [](long long n) { return n == 1 ? "" : "s"; };
    if (reader->cr_line_ends)
        out.printf("its lines end in CR alone (old Macintosh text); read as lines at each CR: %lld line%s\n",
                   reader->lines, s(reader->lines));
    if (reader->blank_lines)
        out.printf("%lld blank line%s (first: line %lld) grouped as blank records, result 1\n", reader->blank_lines,
                   s(reader->blank_lines), reader->first_blank_line);
    if (reader->long_lines)
        out.printf("%lld line%s longer than a record (%d positions) cut to it (first: line %lld)\n",
                   reader->long_lines, s(reader->long_lines), KESTRAVA_RECORD_WIDTH, reader->first_long_line);
    return out.length();
}

}  // extern "C"

#endif  // KESTRAVA_HAS_RESULT_API
