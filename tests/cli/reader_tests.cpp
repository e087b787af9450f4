// The tool's reader and progress bar on their own: lines split across
// buffer and read boundaries as a plain model splits them, from files and
// from pipes fed in pieces; messages never written into the bar.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "progress.h"
#include "tool_support.h"

namespace {

using kestrava::cli::Input;
using kestrava::cli::LineView;

using Line = std::string;

// How a reader with a buffer of `capacity` bytes hands out the lines of
// content: split at LF, a CR before it dropped, a line of capacity bytes or
// more cut to its first capacity bytes.
std::vector<Line> model(const std::string& content, std::size_t capacity) {
    std::vector<Line> out;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t nl = content.find('\n', at);
        const bool fragment = nl == std::string::npos;
        if (fragment) nl = content.size();
        std::string raw = content.substr(at, nl - at);
        if (raw.size() >= capacity) raw.resize(capacity);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        out.push_back(raw);
        at = nl + 1;
    }
    return out;
}

std::string random_content(std::mt19937& rnd, std::size_t capacity) {
    static const char alphabet[] = "ABCD \t\r";
    std::string s;
    const int lines = 1 + rnd() % 60;
    for (int i = 0; i < lines; ++i) {
        const std::size_t length = rnd() % 4 == 0 ? rnd() % (3 * capacity) : rnd() % capacity;
        for (std::size_t k = 0; k < length; ++k) s += alphabet[rnd() % 7];
        if (i + 1 < lines || rnd() % 2) s += '\n';
    }
    return s;
}

// Reads every line; each batch is checked again after the next call, which
// must leave it as it was.
std::vector<Line> read_lines(Input& in, std::mt19937& rnd) {
    std::vector<Line> got;
    std::vector<LineView> batches[2];
    std::vector<Line> previous;
    int k = 0;
    for (;;) {
        Input::Status s = in.next_lines(batches[k], rnd() % 2 == 0);
        if (s == Input::Status::Later) s = in.next_lines(batches[k], true);
        for (std::size_t i = 0; i < previous.size(); ++i) {
            const LineView& v = batches[k ^ 1][i];
            EXPECT_EQ(std::string(v.data, v.size), previous[i])
                << "a batch changed under the next call";
        }
        if (s == Input::Status::End) break;
        previous.clear();
        for (const LineView& v : batches[k]) previous.emplace_back(v.data, v.size);
        got.insert(got.end(), previous.begin(), previous.end());
        k ^= 1;
    }
    return got;
}

TEST(Reader, SplitsLinesAsTheModelAcrossBufferAndReadBoundaries) {
    char tmpl[] = "/tmp/kestrava-reader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/in.txt";
    std::mt19937 rnd(13);
    for (int round = 0; round < 300; ++round) {
        const std::size_t capacity = 8 + rnd() % 120;
        const std::string content = random_content(rnd, capacity);
        const std::vector<Line> want = model(content, capacity);
        long long blanks = 0;  // empty, or blanks and tabs only
        for (const Line& l : want) blanks += l.find_first_not_of(" \t") == std::string::npos;

        ktool::write_file(file, content);
        Input fromFile(capacity);
        ASSERT_TRUE(fromFile.open(file));
        ASSERT_EQ(read_lines(fromFile, rnd), want) << "file, capacity " << capacity << ", round " << round;
        EXPECT_EQ(fromFile.notes().blankLines, blanks);
        EXPECT_FALSE(fromFile.failed()) << fromFile.error();

        // The same from a pipe that a writer feeds in pieces of any size.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const unsigned seed = rnd();
        const pid_t writer = fork();
        if (writer == 0) {
            close(p[0]);
            std::mt19937 pieces(seed);
            for (std::size_t at = 0; at < content.size();) {
                const std::size_t n = std::min<std::size_t>(1 + pieces() % 40, content.size() - at);
                ktool::write_all(p[1], content.substr(at, n));
                at += n;
                if (pieces() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            _exit(0);
        }
        close(p[1]);
        Input fromPipe(capacity);
        ASSERT_TRUE(fromPipe.open("/dev/fd/" + std::to_string(p[0])));
        EXPECT_EQ(read_lines(fromPipe, rnd), want) << "pipe, capacity " << capacity << ", round " << round;
        close(p[0]);
        waitpid(writer, nullptr, 0);
    }
    std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

TEST(Reader, TellsContentAndLineEndsFromTheFirstBytes) {
    char tmpl[] = "/tmp/kestrava-reader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string file = std::string(tmpl) + "/in";
    const std::string record(kestrava::cli::kRecordWidth, 'R');
    using kestrava::cli::Content;
    struct Case {
        std::string content;
        Content detected;
        std::vector<std::string> lines;
        bool bom, cr;
    } table[] = {
        {"IRF\nX", Content::Records, {"IRF", "X"}, false, false},
        {"\xEF\xBB\xBFIRF\r\nX\r\n", Content::Records, {"IRF", "X"}, true, false},
        {" \r\n\t<ASSESSMENT/>", Content::Xml, {}, false, false},
        {"\xEF\xBB\xBF<A/>", Content::Xml, {}, false, false},
        {std::string("\xFF\xFE \0<\0", 6), Content::Utf16Xml, {}, false, false},
        {std::string("\xFE\xFF\0<", 4), Content::Utf16Xml, {}, false, false},
        {std::string("<\0A\0", 4), Content::Utf16Xml, {}, false, false},
        {std::string("\xFF\xFEI\0", 4), Content::Utf16Text, {}, false, false},
        // CR alone ends lines only when the first line would be longer than a record.
        {record + "\r" + record + "\r\rX", Content::Records, {record, record, "", "X"}, false, true},
        {record + "\r\n" + "A\rB\n", Content::Records, {record, "A\rB"}, false, false},
        {"A\rB\n", Content::Records, {"A\rB"}, false, false},
    };
    for (const Case& c : table) {
        ktool::write_file(file, c.content);
        Input in;
        ASSERT_TRUE(in.open(file));
        EXPECT_EQ(in.detect(), c.detected) << c.content;
        if (c.detected != Content::Records) continue;
        std::vector<std::string> got;
        std::vector<LineView> lines;
        while (in.next_lines(lines) == Input::Status::Lines)
            for (const LineView& v : lines) got.emplace_back(v.data, v.size);
        EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
        EXPECT_EQ(in.notes().byteOrderMark, c.bom);
        EXPECT_EQ(in.notes().crLineEnds, c.cr);
    }
    std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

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
