// The tool's system calls (cli/platform.h) in WebAssembly: an input is a
// byte source that the JavaScript host lends for one open (a File read in
// slices in a Web Worker, a file read with fs.readSync in Node, bytes in
// memory).  Nothing is written: the results go back through the bindings.
#include "platform.h"

#include <emscripten.h>

// The host's side (web/npm/src/core.js, "sources"): open the source lent for
// the next open and return its descriptor, or -1; its size, or -1 when
// unknown; read at most size bytes into the module's memory; close it.
EM_JS(int, kw_host_open, (), { return Module["kwHost"].open(); });
EM_JS(double, kw_host_size, (int fd), { return Module["kwHost"].size(fd); });
EM_JS(double, kw_host_read, (int fd, char* buffer, double size), { return Module["kwHost"].read(fd, buffer, size); });
EM_JS(void, kw_host_close, (int fd), { Module["kwHost"].close(fd); });

namespace kestrava::cli::platform {

void prepare_standard_streams() {}

int open_read(const std::string&, std::string& error) {
    const int fd = kw_host_open();
    if (fd < 0) error = "no input was given";
    return fd;
}

void close(int fd) { kw_host_close(fd); }

FileInfo file_info(int fd) {
    FileInfo info;
    const double size = fd >= 0 ? kw_host_size(fd) : -1;
    info.known = size >= 0;
    info.regular = size >= 0;
    info.size = static_cast<long long>(size);
    // Identity: a source is never an output here.
    info.inode = static_cast<unsigned long long>(fd) + 1;
    return info;
}

FileInfo file_info(const std::string&) { return FileInfo(); }

long long read(int fd, char* buffer, std::size_t size, std::string& error) {
    const double n = kw_host_read(fd, buffer, static_cast<double>(size));
    if (n < 0) {
        error = "the file could not be read";
        return -1;
    }
    return static_cast<long long>(n);
}

bool ready(int) { return true; }

void advise_sequential(int) {}

bool write_all(int, const char*, std::size_t, std::string& error) {
    error = "nothing is written from here";
    return false;
}

bool is_terminal(int) { return false; }

int terminal_columns(int) { return 0; }

}  // namespace kestrava::cli::platform
