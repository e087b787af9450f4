// Progress bar on standard error: records done, rate and time left, drawn
// only when standard error is a terminal and the input size is known.
// Messages during the run go through it, so that none is written into the bar.
#ifndef KESTRAVA_CLI_PROGRESS_H
#define KESTRAVA_CLI_PROGRESS_H

#include <chrono>
#include <string>

namespace kestrava::cli {

class Progress {
public:
    // totalBytes < 0: size unknown, no bar.
    Progress(bool wanted, long long totalBytes);
    void update(long long bytesDone, long long records);
    // Writes one line to standard error ("kestrava: ..." and its newline
    // included) with the bar out of the way; the bar comes back at the next
    // update.
    void message(const std::string& line);
    // Removes the bar for good.
    void finish();

private:
    void clear();
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    long long total_, bytes_ = 0, records_ = 0;
    Clock::time_point start_, last_;
};

}  // namespace kestrava::cli

#endif
