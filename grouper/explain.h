// The explanation of one grouping result, written from the engine's trace.
#ifndef KESTRAVA_GROUPER_EXPLAIN_H
#define KESTRAVA_GROUPER_EXPLAIN_H

#include <cstddef>

namespace kestrava {

struct CmdTableSet;

// Groups a record (at least kRecordReadLength readable bytes) with the trace
// on, with the comorbidity lists `tables` (null: the built-in ones), and
// writes how its result came about into buffer, with snprintf's rule: at
// most size bytes, NUL-terminated when size > 0; returns the length of the
// whole text.  Allocates nothing.
std::size_t explain_record(const char* record, char* buffer, std::size_t size,
                           const CmdTableSet* tables = nullptr);

// A text written into a caller's buffer with snprintf's truncation rule.
class TextSink {
public:
    TextSink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
        if (size_ > 0) buffer_[0] = '\0';
    }
    void put(const char* text, std::size_t n);
    void put(const char* text);
    void printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    std::size_t length() const { return length_; }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace kestrava

#endif
