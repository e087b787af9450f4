/*
 * Draws a one-line progress bar on standard error and keeps other output from landing inside it.
 * The constructor decides once whether drawing is on. update stores the latest counts on every
 * call but redraws at most every 200 ms, using "\r" and an erase-to-end-of-line sequence. message
 * erases the bar, writes its line and makes the next update redraw at once. finish erases the bar
 * and turns drawing off for the rest of the run.
 */
#include "progress.h"

#include <cstdio>

#include "platform.h"

namespace kestrava::cli {

Progress::Progress(bool wanted, long long totalBytes)
    : enabled_(wanted && totalBytes > 0 && platform::is_terminal(platform::kStderr)),
      total_(totalBytes),
      start_(Clock::now()),
      last_(start_) {}

void Progress::update(long long bytesDone, long long records) {
    bytes_ = bytesDone;
    records_ = records;
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // Calls within 200 ms of the last draw only store the counts.
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Clamped to 1.0, so input read past the expected size never shows above 100%; total_ is above
    // zero whenever drawing is on.
    const double fraction = bytesDone >= total_ ? 1.0 : static_cast<double>(bytesDone) / total_;
    const double rate = seconds > 0 ? records / seconds : 0;
    // Elapsed time scaled by the undone share, rounded: 30 s at fraction 0.25 gives 30 * 0.75 /
    // 0.25 = 90 s, shown as 1:30.
    const long left = fraction > 0 ? static_cast<long>(seconds * (1 - fraction) / fraction + 0.5) : 0;
    constexpr int kWidth = 30;
    char bar[kWidth + 1];
    const int filled = static_cast<int>(fraction * kWidth);
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    char text[256];
    int n = std::snprintf(text, sizeof text, "[%s] %3d%%  %lld records  %.0f records/s  %ld:%02ld left", bar,
                          static_cast<int>(fraction * 100), records, rate, left / 60, left % 60);
    // A line wider than the terminal would wrap, and "\r" would then redraw
    // only its last part.
    const int columns = platform::terminal_columns(platform::kStderr);
    if (columns > 1 && n > columns - 1) n = columns - 1;
    // snprintf returns a negative value on an encoding error, so nothing is drawn.
    if (n < 0) return;
    // snprintf reports the untruncated length, so n is capped to what the buffer really holds.
    if (n > static_cast<int>(sizeof text) - 1) n = static_cast<int>(sizeof text) - 1;
    std::fprintf(stderr, "\r%.*s\033[K", n, text);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
}

void Progress::message(const std::string& line) {
    clear();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Draw again at the next update, with what is known now.
    if (enabled_) last_ = Clock::now() - std::chrono::milliseconds(200);
}

void Progress::finish() {
    clear();
    enabled_ = false;
}

}  // namespace kestrava::cli
