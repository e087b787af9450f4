#include "input.h"

#include <algorithm>
#include <cstring>

namespace kestrava::cli {
namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Input::Input(std::size_t capacity)
    : bufs_{new char[capacity], new char[capacity]}, buf_(bufs_[0]), capacity_(capacity) {}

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
            set_error("cannot open", why);
            return false;
        }
        ownsFd_ = true;
    }
    info_ = platform::file_info(fd_);
    if (info_.regular) platform::advise_sequential(fd_);
    return true;
}

void Input::switch_buffer() {
    char* other = buf_ == bufs_[0] ? bufs_[1] : bufs_[0];
    std::memcpy(other, buf_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buf_ = other;
}

// A regular file that ends before the size it had when opened, or is
// shorter now than what was read, was cut while it was read: its last line
// may be a fragment of a record.
void Input::note_end() {
    if (!info_.regular) return;
    const platform::FileInfo now = platform::file_info(fd_);
    if (bytesRead_ < info_.size || (now.known && now.size < bytesRead_)) {
        shrank_ = true;
        if (error_.empty())
            error_ = display_name() + " shrank while it was read: it had " + std::to_string(info_.size) +
                     " bytes when opened, " + std::to_string(bytesRead_) + " were read";
    }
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
        chunk += static_cast<std::size_t>(n);
        bytesRead_ += n;
        got = true;
    }
    return got || eof_;
}

Content Input::detect() {
    for (;;) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_ + begin_);
        const std::size_t n = end_ - begin_;
        const bool complete = eof_ || end_ == capacity_;
        if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
            const bool little = p[0] == 0xFF;
            for (std::size_t i = 2; i + 1 < n; i += 2) {
                const unsigned c = little ? p[i] | p[i + 1] << 8 : p[i] << 8 | p[i + 1];
                if (c < 0x80 && is_space(static_cast<unsigned char>(c))) continue;
                return c == '<' ? Content::Utf16Xml : Content::Utf16Text;
            }
            if (complete) return Content::Utf16Text;
        } else if (n >= 2 && ((p[0] == '<' && p[1] == 0) || (p[0] == 0 && p[1] == '<'))) {
            return Content::Utf16Xml;  // UTF-16 without a byte-order mark
        } else {
            std::size_t i = n >= 3 && std::memcmp(p, kByteOrderMark, 3) == 0 ? 3 : 0;
            while (i < n && is_space(p[i])) ++i;
            if (i < n) return p[i] == '<' ? Content::Xml : Content::Records;
            if (complete) return Content::Records;
        }
        if (complete) return Content::Records;
        fill(true);
    }
}

bool Input::decide_line_ends() {
    const bool more = !eof_ && end_ < capacity_;
    if (!bomChecked_) {
        const std::size_t n = end_ - begin_;
        if (n < 3 && more && std::memcmp(buf_ + begin_, kByteOrderMark, n) == 0) return false;
        if (n >= 3 && std::memcmp(buf_ + begin_, kByteOrderMark, 3) == 0) {
            // Written by Windows programs ahead of the text; not part of record 1.
            begin_ += 3;
            notes_.byteOrderMark = true;
        }
        bomChecked_ = true;
    }
    const char* p = buf_ + begin_;
    const std::size_t n = end_ - begin_;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
    const std::size_t first = nl ? static_cast<std::size_t>(nl - p) : n;
    if (!nl && first <= kRecordWidth && more) return false;
    // A first line longer than a record with a CR alone in it: the lines end
    // in CR alone (old Macintosh text).  A record holds no CR.
    if (first > kRecordWidth) {
        const std::size_t look = std::min(first, kRecordWidth + 1);
        for (std::size_t i = 0; i < look; ++i)
            if (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n')) {
                notes_.crLineEnds = true;
                break;
            }
    }
    atStart_ = false;
    return true;
}

const char* Input::find_line_end(const char* p, const char* end) const {
    if (!notes_.crLineEnds) return static_cast<const char*>(std::memchr(p, '\n', end - p));
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return nullptr;
}

void Input::emit(std::vector<LineView>& lines, const char* p, std::size_t n) {
    ++notes_.lines;
    if (!notes_.crLineEnds && n > 0 && p[n - 1] == '\r') --n;
    bool blank = n == 0;
    if (!blank && (p[0] == ' ' || p[0] == '\t')) {
        blank = true;
        for (std::size_t i = 1; i < n && blank; ++i) blank = p[i] == ' ' || p[i] == '\t';
    }
    if (blank && notes_.blankLines++ == 0) notes_.firstBlankLine = notes_.lines;
    if (n > kRecordWidth && notes_.longLines++ == 0) notes_.firstLongLine = notes_.lines;
    lines.push_back({p, n});
}

Input::Status Input::next_lines(std::vector<LineView>& lines, bool wait) {
    lines.clear();
    for (;;) {
        if (begin_ == end_ && eof_) return Status::End;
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
        if (!eof_ && end_ < capacity_) {
            // Lines already in the buffer (read ahead by detect) never wait
            // for more input.
            got = fill(wait && end_ - begin_ <= scanned_);
        }
        if (atStart_) {
            if (!decide_line_ends()) {
                scanned_ = end_ - begin_;  // wait for more before looking again
                if (!got && !wait) return Status::Later;
                continue;
            }
            scanned_ = 0;
        }
        const char* p = buf_ + begin_;
        const char* const end = buf_ + end_;
        const char* from = p + scanned_;
        for (;;) {
            const char* t = find_line_end(from, end);
            if (!t) {
                from = end;
                break;
            }
            std::size_t step = 1;
            if (*t == '\r') {  // CR line ends: CR LF is one line end too
                if (t + 1 < end) {
                    if (t[1] == '\n') step = 2;
                } else if (!eof_ && end_ < capacity_) {
                    from = t;  // tell when the next byte is there
                    break;
                }
            }
            if (skippingLongLine_) skippingLongLine_ = false;
            else emit(lines, p, static_cast<std::size_t>(t - p));
            p = t + step;
            from = p;
        }
        begin_ = static_cast<std::size_t>(p - buf_);
        scanned_ = static_cast<std::size_t>(from - p);
        if (eof_) {
            if (p < end) {
                if (shrank_) error_ += "; the incomplete last line (" + std::to_string(end - p) + " bytes) was not grouped";
                else if (!skippingLongLine_) emit(lines, p, static_cast<std::size_t>(end - p));
            }
            skippingLongLine_ = false;
            begin_ = end_;
            scanned_ = 0;
        } else if (lines.empty() && begin_ == 0 && end_ == capacity_) {
            // No line end in a full buffer: keep the head, skip the rest.
            if (!skippingLongLine_) emit(lines, buf_, end_);
            skippingLongLine_ = true;
            begin_ = end_;
            scanned_ = 0;
        }
        // A batch is a buffer-full from a file, or what a pipe has now.
        if (!lines.empty() && (eof_ || end_ == capacity_ || !(info_.regular || platform::ready(fd_)))) {
            switched_ = false;
            return Status::Lines;
        }
        if (!lines.empty()) continue;
        if (eof_) return Status::End;
        if (!got && !wait) return Status::Later;
    }
}

bool Input::read_document(std::string& raw, std::size_t limit) {
    raw.assign(buf_ + begin_, std::min(end_ - begin_, limit + 1));
    begin_ = end_ = scanned_ = 0;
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
