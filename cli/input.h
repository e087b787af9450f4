// Reading inputs: the I/O and the buffers.  What the bytes hold and how they
// split into records are the library's rules (kestrava_detect_content,
// kestrava_read_records); this file only brings the bytes to them, in whole
// buffers with one read loop and no per-line allocation.
#ifndef KESTRAVA_CLI_INPUT_H
#define KESTRAVA_CLI_INPUT_H

#include <cstddef>
#include <memory>
#include <string>

#include "kestrava.h"
#include "platform.h"

namespace kestrava::cli {

// Positions of a fixed-width record: a longer line is cut to them.
constexpr std::size_t kRecordWidth = KESTRAVA_RECORD_WIDTH;

using LineView = kestrava_record_view;

// The records of one batch: views into an input's buffers, at most
// kBatchLines of them.  Its room is allocated once and never cleared.
class LineBatch {
public:
    static constexpr std::size_t kLines = 1u << 16;
    LineBatch() : views_(new LineView[kLines]) {}
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const LineView& operator[](std::size_t i) const { return views_[i]; }

private:
    friend class Input;
    std::unique_ptr<LineView[]> views_;
    std::size_t size_ = 0;
};

// What an input holds, told from its first bytes (kestrava_detect_content).
enum class Content { Records, Xml, Utf16Xml, Utf16Text, Utf32Xml, Utf32Text };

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
    // Fills lines with the next records, in order.  They stay valid through
    // the following call too (two buffers take turns), so one batch can be
    // grouped while the next is read.  From a regular file a call reads a
    // whole buffer; from a pipe or terminal it returns the lines that have
    // arrived.  With wait false it returns Later instead of waiting for input
    // that has not arrived.  End at the end of the input, or when the input
    // holds no records (refusal()); after a read error the lines read before
    // it still come, then End (see failed()).
    // A batch holds at most LineBatch::kLines records, so that a file of
    // empty lines needs no more room than one of records.
    Status next_lines(LineBatch& lines, bool wait = true);
    // What reading reshaped (the library's counts and notes).
    const kestrava_reader& reader() const { return reader_; }
    // Why the input holds no records (the library's words), or "".
    std::string refusal() const { return reader_.refusal ? reader_.refusal : ""; }

    // Reads the rest of the input as one document, but at most limit + 1
    // bytes of it: raw.size() > limit tells that the document is larger.
    // False on a read error.
    bool read_document(std::string& raw, std::size_t limit);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    bool fill(bool wait);   // reads more; false when it would have to wait
    void switch_buffer();   // carries the unconsumed rest over into the other buffer
    // Hands the bytes not yet consumed to the library; appends its records.
    void split(LineBatch& lines);
    void set_error(const std::string& what, const std::string& why);
    void note_end();

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string name_;
    platform::FileInfo info_;
    long long startOffset_ = 0;  // where a regular file was when opened (standard input may be part-read)
    long long bytesRead_ = 0;
    char* bufs_[2];
    char* buf_;  // the buffer in use, bufs_[0] or bufs_[1]
    std::size_t capacity_, begin_ = 0, end_ = 0;
    std::size_t unsplit_ = 0;   // bytes at the end of the buffer the library has not seen
    bool eof_ = false, shrank_ = false, ended_ = false;
    bool switched_ = false;     // the buffers turned since lines were last handed out
    kestrava_reader reader_;
    std::string error_;
};

}  // namespace kestrava::cli

#endif
