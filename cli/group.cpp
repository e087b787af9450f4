#include "group.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "report.h"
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

bool same_file(const platform::FileInfo& a, const platform::FileInfo& b) {
    return a.known && b.known && a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

platform::FileInfo input_info(const std::string& name) {
    return name == "-" ? platform::file_info(platform::kStdin) : platform::file_info(name);
}

// The first bytes of a file, "" when it cannot be read.
std::string head_of(const std::string& name) {
    std::string why, head(4096, '\0');
    const int fd = platform::open_read(name, why);
    if (fd < 0) return "";
    const long long n = platform::read(fd, &head[0], head.size(), why);
    platform::close(fd);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
}

// A file the run writes besides its rows (--summary=FILE, --report FILE):
// opened before the batch runs, so that one that cannot be written fails
// the run before it starts, and written after it.
struct OutputFile {
    const char* what;                          // "summary", "report"
    bool (*ours)(const std::string& head);     // holds what a run writes there
    std::string name;
    int fd = -1;
};

// The rows of one batch of lines: grouped in parts by the pool, each part's
// rows in a buffer of its own, written in part order.
struct Batch {
    struct alignas(64) Part : OutBuf {};  // on cache lines of their own: threads fill them at once
    LineBatch lines;
    long long firstLine = 0;
    int parts = 0;  // parts grouped and not yet written
    std::vector<Part> out;
    WorkerPool::Job job;  // groups one part; lives while the pool runs it
};

// One run of `kestrava group`.
class GroupRun {
public:
    GroupRun(const Options& o, const TierLists& lists);
    int run();

private:
    bool prepare_outputs(const std::vector<std::string>& inputs);
    void start_pool();
    void group_input(const std::string& name);
    void group_records(Input& in, InputReport& report);
    void group_xml(Input& in, InputReport& report);
    // The lines of a batch, handed to the pool.
    void start_grouping(Batch& batch);
    void finish_grouping();
    void write_results(Batch& batch);
    void warn_reshaped(const Input& in, InputReport& report);
    void write_outputs();
    bool write_output(OutputFile& file, const std::string& text);
    void fail(InputReport& report, const std::string& message);

    const Options& o_;
    const TierLists& lists_;
    const bool detailed_;  // counts for the summary or the report
    Progress progress_;
    Writer writer_;
    ResultFormatter formatter_;
    OutputFile summary_{"summary", is_summary_text, "", -1}, report_{"report", is_report_html, "", -1};
    std::unique_ptr<WorkerPool> pool_;
    bool help_ = false;  // this thread groups too, beside reading and writing
    struct alignas(64) Counts : Tally {
        explicit Counts(bool detailed) : Tally(detailed) {}
    };
    std::vector<Counts> tallies_;  // one per slot of the pool, and one for this thread
    Tally runTotal_;               // every row of the run: XML rows as they come, the lines' at the end
    RunSummary runSummary_;
    Batch batches_[2];
    long long records_ = 0, bytesBefore_ = 0;
    int status_ = 0;
};

long long total_size(const std::vector<std::string>& inputs) {
    long long total = 0;
    for (const std::string& name : inputs) {
        const platform::FileInfo info = input_info(name);
        if (!info.regular) return -1;
        total += name == "-" ? info.size - std::max(0LL, platform::position(platform::kStdin)) : info.size;
    }
    return total;
}

std::vector<std::string> inputs_of(const Options& o) {
    return o.inputs.empty() ? std::vector<std::string>{"-"} : o.inputs;
}

GroupRun::GroupRun(const Options& o, const TierLists& lists)
    : o_(o),
      lists_(lists),
      detailed_(o.summary || !o.reportFile.empty()),
      progress_(o.progress, total_size(inputs_of(o))),
      formatter_(o.output),
      runTotal_(detailed_) {
    summary_.name = o.summaryFile;
    report_.name = o.reportFile;
}

void GroupRun::fail(InputReport& report, const std::string& message) {
    progress_.message("kestrava: " + message + "\n");
    report.errors = 1;
    status_ = 1;
}

// An output file must not be an input, standard output or the other output
// file (the same name, or the same device and inode), and must not hold
// anything but what a run writes there: it is refused before anything runs.
bool GroupRun::prepare_outputs(const std::vector<std::string>& inputs) {
    const platform::FileInfo stdoutInfo = platform::file_info(platform::kStdout);
    std::vector<OutputFile*> files;
    for (OutputFile* f : {&summary_, &report_})
        if (!f->name.empty()) files.push_back(f);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const OutputFile& f = *files[i];
        const platform::FileInfo info = platform::file_info(f.name);
        std::string clash;
        for (const std::string& name : inputs)
            if ((name != "-" && name == f.name) || same_file(info, input_info(name))) clash = "input file";
        if (same_file(info, stdoutInfo)) clash = "output file";
        for (std::size_t k = 0; k < i; ++k)
            if (files[k]->name == f.name || same_file(info, platform::file_info(files[k]->name)))
                clash = std::string(files[k]->what) + " file";
        if (!clash.empty()) {
            std::fprintf(stderr, "kestrava: %s: %s file is %s\n", f.name.c_str(), f.what, clash.c_str());
            return false;
        }
        if (info.regular && info.size > 0 && !f.ours(head_of(f.name))) {
            std::fprintf(stderr, "kestrava: %s: not overwritten: it holds no kestrava %s (remove it, or name another file)\n",
                         f.name.c_str(), f.what);
            return false;
        }
    }
    for (OutputFile* f : files) {
        std::string why;
        f->fd = platform::open_write(f->name, why);
        if (f->fd < 0) {
            std::fprintf(stderr, "kestrava: cannot write the %s to %s: %s\n", f->what, f->name.c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

// One grouping thread beside this one, which reads and writes; with more,
// this thread is one of them and groups whenever it has read ahead.  Fewer
// when the system will not start as many: the run goes on with those it got.
void GroupRun::start_pool() {
    int threads = o_.threads;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    const int wanted = threads > 1 ? threads - 1 : 1;
    pool_.reset(new WorkerPool(wanted));
    help_ = threads > 1 || pool_->size() == 0;
    if (pool_->size() < wanted) {
        const int got = pool_->size() + (help_ ? 1 : 0);
        progress_.message("kestrava: warning: " + std::to_string(threads) + " grouping threads asked for, the system " +
                          "started " + std::to_string(got) + " (" + pool_->failure() + "); grouping on " +
                          std::to_string(got) + "\n");
    }
    tallies_.assign(static_cast<std::size_t>(pool_->size() + 1), Counts(detailed_));
}

void GroupRun::start_grouping(Batch& batch) {
    // Parts enough for each grouping thread to take several, so that one the
    // system holds back delays the batch little.
    const std::size_t n = batch.lines.size();
    const int threads = pool_->size() + (help_ ? 1 : 0);
    batch.parts = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(4 * threads, (n + 63) / 64)));
    if (batch.out.size() < static_cast<std::size_t>(batch.parts)) batch.out.resize(batch.parts);
    batch.job = [this, &batch, n](int part, int slot) {
        OutBuf& out = batch.out[part];
        Tally& tally = tallies_[slot];
        const std::size_t lo = n * part / batch.parts, hi = n * (part + 1) / batch.parts;
        const kestrava_tier_set* set = lists_.set();
        kestrava_result r;
        for (std::size_t i = lo; i < hi; ++i) {
            const LineView& line = batch.lines[i];
            kestrava_group_with(set, line.data, line.length, &r);
            formatter_.format(out, line.line, r);
            tally.count(r);
        }
    };
    pool_->start(batch.job, batch.parts);
}

void GroupRun::finish_grouping() {
    if (help_) pool_->help();
    pool_->wait();
}

void GroupRun::write_results(Batch& batch) {
    for (int p = 0; p < batch.parts; ++p) {
        writer_.write(batch.out[p]);
        batch.out[p].clear();
    }
    batch.parts = 0;
}

// Groups every line of a fixed-width input and writes the results in input
// order.  The rule: one batch is grouped by the pool while this thread
// writes the results of the batch before and reads the next, then, when it
// helps, groups what is left.  When the input has nothing more yet (a pipe
// from a slow producer), a batch's results are written before this thread
// waits for more, so that they never wait for input that has not arrived.
void GroupRun::group_records(Input& in, InputReport& report) {
    Batch* grouping = &batches_[0];
    Batch* other = &batches_[1];
    Input::Status status = in.next_lines(grouping->lines);
    while (status == Input::Status::Lines) {
        start_grouping(*grouping);
        write_results(*other);
        status = writer_.failed() ? Input::Status::End : in.next_lines(other->lines, false);
        finish_grouping();
        if (status == Input::Status::Later) {
            write_results(*grouping);
            status = writer_.failed() ? Input::Status::End : in.next_lines(other->lines, true);
        }
        progress_.update(bytesBefore_ + in.bytes_read(), records_ + in.reader().lines);
        std::swap(grouping, other);
    }
    write_results(*other);
    if (!in.refusal().empty()) fail(report, in.display_name() + ": " + in.refusal());
    warn_reshaped(in, report);
    report.records = in.reader().lines;
}

// The one warning per input for each way reading reshaped it, in the
// library's words.
void GroupRun::warn_reshaped(const Input& in, InputReport& report) {
    const kestrava_reader& r = in.reader();
    report.blankLines = r.blank_lines;
    report.cutLines = r.long_lines;
    report.crLines = r.cr_line_ends ? r.lines : 0;
    std::string notes(kestrava_reader_notes(&r, nullptr, 0) + 1, '\0');
    notes.resize(kestrava_reader_notes(&r, &notes[0], notes.size()));
    for (std::size_t at = 0, end; at < notes.size(); at = end + 1) {
        end = notes.find('\n', at);
        progress_.message("kestrava: warning: " + in.display_name() + ": " + notes.substr(at, end - at + 1));
    }
}

void GroupRun::group_xml(Input& in, InputReport& report) {
    XmlDocument doc;
    if (!read_xml_document(in, doc)) return;
    kestrava_result r;
    const std::string why = group_xml_document(lists_.set(), doc, r);
    if (!why.empty()) {
        progress_.message("kestrava: " + in.display_name() + ": XML document not grouped (result 99): " + why + "\n");
        report.xmlNotGrouped = 1;
    }
    OutBuf row;
    formatter_.format(row, 1, r);
    writer_.write(row);
    runTotal_.count(r);
    report.records = 1;
}

void GroupRun::group_input(const std::string& name) {
    InputReport report;
    report.name = name;
    Input in;
    if (!in.open(name)) {
        fail(report, in.error());
    } else if (same_file(in.info(), platform::file_info(platform::kStdout))) {
        // As cat does: reading what this run writes would never end.
        fail(report, in.display_name() + ": input file is output file");
    } else {
        formatter_.set_input(name);
        const Content content = in.detect();
        const bool xmlContent = content == Content::Xml || content == Content::Utf16Xml || content == Content::Utf32Xml;
        if (o_.format == InputFormat::Xml || (o_.format == InputFormat::Auto && xmlContent))
            group_xml(in, report);
        else
            group_records(in, report);
        if (in.failed()) fail(report, in.error());
        records_ += report.records;
        bytesBefore_ += in.bytes_read();
        progress_.update(bytesBefore_, records_);
    }
    runSummary_.inputs.push_back(report);
}

bool GroupRun::write_output(OutputFile& file, const std::string& text) {
    std::string why;
    const bool ok = platform::truncate(file.fd, why) && platform::write_all(file.fd, text.data(), text.size(), why);
    // A full disk often shows only when the written text goes out at close.
    const bool closed = platform::close_written(file.fd, why);
    file.fd = -1;
    if (ok && closed) return true;
    progress_.message("kestrava: cannot write the " + std::string(file.what) + " to " + file.name + ": " + why + "\n");
    return false;
}

void GroupRun::write_outputs() {
    for (const Tally& t : tallies_) runTotal_.merge(t);
    warn_tier_may_be_d(stderr, lists_, runTotal_.flagged_by_version());
    if (!detailed_) return;
    runSummary_.tally = runTotal_;
    runSummary_.lists = lists_rows(lists_);
    if (o_.summary) {
        const std::string text = summary_text(runSummary_);
        if (summary_.name.empty()) progress_.message(text);  // standard error
        else if (!write_output(summary_, text)) status_ = 1;
    }
    if (!report_.name.empty()) {
        kestrava_result blank;
        kestrava_not_grouped(0, &blank);
        const std::string about = std::string("Made by kestrava ") + KESTRAVA_TOOL_VERSION + " with libKestrava " +
                                  kestrava_version() + " (grouper release " + blank.grouper_release + ").";
        if (!write_output(report_, report_html(runSummary_, about))) status_ = 1;
    }
}

int GroupRun::run() {
    const std::vector<std::string> inputs = inputs_of(o_);
    if (!prepare_outputs(inputs)) return 1;
    // Not even the header goes into a file that is the only input.
    const platform::FileInfo output = platform::file_info(platform::kStdout);
    const bool someNotOutput =
        std::any_of(inputs.begin(), inputs.end(), [&](const std::string& n) { return !same_file(input_info(n), output); });
    if (o_.header && someNotOutput) writer_.write(formatter_.header());
    start_pool();
    for (const std::string& name : inputs) {
        group_input(name);
        if (writer_.failed()) break;
    }
    progress_.finish();
    if (writer_.failed()) {
        std::fprintf(stderr, "kestrava: cannot write the results: %s\n", writer_.error().c_str());
        status_ = 1;
    }
    write_outputs();
    return status_;
}

}  // namespace

int run_group(const Options& options, const TierLists& lists) { return GroupRun(options, lists).run(); }

}  // namespace kestrava::cli
