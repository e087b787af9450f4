// The Windows entry point of kestrava.exe: the command line as UTF-16 from
// the system, converted to UTF-8 for the tool (whose main is renamed
// kestrava_tool_main on this platform), and the console set up once.
//
// The wide command line rather than the active code page: every file name
// Windows allows reaches the tool intact, and UTF-8 names are written to the
// output as on Linux.  posix_on_windows.h converts them back to UTF-16 for
// every call that opens or inspects a file.
#undef main  // this file defines the real one

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "posix_on_windows.h"

int kestrava_tool_main(int argc, char** argv);

namespace {

std::string to_utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

std::wstring to_wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, &w[0], n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

bool stderrDrawsVt = false;

}  // namespace

extern "C" int kestrava_win_stat(const char* utf8_name, struct kestrava_win_stat* st) {
    const std::wstring w = to_wide(utf8_name);
    struct _stati64 s;
    if (w.empty() || _wstati64(w.c_str(), &s) != 0) return -1;
    st->st_mode = s.st_mode;
    st->st_size = s.st_size;
    return 0;
}

extern "C" int kestrava_win_fstat(int fd, struct kestrava_win_stat* st) {
    struct _stati64 s;
    if (_fstati64(fd, &s) != 0) return -1;
    st->st_mode = s.st_mode;
    st->st_size = s.st_size;
    return 0;
}

extern "C" int kestrava_win_open(const char* utf8_name, int flags, ...) {
    int mode = 0;
    if (flags & _O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    const std::wstring w = std::string(utf8_name) == "/dev/null" ? std::wstring(L"NUL") : to_wide(utf8_name);
    if (w.empty()) {
        errno = ENOENT;
        return -1;
    }
    return _wopen(w.c_str(), flags | _O_BINARY, mode);
}

extern "C" int kestrava_win_isatty(int fd) {
    if (fd == 2) return stderrDrawsVt;
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

int main() {
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wargv) {
        std::fprintf(stderr, "kestrava: cannot read the command line (error %lu)\n", GetLastError());
        return 2;
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(wargv[i]));
    LocalFree(wargv);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The bytes the tool writes are the bytes that arrive: LF line ends, as
    // on Linux, and no CR inserted into a piped or redirected output.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    // The progress bar is drawn on a console only, with "\r" and "\033[K":
    // a console without VT processing (before Windows 10) gets no bar.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) && GetConsoleScreenBufferInfo(err, &info)) {
        stderrDrawsVt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // UTF-8 names and texts read right on a console.
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(err, &mode))
        SetConsoleOutputCP(CP_UTF8);

    return kestrava_tool_main(argc, argv.data());
}
