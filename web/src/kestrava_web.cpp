// The calls the JavaScript package (web/npm) makes into the WebAssembly
// module.  Grouping, explaining and the tier lists are the library's
// kestrava_* calls; the batch outputs (CSV, JSON Lines, summary, report,
// the lists table) are the kestrava tool's own formatting code, and files
// are read with the tool's reader, so the page and the package write what
// the tool writes.  Nothing here decides a result.
//
// Data crosses through areas owned by this file: the host writes a record
// or a document into the input area and reads the result area back by the
// field offsets kw_layout gives; texts come back in the text area.
#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "output.h"
#include "summary.h"
#include "tier_lists.h"
#include "xml_input.h"

using namespace kestrava::cli;

namespace {

std::vector<char> inputArea(KESTRAVA_RECORD_LEN);
kestrava_result resultArea;
std::string textArea;

// The flags of kestrava_result.flags, by the names results carry them under.
struct FlagName {
    const char* name;
    unsigned bit;
};
const FlagName kFlags[] = {
    {"tierMayBeD", KESTRAVA_TIER_MAY_BE_D},
};

// A text handed back: kept in the text area until the next call.
const char* give(std::string text) {
    textArea = std::move(text);
    return textArea.c_str();
}

// Everything an open FILE* stream receives, as a string (the tool's lists
// table and its warning print to a stream).
template <class Print>
std::string printed(Print print) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    if (!f) return "";
    print(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

}  // namespace

extern "C" {

// ---- areas and layout ----------------------------------------------------

// The input area, grown to at least size bytes.
EMSCRIPTEN_KEEPALIVE char* kw_input(std::size_t size) {
    if (inputArea.size() < size) inputArea.resize(size);
    return inputArea.data();
}

EMSCRIPTEN_KEEPALIVE kestrava_result* kw_result() { return &resultArea; }

EMSCRIPTEN_KEEPALIVE const char* kw_text() { return textArea.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_text_length() { return textArea.size(); }

// Offsets of the result's fields, in this order, then the sizes the host
// needs to know: result, cmg_code, return_code, motor_score, cog_score, age,
// rule_version, grouper_release, ric, flags, message; the bytes of a record
// grouping reads; the largest XML document read.
EMSCRIPTEN_KEEPALIVE const int* kw_layout() {
    static const int layout[] = {
        offsetof(kestrava_result, result),       offsetof(kestrava_result, cmg_code),
        offsetof(kestrava_result, return_code),  offsetof(kestrava_result, motor_score),
        offsetof(kestrava_result, cog_score),    offsetof(kestrava_result, age),
        offsetof(kestrava_result, rule_version), offsetof(kestrava_result, grouper_release),
        offsetof(kestrava_result, ric),          offsetof(kestrava_result, flags),
        offsetof(kestrava_result, message),      KESTRAVA_RECORD_MIN,
        KESTRAVA_XML_MAX_BYTES,
    };
    return layout;
}

EMSCRIPTEN_KEEPALIVE int kw_flag_count() { return static_cast<int>(sizeof kFlags / sizeof kFlags[0]); }
EMSCRIPTEN_KEEPALIVE const char* kw_flag_name(int i) { return kFlags[i].name; }
EMSCRIPTEN_KEEPALIVE unsigned kw_flag_bit(int i) { return kFlags[i].bit; }

// ---- one assessment --------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int kw_group(std::size_t length) {
    return kestrava_group(inputArea.data(), length, &resultArea);
}

EMSCRIPTEN_KEEPALIVE int kw_group_xml(std::size_t length) {
    return kestrava_group_xml(inputArea.data(), length, &resultArea);
}

EMSCRIPTEN_KEEPALIVE const char* kw_explain(std::size_t length) {
    return give(whole_explanation([&](char* b, std::size_t n) { return kestrava_explain(inputArea.data(), length, b, n); }));
}

EMSCRIPTEN_KEEPALIVE const char* kw_explain_xml(std::size_t length) {
    return give(
        whole_explanation([&](char* b, std::size_t n) { return kestrava_explain_xml(inputArea.data(), length, b, n); }));
}

EMSCRIPTEN_KEEPALIVE const char* kw_result_meaning(int result) { return kestrava_result_meaning(result); }

EMSCRIPTEN_KEEPALIVE const char* kw_version() { return kestrava_version(); }

// ---- tier lists ------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int kw_tier_list_count() { return kestrava_tier_lists(nullptr, 0); }

// The list of rule version i as tab-separated fields: rule version, list
// name, rows bundled, rows expected, complete (1/0), source, SHA-256,
// import date.
EMSCRIPTEN_KEEPALIVE const char* kw_tier_list(int i) {
    const std::vector<kestrava_tier_list_info> lists = tier_lists();
    if (i < 0 || i >= static_cast<int>(lists.size())) return give("");
    const kestrava_tier_list_info& l = lists[static_cast<std::size_t>(i)];
    return give(std::string(l.rule_version) + "\t" + l.list_name + "\t" + std::to_string(l.rows_bundled) + "\t" +
                std::to_string(l.rows_expected) + "\t" + (l.complete ? "1" : "0") + "\t" + l.source + "\t" + l.sha256 +
                "\t" + l.imported_on);
}

// What `kestrava lists` prints.
EMSCRIPTEN_KEEPALIVE const char* kw_lists_text() {
    return give(printed([](std::FILE* f) { print_lists(f); }));
}

}  // extern "C"

// ---- a file, as the tool reads it ------------------------------------------
//
// A batch reads one input from the source the host lends (platform_web.cpp)
// and writes the tool's CSV and JSON Lines rows and counts for the summary
// and the report.

namespace {

enum class BatchState { Records, Xml, Done };

struct Batch {
    Input in{1u << 20};  // two 1 MiB buffers: memory stays bounded on any file
    std::unique_ptr<ResultFormatter> csv, jsonl;
    OutBuf csvOut, jsonlOut;
    RunSummary run;
    InputReport report;
    BatchState state = BatchState::Done;
    long long line = 0;
    std::string refusal;  // the input is not grouped at all: why
    std::string xmlNote;  // an XML document that got 99: why
};

// STAND-IN for the library's record reader: the lines of a records file,
// one buffer-full at a time, split by the tool's reader (cli/input.cpp).
// When the library exports its reader, this one function changes.
Input::Status next_records(Input& in, std::vector<LineView>& lines) { return in.next_lines(lines); }

void format_row(Batch& b, long long line, const kestrava_result& r) {
    if (b.csv) b.csv->format(b.csvOut, line, r);
    if (b.jsonl) b.jsonl->format(b.jsonlOut, line, r);
    b.run.tally.count(r);
}

}  // namespace

extern "C" {

// Opens the source the host lends as input `name` (the name the rows carry)
// and writes the CSV header.  Returns the batch, never null; a source that
// cannot be read or holds UTF-16 text is done at once with kw_batch_refusal.
EMSCRIPTEN_KEEPALIVE Batch* kw_batch_open(const char* name, int csv, int jsonl) {
    Batch* b = new Batch();
    if (csv) b->csv = std::make_unique<ResultFormatter>(OutputFormat::Csv);
    if (jsonl) b->jsonl = std::make_unique<ResultFormatter>(OutputFormat::Jsonl);
    for (ResultFormatter* f : {b->csv.get(), b->jsonl.get()})
        if (f) f->set_input(name);
    if (b->csv) b->csvOut.append(b->csv->header());
    b->report.name = name;
    if (!b->in.open(name)) {
        b->refusal = b->in.error();
        return b;
    }
    const Content content = b->in.detect();
    if (content == Content::Xml || content == Content::Utf16Xml) {
        b->state = BatchState::Xml;
    } else if (content == Content::Utf16Text) {
        // The tool's words for the same file.
        b->refusal = b->in.display_name() +
                     ": UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)";
    } else {
        b->state = BatchState::Records;
    }
    return b;
}

// Groups the next buffer-full of lines (or the XML document) into the
// output areas.  Returns 1 while more may follow, 0 when the input is done.
EMSCRIPTEN_KEEPALIVE int kw_batch_step(Batch* b) {
    if (b->state == BatchState::Xml) {
        XmlDocument doc;
        if (read_xml_document(b->in, b->in.detect(), false, doc)) {
            kestrava_result r;
            b->xmlNote = group_xml_document(doc, r);
            if (!b->xmlNote.empty()) b->report.xmlNotGrouped = 1;
            format_row(*b, 1, r);
            b->report.records = 1;
        }
        b->state = BatchState::Done;
        return 0;
    }
    if (b->state != BatchState::Records) return 0;
    std::vector<LineView> lines;
    if (next_records(b->in, lines) != Input::Status::Lines) {
        const ReadNotes& notes = b->in.notes();
        b->report.records = notes.lines;
        b->report.blankLines = notes.blankLines;
        b->report.cutLines = notes.longLines;
        b->report.crLines = notes.crLineEnds ? notes.lines : 0;
        b->state = BatchState::Done;
        return 0;
    }
    kestrava_result r;
    for (const LineView& line : lines) {
        kestrava_group(line.data, std::min(line.size, kRecordWidth), &r);
        format_row(*b, ++b->line, r);
    }
    return 1;
}

// The rows written since the last kw_batch_take_* call, and their length
// (kw_text_length is not used: rows need not be text).
EMSCRIPTEN_KEEPALIVE const char* kw_batch_csv(Batch* b) { return b->csvOut.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_batch_csv_length(Batch* b) { return b->csvOut.size(); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_jsonl(Batch* b) { return b->jsonlOut.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_batch_jsonl_length(Batch* b) { return b->jsonlOut.size(); }
EMSCRIPTEN_KEEPALIVE void kw_batch_taken(Batch* b) {
    b->csvOut.clear();
    b->jsonlOut.clear();
}

EMSCRIPTEN_KEEPALIVE double kw_batch_bytes_read(Batch* b) { return static_cast<double>(b->in.bytes_read()); }
EMSCRIPTEN_KEEPALIVE double kw_batch_records(Batch* b) { return static_cast<double>(b->run.tally.records()); }

// Why nothing of the input was grouped, why its XML document got 99, or
// why reading stopped early (the rows before it stand); "" when none.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_refusal(Batch* b) { return give(b->refusal); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_xml_note(Batch* b) { return give(b->xmlNote); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_read_error(Batch* b) { return give(b->in.failed() ? b->in.error() : ""); }

// The run's summary (--summary), as the tool writes it.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_summary(Batch* b) {
    RunSummary run = b->run;
    InputReport report = b->report;
    report.errors = !b->refusal.empty() || b->in.failed();
    run.inputs = {report};
    return give(summary_text(run));
}

// The run's HTML report (--report); about says what made it.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_report(Batch* b, const char* title, const char* about) {
    RunSummary run = b->run;
    InputReport report = b->report;
    report.errors = !b->refusal.empty() || b->in.failed();
    run.inputs = {report};
    return give(report_html(run, title, about));
}

// The tool's end-of-run warning about tiers that may be "D"; "" when none.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_warning(Batch* b) {
    const FlaggedCounts flagged = b->run.tally.flagged_by_version();
    return give(printed([&](std::FILE* f) { warn_tier_may_be_d(f, flagged); }));
}

EMSCRIPTEN_KEEPALIVE void kw_batch_close(Batch* b) { delete b; }

// ---- one file, as `kestrava explain` reads it ------------------------------

// Groups and explains the assessment of the source the host lends: its XML
// document, or its first line of records.  The result goes to the result
// area, the explanation to the text area.  Returns 0 for a line of records,
// 1 for an XML document, 2 when the input is refused (the reason in the
// text area, the result area untouched).
EMSCRIPTEN_KEEPALIVE int kw_inspect(const char* name) {
    Input in(1u << 20);
    if (!in.open(name)) {
        give(in.error());
        return 2;
    }
    const Content content = in.detect();
    if (content == Content::Xml || content == Content::Utf16Xml) {
        XmlDocument doc;
        if (!read_xml_document(in, content, false, doc)) {
            give(in.error());
            return 2;
        }
        group_xml_document(doc, resultArea);
        give(explain_xml_document(doc));
        return 1;
    }
    if (content == Content::Utf16Text) {
        give(in.display_name() +
             ": UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)");
        return 2;
    }
    std::vector<LineView> lines;
    if (next_records(in, lines) != Input::Status::Lines || lines.empty()) {
        give(in.failed() ? in.error() : in.display_name() + " has no line 1");
        return 2;
    }
    const std::size_t length = std::min(lines[0].size, kRecordWidth);
    kestrava_group(lines[0].data, length, &resultArea);
    give(whole_explanation([&](char* b, std::size_t n) { return kestrava_explain(lines[0].data, length, b, n); }));
    return 0;
}

}  // extern "C"
