// The tool's system calls on Windows (platform.h), for kestrava.exe.  File
// names arrive in UTF-8 (windows/tool/main_windows.cpp converts the wide
// command line) and are opened with their UTF-16 form, so any name Windows
// allows works whatever the active code page; descriptors are the C
// runtime's, in binary mode.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kestrava::cli::platform {
namespace {

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &w[0], n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

// Size, kind and identity (volume serial and file index: what st_dev and
// st_ino are on POSIX) of an open handle.
FileInfo info_of(HANDLE h) {
    FileInfo info;
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return info;
    const DWORD type = GetFileType(h);
    info.known = true;
    info.regular = type == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION bh;
    if (info.regular && GetFileInformationByHandle(h, &bh)) {
        if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) info.regular = false, info.directory = true;
        info.device = bh.dwVolumeSerialNumber;
        info.inode = (static_cast<unsigned long long>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
        if (info.regular)
            info.size = static_cast<long long>((static_cast<unsigned long long>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
    } else {
        info.regular = false;
    }
    return info;
}

}  // namespace

namespace {
// Standard error is a console that draws the progress bar's "\r" and "\033[K".
bool stderrDrawsVt = false;
}  // namespace

void prepare_standard_streams() {
    // The bytes the tool writes are the bytes that arrive: LF line ends, as
    // on Linux, and no CR inserted into a piped or redirected output.
    _setmode(kStdin, _O_BINARY);
    _setmode(kStdout, _O_BINARY);
    _setmode(kStderr, _O_BINARY);
    // The bar needs VT processing, which consoles before Windows 10 lack:
    // there the tool draws no bar.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) && GetConsoleScreenBufferInfo(err, &info))
        stderrDrawsVt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // UTF-8 names and texts read right on a console.
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(err, &mode))
        SetConsoleOutputCP(CP_UTF8);
}

int open_read(const std::string& path, std::string& error) {
    const std::wstring w = path == "/dev/null" ? std::wstring(L"NUL") : wide(path);
    if (w.empty()) {
        error = std::strerror(ENOENT);
        return -1;
    }
    const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

// Output files are named in UTF-8 as inputs are, and opened by the same
// UTF-16 path: the C runtime's narrow calls would read the name in the
// active code page ("rapport_é.html" would become "rapport_Ã©.html").
int open_write(const std::string& path, std::string& error) {
    const std::wstring w = path == "/dev/null" ? std::wstring(L"NUL") : wide(path);
    if (w.empty()) {
        error = std::strerror(ENOENT);
        return -1;
    }
    const int fd = _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

bool truncate(int fd, std::string& error) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) return true;
    const int e = _chsize_s(fd, 0);
    if (e == 0) return true;
    error = std::strerror(e);
    return false;
}

void close(int fd) { _close(fd); }

bool close_written(int fd, std::string& error) {
    if (_close(fd) == 0) return true;
    error = std::strerror(errno);
    return false;
}

long long position(int fd) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) return -1;
    return _lseeki64(fd, 0, SEEK_CUR);
}

FileInfo file_info(int fd) { return info_of(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

FileInfo file_info(const std::string& path) {
    const std::wstring w = wide(path);
    if (w.empty()) return FileInfo();
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FileInfo();
    const FileInfo info = info_of(h);
    CloseHandle(h);
    return info;
}

long long read(int fd, char* buffer, std::size_t size, std::string& error) {
    const unsigned n = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    for (;;) {
        const int got = _read(fd, buffer, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return -1;
    }
}

bool ready(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(h) != FILE_TYPE_PIPE) return true;  // files, devices: a read does not wait long
    DWORD available = 0;
    // A broken pipe is the end of the input: ready, the read will say so.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;
    return available > 0;
}

void advise_sequential(int) {}  // the system caches sequential reads by itself

bool write_all(int fd, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        const unsigned n = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
        const int w = _write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

// A console, not merely a character device such as NUL (which the C
// runtime's isatty takes for a terminal); for standard error, one that draws
// the bar's escape sequences.
bool is_terminal(int fd) {
    if (fd == kStderr) return stderrDrawsVt;
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

int terminal_columns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

}  // namespace kestrava::cli::platform
