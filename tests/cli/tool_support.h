// Running the built kestrava tool from tests: through the shell for simple
// cases, or as a child process with pipes for the ones that feed it slowly
// or watch its output as it comes.
#ifndef KESTRAVA_TESTS_CLI_TOOL_SUPPORT_H
#define KESTRAVA_TESTS_CLI_TOOL_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ktool {

struct ToolRun {
    int status;
    std::string out, err;
};

inline std::string read_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

// A child process running the tool.  Descriptors it does not get from the
// caller are pipes: `in` to write its standard input, `out` to read its
// standard output.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

// Starts args[0] with args; stdinFd/stdoutFd/stderrFd -1 make a pipe (stdin,
// stdout) or keep the test's own (stderr).
inline Child start(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (stdinFd < 0 && pipe(inPipe) != 0) return {};
    if (stdoutFd < 0 && pipe(outPipe) != 0) return {};
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(stdinFd >= 0 ? stdinFd : inPipe[0], 0);
        dup2(stdoutFd >= 0 ? stdoutFd : outPipe[1], 1);
        if (stderrFd >= 0) dup2(stderrFd, 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            if (fd > 2) close(fd);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (stdinFd < 0) {
        close(inPipe[0]);
        c.in = inPipe[1];
    }
    if (stdoutFd < 0) {
        close(outPipe[1]);
        c.out = outPipe[0];
    }
    return c;
}

// Waits for the child; its exit status (-1 when killed).
inline int finish(Child& c) {
    if (c.in >= 0) close(c.in);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (c.out >= 0) close(c.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads from fd into text until it holds `wanted` lines, the end, or the
// deadline; returns whether the lines came.
inline bool read_lines(int fd, std::string& text, std::size_t wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto count = [&] { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
    while (count() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return count() >= wanted;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

inline std::string read_all(int fd) {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

inline bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ktool

#endif
