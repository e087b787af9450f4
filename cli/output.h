// Formatting grouped records as CSV or JSON Lines into reusable buffers.
#ifndef KESTRAVA_CLI_OUTPUT_H
#define KESTRAVA_CLI_OUTPUT_H

#include <cstddef>
#include <cstring>
#include <string>

#include "kestrava.h"
#include "options.h"

namespace kestrava::cli {

// A grow-only byte buffer: steady-state appends allocate nothing.
class OutBuf {
public:
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    const char* data() const { return data_.data(); }
    // Makes room for n more bytes and returns where they go.
    char* reserve(std::size_t n) {
        if (size_ + n > data_.size()) data_.resize((size_ + n) * 2);
        return &data_[size_];
    }
    void commit(std::size_t n) { size_ += n; }
    void append(const char* s, std::size_t n) {
        std::memcpy(reserve(n), s, n);
        commit(n);
    }
    void append(const std::string& s) { append(s.data(), s.size()); }

private:
    std::string data_;
    std::size_t size_ = 0;
};

class ResultFormatter {
public:
    explicit ResultFormatter(OutputFormat format);
    // Header line (CSV only; empty for JSON Lines).
    std::string header() const;
    // Sets the input name written on the following records (escaped once here).
    void set_input(const std::string& name);
    void format(OutBuf& out, long long line, const kestrava_result& r) const;

private:
    OutputFormat format_;
    std::string inputField_;  // quoted and escaped for the format, with its key/separator
    std::string meanings_[100];  // quoted meaning of each result code below 100
};

// The input name as a CSV field: quoted, and a name a spreadsheet would take
// for a formula ("=...", "+...", "-...", "@...", or a tab or CR first) gets
// an apostrophe in front.  "-" (standard input) is no formula.
std::string csv_name(const std::string& name);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD; exact is set when none was.
std::string valid_utf8(const std::string& text, bool& exact);

// The name as a JSON string body: valid UTF-8 as it is; a byte that is not
// part of a valid UTF-8 sequence becomes U+FFFD.  Sets exact when no byte
// was replaced.
std::string json_name(const std::string& name, bool& exact);

// Escapes valid UTF-8 text as a JSON string body (no quotes around it).
std::string json_escape(const std::string& text);

}  // namespace kestrava::cli

#endif
