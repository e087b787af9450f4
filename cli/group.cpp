#include "group.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "summary.h"
#include "tier_lists.h"
#include "worker_pool.h"
#include "xml_input.h"

#ifndef KESTRAVA_TOOL_VERSION
#error "KESTRAVA_TOOL_VERSION comes from the CMake project version"
#endif

namespace kestrava::cli {
namespace {

// Writes to standard output, remembering the first failure.
class Writer {
public:
    void write(const char* p, std::size_t n) {
        if (failed_ || n == 0) return;
        failed_ = !platform::write_all(platform::kStdout, p, n, error_);
    }
    void write(const OutBuf& b) { write(b.data(), b.size()); }
    void write(const std::string& s) { write(s.data(), s.size()); }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

// Grouping state kept from batch to batch: the outputs of each part of the
// two batches that take turns (one is written while the next is grouped),
// and the counts of each grouping thread.
struct Grouping {
    // Each on cache lines of its own: different threads fill them at once.
    struct alignas(64) Part : OutBuf {};
    struct alignas(64) Counts : Tally {
        explicit Counts(bool detailed) : Tally(detailed) {}
    };
    std::vector<Part> out[2];
    std::vector<Counts> tallies;  // one per slot of the pool, and one for the reading thread
};

// Writes the outputs of parts 0..parts-1 of batch side `which`, in part
// order, and empties them.
void write_outputs(Writer& writer, Grouping& g, int parts, int which) {
    for (int p = 0; p < parts; ++p) {
        writer.write(g.out[which][p]);
        g.out[which][p].clear();
    }
}

// Groups every line of a fixed-width input and writes the results in input
// order.  Batch k is grouped by the pool while this thread writes the
// results of batch k-1 and reads batch k+1, then, when it helps, groups
// what is left of batch k.  When the input has nothing more yet (a pipe from
// a slow producer), batch k's results are written before this thread waits
// for more, so that they never wait for input that has not arrived.
void group_lines(Input& in, const ResultFormatter& formatter, Grouping& g, WorkerPool& pool, bool help, Writer& writer,
                 Progress& progress, long long bytesBefore, long long recordsBefore) {
    std::vector<LineView> batches[2];
    long long lineBase = 0, rows = 0;
    int previousParts = 0, k = 0;
    // Parts enough for each grouping thread to take several, so that one
    // the system holds back delays the batch little.
    const int threads = pool.size() + (help ? 1 : 0);
    Input::Status status = in.next_lines(batches[0]);
    while (status == Input::Status::Lines) {
        const std::vector<LineView>& lines = batches[k];
        const std::size_t n = lines.size();
        const int parts = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(4 * threads, (n + 63) / 64)));
        if (g.out[k].size() < static_cast<std::size_t>(parts)) g.out[k].resize(parts);
        const long long base = lineBase;
        const WorkerPool::Job job = [&, k, n, parts, base](int part, int slot) {
            OutBuf& out = g.out[k][part];
            Tally& tally = g.tallies[slot];
            const std::size_t lo = n * part / parts, hi = n * (part + 1) / parts;
            kestrava_result r;
            for (std::size_t i = lo; i < hi; ++i) {
                const LineView& line = lines[i];
                kestrava_group(line.data, std::min(line.size, kRecordWidth), &r);
                formatter.format(out, base + 1 + static_cast<long long>(i), r);
                tally.count(r);
            }
        };
        pool.start(job, parts);
        write_outputs(writer, g, previousParts, k ^ 1);
        status = writer.failed() ? Input::Status::End : in.next_lines(batches[k ^ 1], false);
        rows += static_cast<long long>(n);
        if (help) pool.help();
        pool.wait();
        previousParts = parts;
        if (status == Input::Status::Later) {
            write_outputs(writer, g, parts, k);
            previousParts = 0;
            status = writer.failed() ? Input::Status::End : in.next_lines(batches[k ^ 1], true);
        }
        lineBase += static_cast<long long>(n);
        progress.update(bytesBefore + in.bytes_read(), recordsBefore + rows);
        k ^= 1;
    }
    write_outputs(writer, g, previousParts, k ^ 1);
}

std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The one warning per input for each way reading reshaped it.
void warn_reshaped(Progress& progress, const Input& in, InputReport& report) {
    const ReadNotes& notes = in.notes();
    const std::string name = in.display_name();
    report.blankLines = notes.blankLines;
    report.cutLines = notes.longLines;
    report.crLines = notes.crLineEnds ? notes.lines : 0;
    if (notes.crLineEnds)
        progress.message("kestrava: warning: " + name +
                         ": its lines end in CR alone (old Macintosh text); read as lines at each CR: " +
                         plural(notes.lines, "line", "lines") + "\n");
    if (notes.blankLines)
        progress.message("kestrava: warning: " + name + ": " + plural(notes.blankLines, "blank line", "blank lines") +
                         " (first: line " + std::to_string(notes.firstBlankLine) +
                         ") grouped as blank records, result 1\n");
    if (notes.longLines)
        progress.message("kestrava: warning: " + name + ": " + plural(notes.longLines, "line", "lines") +
                         " longer than a record (" + std::to_string(kRecordWidth) + " positions) cut to it (first: line " +
                         std::to_string(notes.firstLongLine) + ")\n");
}

bool same_file(const platform::FileInfo& a, const platform::FileInfo& b) {
    return a.known && b.known && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

// Writes text to the file, or standard error for an empty name.
bool write_text(const std::string& file, const std::string& text, const char* what, Progress& progress) {
    if (file.empty()) {
        progress.message(text);
        return true;
    }
    std::FILE* f = std::fopen(file.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int error = errno;
    // A full disk often shows only when the buffered text goes out at close.
    if (f && std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) progress.message("kestrava: cannot write the " + std::string(what) + " to " + file + ": " + std::strerror(error) + "\n");
    return ok;
}

}  // namespace

int run_group(const Options& o) {
    int threads = o.threads;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;

    std::vector<std::string> inputs = o.inputs;
    if (inputs.empty()) inputs.push_back("-");

    const platform::FileInfo output = platform::file_info(platform::kStdout);
    long long total = 0;
    bool someNotOutput = false;
    for (const std::string& name : inputs) {
        const platform::FileInfo info = name == "-" ? platform::file_info(platform::kStdin) : platform::file_info(name);
        if (!info.regular) total = -1;
        else if (total >= 0) total += info.size;
        someNotOutput = someNotOutput || !same_file(info, output);
    }
    Progress progress(o.progress, total);

    Writer writer;
    ResultFormatter formatter(o.output);
    // Not even the header goes into a file that is the only input.
    if (o.header && someNotOutput) writer.write(formatter.header());

    const bool detailed = o.summary || !o.reportFile.empty();
    // One grouping thread beside this one, which reads and writes; with more,
    // this thread is one of them and groups whenever it has read ahead.
    const bool help = threads > 1;
    WorkerPool pool(help ? threads - 1 : 1);
    Grouping grouping;
    grouping.tallies.assign(static_cast<std::size_t>(pool.size() + 1), Grouping::Counts(detailed));
    Tally xmlTally(detailed);
    RunSummary run;
    OutBuf row;

    long long records = 0, bytesBefore = 0;
    int status = 0;
    for (const std::string& name : inputs) {
        InputReport report;
        report.name = name;
        Input in;
        auto fail = [&](const std::string& message) {
            progress.message("kestrava: " + message + "\n");
            report.errors = 1;
            status = 1;
        };
        if (!in.open(name)) {
            fail(in.error());
            run.inputs.push_back(report);
            continue;
        }
        // As cat does: reading what this run writes would never end.
        if (same_file(in.info(), output)) {
            fail(in.display_name() + ": input file is output file");
            run.inputs.push_back(report);
            continue;
        }
        formatter.set_input(name);
        const Content content = in.detect();
        const bool utf16 = content == Content::Utf16Xml || content == Content::Utf16Text;
        const bool xml = o.format == InputFormat::Xml ||
                         (o.format == InputFormat::Auto && (content == Content::Xml || content == Content::Utf16Xml));
        if (xml) {
            XmlDocument doc;
            if (read_xml_document(in, doc)) {
                kestrava_result r;
                const std::string why = group_xml_document(doc, r);
                if (!why.empty()) {
                    progress.message("kestrava: " + in.display_name() + ": XML document not grouped (result 99): " +
                                     why + "\n");
                    report.xmlNotGrouped = 1;
                }
                row.clear();
                formatter.format(row, 1, r);
                writer.write(row);
                xmlTally.count(r);
                report.records = 1;
            }
        } else if (utf16) {
            fail(in.display_name() +
                 ": UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)");
        } else {
            group_lines(in, formatter, grouping, pool, help, writer, progress, bytesBefore, records);
            warn_reshaped(progress, in, report);
            report.records = in.notes().lines;
        }
        if (in.failed()) fail(in.error());
        records += report.records;
        bytesBefore += in.bytes_read();
        progress.update(bytesBefore, records);
        run.inputs.push_back(report);
        if (writer.failed()) break;
    }
    progress.finish();
    if (writer.failed()) {
        std::fprintf(stderr, "kestrava: cannot write the results: %s\n", writer.error().c_str());
        status = 1;
    }
    for (const Tally& t : grouping.tallies) xmlTally.merge(t);
    warn_tier_may_be_d(stderr, xmlTally.flagged_by_version());
    if (detailed) {
        run.tally = xmlTally;
        if (o.summary && !write_text(o.summaryFile, summary_text(run), "summary", progress)) status = 1;
        if (!o.reportFile.empty()) {
            kestrava_result blank;
            kestrava_group(nullptr, 0, &blank);
            const std::string about = std::string("Made by kestrava ") + KESTRAVA_TOOL_VERSION + " with libKestrava " +
                                      kestrava_version() + " (grouper release " + blank.grouper_release + ").";
            if (!write_text(o.reportFile, report_html(run, "Kestrava grouping report", about), "report", progress))
                status = 1;
        }
    }
    return status;
}

}  // namespace kestrava::cli
