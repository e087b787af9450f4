#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrava::cli {

Input::Input(std::size_t capacity)
    : bufs_{new char[capacity], new char[capacity]}, buf_(bufs_[0]), capacity_(capacity) {
    kestrava_reader_init(&reader_);
}

Input::~Input() {
    if (ownsFd_) platform::close(fd_);
    delete[] bufs_[0];
    delete[] bufs_[1];
}

void Input::set_error(const std::string& what, const std::string& why) {
    if (error_.empty()) error_ = what + " " + display_name() + ": " + why;
}

bool Input::open(const std::string& name) {
    name_ = name;
    if (name == "-") {
        fd_ = platform::kStdin;
    } else {
        std::string why;
        fd_ = platform::open_read(name, why);
        if (fd_ < 0) {
            // Some systems refuse to open a directory at all: it is reported
            // in the words of those that open it and then cannot read it.
            if (platform::file_info(name).directory) set_error("cannot read", std::strerror(EISDIR));
            else set_error("cannot open", why);
            return false;
        }
        ownsFd_ = true;
    }
    info_ = platform::file_info(fd_);
    if (info_.regular) {
        // Standard input may come part-read (`{ read -r head; kestrava -; } < file`).
        startOffset_ = std::max(0LL, platform::position(fd_));
        platform::advise_sequential(fd_);
    }
    return true;
}

void Input::switch_buffer() {
    char* other = buf_ == bufs_[0] ? bufs_[1] : bufs_[0];
    std::memcpy(other, buf_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buf_ = other;
}

// A regular file that ends before the size it had when opened was cut while
// it was read: its last line may be a fragment of a record.  One that grows,
// or whose size tells nothing (/proc), is read to its end.
void Input::note_end() {
    if (!info_.regular || startOffset_ + bytesRead_ >= info_.size) return;
    shrank_ = true;
    if (error_.empty())
        error_ = display_name() + " shrank while it was read: it had " + std::to_string(info_.size) +
                 " bytes when opened, " + std::to_string(startOffset_ + bytesRead_) + " were read";
}

bool Input::fill(bool wait) {
    bool got = false;
    std::size_t chunk = 0;
    // A chunk at a time, so that the lines are found in it while it is still
    // in the cache.
    while (!eof_ && end_ < capacity_ && chunk < kChunk) {
        // A pipe gives what has arrived, and is waited for only when nothing
        // has; a regular file is always ready.
        if (!info_.regular && (got || !wait) && !platform::ready(fd_)) break;
        std::string why;
        const long long n = platform::read(fd_, buf_ + end_, std::min(capacity_ - end_, kChunk - chunk), why);
        if (n < 0) {
            // What was read before the error is still grouped.
            set_error("cannot read", why);
            eof_ = true;
            break;
        }
        if (n == 0) {
            eof_ = true;
            note_end();
            break;
        }
        end_ += static_cast<std::size_t>(n);
        unsplit_ += static_cast<std::size_t>(n);
        chunk += static_cast<std::size_t>(n);
        bytesRead_ += n;
        got = true;
    }
    return got || eof_;
}

Content Input::detect() {
    for (;;) {
        const bool complete = eof_ || end_ == capacity_;
        switch (kestrava_detect_content(buf_ + begin_, end_ - begin_, complete)) {
            case KESTRAVA_CONTENT_XML: return Content::Xml;
            case KESTRAVA_CONTENT_UTF16_XML: return Content::Utf16Xml;
            case KESTRAVA_CONTENT_UTF16_TEXT: return Content::Utf16Text;
            case KESTRAVA_CONTENT_UTF32_XML: return Content::Utf32Xml;
            case KESTRAVA_CONTENT_UTF32_TEXT: return Content::Utf32Text;
            case KESTRAVA_CONTENT_UNKNOWN: break;
            default: return Content::Records;
        }
        fill(true);
    }
}

void Input::split(LineBatch& lines) {
    // After a cut the last fragment is no record: it is held back, not ended.
    const bool final = eof_ && !shrank_;
    std::size_t count = 0, consumed = 0;
    const int status = kestrava_read_records(&reader_, buf_ + begin_, end_ - begin_, final,
                                             lines.views_.get() + lines.size_, LineBatch::kLines - lines.size_,
                                             &count, &consumed);
    lines.size_ += count;
    begin_ += consumed;
    unsplit_ = 0;
    if (status == KESTRAVA_READ_REFUSED) {
        ended_ = true;
        return;
    }
    if (eof_ && lines.size_ < LineBatch::kLines) {
        if (shrank_ && begin_ < end_)
            error_ += "; the incomplete last line (" + std::to_string(end_ - begin_) + " bytes) was not grouped";
        begin_ = end_;
        ended_ = true;
    }
}

Input::Status Input::next_lines(LineBatch& lines, bool wait) {
    lines.size_ = 0;
    for (;;) {
        if (ended_ && lines.empty()) return Status::End;
        // The lines handed out last time stay where they are; a later turn of
        // this loop, or a call after Later, handed nothing out yet and keeps
        // its buffer.
        if (!switched_) {
            switch_buffer();
            switched_ = true;
        }
        if (lines.empty() && begin_ > 0) {
            // Nothing handed out from this buffer yet: room for more.
            std::memmove(buf_, buf_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        bool got = false;
        // Bytes the library has not seen yet (read ahead by detect) never
        // wait for more input.
        if (!eof_ && end_ < capacity_) got = fill(wait && unsplit_ == 0);
        if (!ended_) split(lines);
        // A batch is a buffer-full from a file, or what a pipe has now.
        const bool full = lines.size() == LineBatch::kLines || end_ == capacity_;
        if (!lines.empty() && (ended_ || full || !(info_.regular || platform::ready(fd_)))) {
            switched_ = false;
            return Status::Lines;
        }
        if (!lines.empty()) continue;
        if (ended_) return Status::End;
        if (!got && !wait) return Status::Later;
    }
}

bool Input::read_document(std::string& raw, std::size_t limit) {
    raw.assign(buf_ + begin_, std::min(end_ - begin_, limit + 1));
    begin_ = end_ = unsplit_ = 0;
    char chunk[1 << 16];
    while (!eof_ && raw.size() <= limit) {
        std::string why;
        const long long n = platform::read(fd_, chunk, std::min(sizeof chunk, limit + 1 - raw.size()), why);
        if (n < 0) {
            set_error("cannot read", why);
            break;
        }
        if (n == 0) {
            eof_ = true;
            note_end();
            break;
        }
        raw.append(chunk, static_cast<std::size_t>(n));
        bytesRead_ += n;
    }
    return !failed();
}

}  // namespace kestrava::cli
