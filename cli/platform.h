// The operating-system calls of the kestrava tool, behind one small
// interface: reading and writing by descriptor, file identity and size,
// terminals.  platform_posix.cpp implements it for Linux; another system
// needs only its own implementation of these functions.
#ifndef KESTRAVA_CLI_PLATFORM_H
#define KESTRAVA_CLI_PLATFORM_H

#include <cstddef>
#include <string>

namespace kestrava::cli::platform {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

struct FileInfo {
    bool known = false;    // the system could say
    bool regular = false;  // a regular file (a size that means something)
    bool directory = false;
    long long size = -1;   // bytes, regular files only
    // Identity: two names or descriptors with equal known, regular identities
    // are the same file.
    unsigned long long device = 0, inode = 0;
};

// Puts the standard streams in the state the tool needs (binary output where
// a system would translate line ends).
void prepare_standard_streams();

// Opens path for reading.  Returns the descriptor, or -1 with the reason
// ("No such file or directory") in error.
int open_read(const std::string& path, std::string& error);
// Opens path for writing, created when missing, its content kept until
// truncate: a run can make sure of its output files before it starts.
int open_write(const std::string& path, std::string& error);
// Empties the file open on fd.  False with the reason in error.
bool truncate(int fd, std::string& error);
void close(int fd);
// Closes fd; false with the reason when the data written could not be kept.
bool close_written(int fd, std::string& error);

FileInfo file_info(int fd);
FileInfo file_info(const std::string& path);

// The read position of fd, or -1 when it has none (a pipe).
long long position(int fd);

// Reads at most size bytes: the count, 0 at the end of the input, or -1 with
// the reason in error.  Interrupted calls are retried.
long long read(int fd, char* buffer, std::size_t size, std::string& error);

// True when a read would not wait: data, the end or an error is there.
// Regular files are always ready.
bool ready(int fd);

// Tells the system the file is read once from start to end.
void advise_sequential(int fd);

// Writes all size bytes.  False with the reason in error when it cannot.
bool write_all(int fd, const char* data, std::size_t size, std::string& error);

bool is_terminal(int fd);
// Columns of the terminal on fd, or 0 when unknown.
int terminal_columns(int fd);

}  // namespace kestrava::cli::platform

#endif
