// The tool's progress bar on its own: messages never written into the bar.
// (The input rules the tool reads with are the library's: tests/api/test_input.cpp.)
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "progress.h"
#include "tool_support.h"

namespace {

// Messages go to the terminal with the bar cleared first, and the bar comes
// back after them.
TEST(Progress, ClearsTheBarBeforeAMessage) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(slave, 2);
    {
        kestrava::cli::Progress bar(true, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        bar.update(500, 10);
        bar.message("kestrava: a.xml: XML document not grouped (result 99): why\n");
        bar.update(600, 12);
        bar.finish();
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(slave);
    std::string seen;
    ktool::read_lines(master, seen, 1, std::chrono::seconds(10));
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    const std::size_t bar = seen.find("\r["), message = seen.find("kestrava: a.xml");
    ASSERT_NE(bar, std::string::npos) << seen;
    ASSERT_NE(message, std::string::npos) << seen;
    EXPECT_LT(bar, message);
    EXPECT_EQ(seen.substr(message - 4, 4), "\r\033[K") << "the message is written into the bar";
    const std::size_t again = seen.find("\r[", message);
    ASSERT_NE(again, std::string::npos) << "the bar does not come back";
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K");  // and is gone at the end
}

}  // namespace
