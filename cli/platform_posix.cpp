// The tool's system calls on Linux and other POSIX systems (platform.h).
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrava::cli::platform {
namespace {

// Size is filled only for regular files and stays -1 otherwise; device and inode are kept for
// every kind of file.
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.known = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.size = info.regular ? static_cast<long long>(st.st_size) : -1;
    info.device = static_cast<unsigned long long>(st.st_dev);
    info.inode = static_cast<unsigned long long>(st.st_ino);
    return info;
}

}  // namespace

// Nothing to do here: POSIX streams pass bytes unchanged.
void prepare_standard_streams() {}

int open_read(const std::string& path, std::string& error) {
    int fd;
    // Opening is retried while a signal interrupts it; O_CLOEXEC keeps the descriptor from passing
    // to an exec'd program.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

int open_write(const std::string& path, std::string& error) {
    int fd;
    // Without O_TRUNC an existing file keeps its bytes until truncate; a new file gets 0666 less
    // the process umask.
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

bool truncate(int fd, std::string& error) {
    // Devices (/dev/null, /dev/full) have nothing to empty.
    struct stat st;
    // When fstat itself fails, ftruncate is still tried and its errno becomes the reason.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return true;
    if (::ftruncate(fd, 0) == 0) return true;
    error = std::strerror(errno);
    return false;
}

void close(int fd) { ::close(fd); }

bool close_written(int fd, std::string& error) {
    // An EINTR from close counts as success, and the descriptor is not closed again.
    if (::close(fd) == 0 || errno == EINTR) return true;
    error = std::strerror(errno);
    return false;
}

// lseek fails on a pipe, giving -1.
long long position(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_CUR)); }

FileInfo file_info(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? info_of(st) : FileInfo();
}

FileInfo file_info(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? info_of(st) : FileInfo();
}

long long read(int fd, char* buffer, std::size_t size, std::string& error) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return -1;
    }
}

bool ready(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    // A zero timeout makes poll a check that never waits; a result of 0 means nothing is there
    // yet.
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    // An error of poll itself: let the read find out.
    return n != 0;
}

// Offset 0 with length 0 covers the whole file; the result is ignored.
void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool write_all(int fd, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd) {
    struct winsize w;
    // A zero width counts as unknown, like a failed ioctl.
    if (::ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 0;
}

}  // namespace kestrava::cli::platform
