// The Windows entry point of kestrava.exe: the command line as UTF-16 from
// the system, converted to UTF-8 for the tool (whose main, in cli/main.cpp,
// is compiled as kestrava_tool_main on this platform).
//
// The wide command line rather than the active code page: every file name
// Windows allows reaches the tool intact, and UTF-8 names are written to the
// output as on Linux.  cli/platform_windows.cpp converts them back to UTF-16
// for every call that opens or inspects a file.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace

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

    // The tool sets up the standard streams and the console itself
    // (cli/platform_windows.cpp).
    return kestrava_tool_main(argc, argv.data());
}
