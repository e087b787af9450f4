// Reading inputs: whole buffers of lines with one read loop, no per-line
// allocation, and a note of everything reading had to reshape.
#ifndef KESTRAVA_CLI_INPUT_H
#define KESTRAVA_CLI_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "kestrava.h"
#include "platform.h"

namespace kestrava::cli {

// Positions of a fixed-width record: a longer line is cut to them.
constexpr std::size_t kRecordWidth = KESTRAVA_RECORD_LEN - 2;

struct LineView {
    const char* data;
    std::size_t size;  // without the line end
};

// What reading an input of records reshaped, for the one warning per input.
struct ReadNotes {
    bool byteOrderMark = false;  // a UTF-8 byte-order mark before line 1 was skipped
    bool crLineEnds = false;     // the lines end in CR alone
    long long lines = 0;         // lines read, blank ones included
    long long blankLines = 0, firstBlankLine = 0;  // empty, or blanks and tabs only
    long long longLines = 0, firstLongLine = 0;  // longer than a record, cut to it
};

// What an input holds, told from its first bytes.
enum class Content {
    Records,    // fixed-width records, one per line
    Xml,        // "<" first, after white space and a UTF-8 byte-order mark
    Utf16Xml,   // UTF-16 (byte-order mark, or "<" with a zero byte) whose first character is "<"
    Utf16Text,  // UTF-16 with a byte-order mark, anything else
};

// One input: a file, or standard input for "-".
class Input {
public:
    static constexpr std::size_t kDefaultCapacity = 8u << 20;
    static constexpr std::size_t kChunk = 256u << 10;  // bytes read at a time
    explicit Input(std::size_t capacity = kDefaultCapacity);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Opens name ("-" is standard input).  False with error set on failure.
    bool open(const std::string& name);
    const std::string& name() const { return name_; }
    // The name as messages give it: "standard input" for "-".
    std::string display_name() const { return name_ == "-" ? "standard input" : name_; }
    const platform::FileInfo& info() const { return info_; }
    long long bytes_read() const { return bytesRead_; }

    // Looks at the first bytes without consuming them.
    Content detect();

    enum class Status { Lines, End, Later };
    // Fills lines with the next complete lines, in order.  They stay valid
    // through the following call too (two buffers take turns), so one batch
    // can be grouped while the next is read.  From a regular file a call
    // reads a whole buffer; from a pipe or terminal it returns the lines that
    // have arrived.  With wait false it returns Later instead of waiting for
    // input that has not arrived.  End at the end of the input; after a read
    // error the lines read before it still come, then End (see failed()).  A
    // line longer than the buffer keeps its first buffer-full (far more than
    // a record) and the rest of it is skipped.
    Status next_lines(std::vector<LineView>& lines, bool wait = true);
    const ReadNotes& notes() const { return notes_; }

    // Reads the rest of the input as one document, but at most limit + 1
    // bytes of it: raw.size() > limit tells that the document is larger.
    // False on a read error.
    bool read_document(std::string& raw, std::size_t limit);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    bool fill(bool wait);   // reads more; false when it would have to wait
    void switch_buffer();   // carries the unread rest over into the other buffer
    bool decide_line_ends();  // false until enough has been read to tell
    void emit(std::vector<LineView>& lines, const char* p, std::size_t n);
    const char* find_line_end(const char* p, const char* end) const;
    void set_error(const std::string& what, const std::string& why);
    void note_end();

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string name_;
    platform::FileInfo info_;
    long long bytesRead_ = 0;
    char* bufs_[2];
    char* buf_;  // the buffer in use, bufs_[0] or bufs_[1]
    std::size_t capacity_, begin_ = 0, end_ = 0, scanned_ = 0;
    bool eof_ = false, shrank_ = false, skippingLongLine_ = false;
    bool switched_ = false;     // the buffers turned since lines were last handed out
    bool atStart_ = true;       // line ends not decided yet
    bool bomChecked_ = false;   // a byte-order mark before line 1 looked for
    ReadNotes notes_;
    std::string error_;
};

}  // namespace kestrava::cli

#endif
