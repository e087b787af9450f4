// The calls the JavaScript package (web/npm) makes into the WebAssembly
// module.  Grouping, explaining, the tier lists (built in, or a set opened
// from tier-list packs) and the reading of an input (what it holds, its
// records, its refusal and reshaping notes) are the library's kestrava_*
// calls; the batch outputs (CSV, JSON Lines, summary,
// report, the lists table) are the kestrava tool's own formatting code, so
// the page and the package write what the tool writes.  Nothing here
// decides a result or words a refusal.
//
// Data crosses through areas owned by this file: the host writes a record
// or a document into the input area and reads the result area back by the
// field offsets kw_layout gives; texts come back in the text area.  A file
// comes in pieces that the host writes into a batch's or an inspection's
// room as it reads them.  Every call that groups takes the tier lists to
// group with, the tool's TierLists over a set opened from packs: null for
// the built-in lists.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "output.h"
#include "report.h"
#include "summary.h"
#include "tier_lists.h"
#include "xml_input.h"

using namespace kestrava::cli;

namespace {

std::vector<char> inputArea(KESTRAVA_RECORD_LEN);
kestrava_result resultArea;
std::string textArea;

kestrava_pack_error packError;

// The lists a call groups with: the ones given, or the built-in lists.
const TierLists& lists_or_built_in(const TierLists* lists) {
    static const TierLists builtIn;
    return lists ? *lists : builtIn;
}

const kestrava_tier_set* set_of(const TierLists* lists) { return lists ? lists->set() : nullptr; }

// A text handed back: kept in the text area until the next call.
const char* give(std::string text) {
    textArea = std::move(text);
    return textArea.c_str();
}

// Everything an open FILE* stream receives, as a string (the tool's
// end-of-run warning prints to a stream).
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

// ---- an input, as the host reads it ---------------------------------------
//
// The host reads a file a piece at a time into the feed's room and hands
// each piece over; the library tells what the input holds and splits its
// records.  Memory stays bounded whatever the file: a piece, the bytes the
// reader holds back, and at most the tool's window for telling XML from
// records (white space alone so far) or one XML document and a byte.

constexpr std::size_t kPiece = 1u << 20;
// The tool looks this far, at most, for the first character that tells XML
// from records: the same file is taken for the same thing here.
constexpr std::size_t kDetectWindow = Input::kDefaultCapacity;

class Feed {
public:
    enum class Holds { Unknown, Records, Xml, Refused };

    explicit Feed(std::size_t viewCapacity) : views_(viewCapacity), bytes_(kPiece + KESTRAVA_READ_HELD_MAX) {
        kestrava_reader_init(&reader_);
    }

    // How many bytes the host may write next, and where they go (asked in
    // either order: the room is made before either answer).
    std::size_t room_size() {
        make_room();
        return room_;
    }
    char* room() {
        make_room();
        return bytes_.data() + held_;
    }

    // The host wrote n bytes into the room; final: none follow.  Records go
    // to take(views, count) as they are split; take returns false to read
    // no further.  Returns whether more bytes are wanted.
    template <class Take>
    bool push(std::size_t n, bool final, Take take) {
        if (done_) return false;
        held_ += std::min(n, room_);
        room_ = 0;
        if (holds_ == Holds::Unknown) {
            const int content = kestrava_detect_content(bytes_.data(), held_, final || held_ >= kDetectWindow);
            if (content == KESTRAVA_CONTENT_UNKNOWN) return true;
            const bool xml = content == KESTRAVA_CONTENT_XML || content == KESTRAVA_CONTENT_UTF16_XML ||
                             content == KESTRAVA_CONTENT_UTF32_XML;
            holds_ = xml ? Holds::Xml : Holds::Records;
        }
        if (holds_ == Holds::Xml) {
            // One byte past the limit tells the library the document is larger.
            done_ = final || held_ > kXmlDocumentLimit;
            return !done_;
        }
        std::size_t at = 0, count = 0;
        do {
            std::size_t consumed = 0;
            const int status = kestrava_read_records(&reader_, bytes_.data() + at, held_ - at, final, views_.data(),
                                                     views_.size(), &count, &consumed);
            if (status == KESTRAVA_READ_REFUSED) {
                holds_ = Holds::Refused;
                done_ = true;
                return false;
            }
            at += consumed;
            if (count > 0 && !take(views_.data(), count)) {
                done_ = true;
                return false;
            }
        } while (count == views_.size());
        // Fewer than KESTRAVA_READ_HELD_MAX bytes are held back for the next piece.
        std::memmove(bytes_.data(), bytes_.data() + at, held_ - at);
        held_ -= at;
        done_ = final;
        return !done_;
    }

    Holds holds() const { return holds_; }
    bool done() const { return done_; }
    const kestrava_reader& reader() const { return reader_; }
    // The XML document, once done: at most the limit and one byte.
    const char* document() const { return bytes_.data(); }
    std::size_t document_size() const { return held_; }
    // Why the input holds no records (the library's words), or "".
    std::string refusal() const { return reader_.refusal ? reader_.refusal : ""; }
    // What reading reshaped, one line each (the library's words), or "".
    std::string notes() const {
        std::string text(kestrava_reader_notes(&reader_, nullptr, 0) + 1, '\0');
        text.resize(kestrava_reader_notes(&reader_, &text[0], text.size()));
        return text;
    }

private:
    void make_room() {
        room_ = bytes_.size() - held_;
        if (holds_ == Holds::Unknown) room_ = std::min(kPiece, kDetectWindow - held_);
        if (holds_ == Holds::Xml) room_ = held_ > kXmlDocumentLimit ? 0 : std::min(kPiece, kXmlDocumentLimit + 1 - held_);
        if (done_) room_ = 0;
        if (bytes_.size() < held_ + room_) bytes_.resize(held_ + room_);
    }

    kestrava_reader reader_;
    std::vector<kestrava_record_view> views_;
    std::vector<char> bytes_;  // bytes held back, then the room
    std::size_t held_ = 0;
    std::size_t room_ = 0;  // bytes the host may write after the held ones
    Holds holds_ = Holds::Unknown;
    bool done_ = false;
};

// ---- a file grouped as `kestrava group` groups it ------------------------

struct Batch {
    Batch(const TierLists& tierLists, bool wantCsv, bool wantJsonl)
        : lists(tierLists),
          set(tierLists.set()),
          feed(4096),
          csv(wantCsv ? new ResultFormatter(OutputFormat::Csv) : nullptr),
          jsonl(wantJsonl ? new ResultFormatter(OutputFormat::Jsonl) : nullptr) {
        run.lists = lists_rows(lists);  // as the tool's summary and report show them
    }
    const TierLists& lists;  // the host keeps them open while it groups or asks for the warning
    const kestrava_tier_set* set;
    Feed feed;
    std::unique_ptr<ResultFormatter> csv, jsonl;
    OutBuf csvOut, jsonlOut;
    RunSummary run;
    InputReport report;
    std::string xmlNote;  // an XML document that got 99: why
    bool finished = false;

    void format_row(long long line, const kestrava_result& r) {
        if (csv) csv->format(csvOut, line, r);
        if (jsonl) jsonl->format(jsonlOut, line, r);
        run.tally.count(r);
    }

    bool group_records(const kestrava_record_view* views, std::size_t count) {
        kestrava_result r;
        for (std::size_t i = 0; i < count; ++i) {
            kestrava_group_with(set, views[i].data, views[i].length, &r);
            format_row(views[i].line, r);
        }
        return true;
    }

    // Once the input is read: the XML document grouped, the counts of the
    // summary and the report taken from the reader.
    void finish(bool readFailed) {
        if (finished) return;
        finished = true;
        if (feed.holds() == Feed::Holds::Xml && !readFailed) {
            kestrava_result r;
            kestrava_group_xml_with(set, feed.document(), feed.document_size(), &r);
            if (r.result == KESTRAVA_XML_UNREADABLE) {
                xmlNote = r.message;
                report.xmlNotGrouped = 1;
            }
            format_row(1, r);
            report.records = 1;
        } else if (feed.holds() != Feed::Holds::Xml) {
            const kestrava_reader& reader = feed.reader();
            report.records = reader.lines;
            report.blankLines = reader.blank_lines;
            report.cutLines = reader.long_lines;
            report.crLines = reader.cr_line_ends ? reader.lines : 0;
        }
        report.errors = readFailed || feed.holds() == Feed::Holds::Refused;
        run.inputs = {report};
    }
};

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
// grouping reads; the largest XML document read; the largest tier-list pack.
EMSCRIPTEN_KEEPALIVE const int* kw_layout() {
    static const int layout[] = {
        offsetof(kestrava_result, result),       offsetof(kestrava_result, cmg_code),
        offsetof(kestrava_result, return_code),  offsetof(kestrava_result, motor_score),
        offsetof(kestrava_result, cog_score),    offsetof(kestrava_result, age),
        offsetof(kestrava_result, rule_version), offsetof(kestrava_result, grouper_release),
        offsetof(kestrava_result, ric),          offsetof(kestrava_result, flags),
        offsetof(kestrava_result, message),      KESTRAVA_RECORD_MIN,
        KESTRAVA_XML_MAX_BYTES,                  static_cast<int>(kPackMaxBytes),
    };
    return layout;
}

// The marks a result can carry, as the tool's outputs name and explain them:
// the column, the flag bit, what the mark means for payment.
EMSCRIPTEN_KEEPALIVE int kw_flag_count() { return kMarks; }
EMSCRIPTEN_KEEPALIVE const char* kw_flag_name(int i) { return kMarkList[i].column; }
EMSCRIPTEN_KEEPALIVE unsigned kw_flag_bit(int i) { return kMarkList[i].flag; }
EMSCRIPTEN_KEEPALIVE const char* kw_flag_meaning(int i) { return kMarkList[i].meaning; }

// ---- one assessment --------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int kw_group(const TierLists* lists, std::size_t length) {
    return kestrava_group_with(set_of(lists), inputArea.data(), length, &resultArea);
}

EMSCRIPTEN_KEEPALIVE int kw_group_xml(const TierLists* lists, std::size_t length) {
    return kestrava_group_xml_with(set_of(lists), inputArea.data(), length, &resultArea);
}

EMSCRIPTEN_KEEPALIVE const char* kw_explain(const TierLists* lists, std::size_t length) {
    return give(whole_explanation(
        [&](char* b, std::size_t n) { return kestrava_explain_with(set_of(lists), inputArea.data(), length, b, n); }));
}

EMSCRIPTEN_KEEPALIVE const char* kw_explain_xml(const TierLists* lists, std::size_t length) {
    return give(whole_explanation([&](char* b, std::size_t n) {
        return kestrava_explain_xml_with(set_of(lists), inputArea.data(), length, b, n);
    }));
}

EMSCRIPTEN_KEEPALIVE const char* kw_result_meaning(int result) { return kestrava_result_meaning(result); }

EMSCRIPTEN_KEEPALIVE const char* kw_version() { return kestrava_version(); }

// ---- tier lists ------------------------------------------------------------

// Opens the lists of count packs as the tool opens them: entry i of packs is
// the address of its text, its length and the address of its NUL-terminated
// name.  Null when they are refused; kw_pack_error_* then say why.  The host
// hands over no more than one byte past kPackMaxBytes of a pack, as the tool
// reads one, so a longer pack is refused in the tool's words, which hold
// whatever its size.
EMSCRIPTEN_KEEPALIVE TierLists* kw_tier_lists_open(const std::uint32_t* packs, int count) {
    std::vector<const char*> texts, names;
    std::vector<std::size_t> lengths;
    for (int i = 0; i < count; ++i) {
        texts.push_back(reinterpret_cast<const char*>(packs[3 * i]));
        lengths.push_back(packs[3 * i + 1]);
        names.push_back(reinterpret_cast<const char*>(packs[3 * i + 2]));
    }
    packError = kestrava_pack_error{};
    // Each pack alone first, in order, as the tool opens them: a refusal
    // names the one pack at fault, and each pack's lists are known.
    TierLists::PackLists held;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > kPackMaxBytes) {
            std::snprintf(packError.file, sizeof packError.file, "%s", names[i]);
            std::snprintf(packError.message, sizeof packError.message, "%s", larger_than_any_pack().c_str());
            return nullptr;
        }
        kestrava_tier_set* alone = nullptr;
        if (kestrava_tier_set_open_memory(&texts[i], &lengths[i], &names[i], 1, &alone, &packError) != 0)
            return nullptr;
        const TierLists its(alone, {});
        held.emplace_back(names[i], pack_lists(its.lists()));
    }
    kestrava_tier_set* set = nullptr;
    if (kestrava_tier_set_open_memory(texts.data(), lengths.data(), names.data(), count, &set, &packError) != 0)
        return nullptr;
    return new TierLists(set, held);
}

EMSCRIPTEN_KEEPALIVE void kw_tier_lists_close(TierLists* lists) { delete lists; }

// Why the last kw_tier_lists_open failed: the pack, its line (0: none), the rule.
EMSCRIPTEN_KEEPALIVE const char* kw_pack_error_file() { return packError.file; }
EMSCRIPTEN_KEEPALIVE int kw_pack_error_line() { return packError.line; }
EMSCRIPTEN_KEEPALIVE const char* kw_pack_error_message() { return packError.message; }

EMSCRIPTEN_KEEPALIVE int kw_tier_list_count(const TierLists* lists) {
    return static_cast<int>(lists_or_built_in(lists).lists().size());
}

// The list of rule version i as NUL-separated fields (kw_text_length long):
// rule version, list name, rows bundled, rows expected, complete (1/0),
// source, SHA-256, import date, origin (KESTRAVA_LIST_*), the pack it was
// loaded from.
EMSCRIPTEN_KEEPALIVE const char* kw_tier_list(const TierLists* lists, int i) {
    const TierLists& t = lists_or_built_in(lists);
    if (i < 0 || i >= static_cast<int>(t.lists().size())) return give("");
    const kestrava_tier_list_info& l = t.lists()[static_cast<std::size_t>(i)];
    std::string text;
    for (const std::string& field :
         {std::string(l.rule_version), std::string(l.list_name), std::to_string(l.rows_bundled),
          std::to_string(l.rows_expected), std::string(l.complete ? "1" : "0"), std::string(l.source),
          std::string(l.sha256), std::string(l.imported_on), std::to_string(l.origin),
          t.pack_of(static_cast<std::size_t>(i))})
        text += field + '\0';
    text.pop_back();  // separators between the fields only
    return give(text);
}

EMSCRIPTEN_KEEPALIVE int kw_pack_count(const TierLists* lists) {
    return static_cast<int>(lists_or_built_in(lists).packs().size());
}

// Pack i, in the order given, as NUL-separated fields (kw_text_length long):
// its name, then the names of the lists it holds.
EMSCRIPTEN_KEEPALIVE const char* kw_pack(const TierLists* lists, int i) {
    const TierLists::PackLists& packs = lists_or_built_in(lists).packs();
    if (i < 0 || i >= static_cast<int>(packs.size())) return give("");
    std::string text = packs[static_cast<std::size_t>(i)].first;
    for (const std::string& name : packs[static_cast<std::size_t>(i)].second) text += '\0' + name;
    return give(text);
}

// ---- a file, grouped as `kestrava group` groups it -------------------------
//
// The host writes each piece of the file into kw_batch_room and hands it
// over with kw_batch_push; the rows come back in the output areas.

// A batch whose rows carry the input name `name`, grouped with the lists
// (null: built-in lists); the CSV header is written.
EMSCRIPTEN_KEEPALIVE Batch* kw_batch_open(const TierLists* lists, const char* name, int csv, int jsonl) {
    Batch* b = new Batch(lists_or_built_in(lists), csv != 0, jsonl != 0);
    for (ResultFormatter* f : {b->csv.get(), b->jsonl.get()})
        if (f) f->set_input(name);
    if (b->csv) b->csvOut.append(b->csv->header());
    b->report.name = name;
    return b;
}

EMSCRIPTEN_KEEPALIVE char* kw_batch_room(Batch* b) { return b->feed.room(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_batch_room_size(Batch* b) { return b->feed.room_size(); }

// Groups the records of the n bytes written into the room (final: the file
// ends there).  Returns 1 while more bytes are wanted, 0 when the input is
// done: read to its end, refused, or its XML document read.
EMSCRIPTEN_KEEPALIVE int kw_batch_push(Batch* b, std::size_t n, int final) {
    const bool more = b->feed.push(n, final != 0, [b](const kestrava_record_view* views, std::size_t count) {
        return b->group_records(views, count);
    });
    if (!more) b->finish(false);
    return more ? 1 : 0;
}

// The file could not be read further: the records before stand, the last
// line read is grouped as the tool groups it, an XML document is not.
EMSCRIPTEN_KEEPALIVE void kw_batch_read_failed(Batch* b) {
    if (b->feed.holds() != Feed::Holds::Xml)
        b->feed.push(0, true, [b](const kestrava_record_view* views, std::size_t count) {
            return b->group_records(views, count);
        });
    b->finish(true);
}

// The rows written since the last kw_batch_taken call, and their length
// (kw_text_length is not used: rows need not be text).
EMSCRIPTEN_KEEPALIVE const char* kw_batch_csv(Batch* b) { return b->csvOut.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_batch_csv_length(Batch* b) { return b->csvOut.size(); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_jsonl(Batch* b) { return b->jsonlOut.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_batch_jsonl_length(Batch* b) { return b->jsonlOut.size(); }
EMSCRIPTEN_KEEPALIVE void kw_batch_taken(Batch* b) {
    b->csvOut.clear();
    b->jsonlOut.clear();
}

EMSCRIPTEN_KEEPALIVE double kw_batch_records(Batch* b) { return static_cast<double>(b->run.tally.records()); }

// Why nothing of the input was grouped (the library's refusal), why its XML
// document got 99, what reading reshaped (one line each): "" when none.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_refusal(Batch* b) { return give(b->feed.refusal()); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_xml_note(Batch* b) { return give(b->xmlNote); }
EMSCRIPTEN_KEEPALIVE const char* kw_batch_notes(Batch* b) { return give(b->feed.notes()); }

// The run's summary (--summary), as the tool writes it.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_summary(Batch* b) { return give(summary_text(b->run)); }

// The run's HTML report (--report); about says what made it.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_report(Batch* b, const char* about) {
    return give(report_html(b->run, about));
}

// The tool's end-of-run warning about tiers that may be "D", which names
// the batch's lists; "" when none.
EMSCRIPTEN_KEEPALIVE const char* kw_batch_warning(Batch* b) {
    const FlaggedCounts flagged = b->run.tally.flagged_by_version();
    return give(printed([&](std::FILE* f) { warn_tier_may_be_d(f, b->lists, flagged); }));
}

EMSCRIPTEN_KEEPALIVE void kw_batch_close(Batch* b) { delete b; }

// ---- one assessment of a file, as `kestrava explain` reads it -------------
//
// Its XML document, or its line 1: the host pushes pieces until
// kw_inspect_push returns 0, then kw_inspect_end groups and explains it.

struct Inspection {
    explicit Inspection(const kestrava_tier_set* tierSet) : set(tierSet) {}
    const kestrava_tier_set* set;
    Feed feed{1};
    std::string line;  // line 1, once read
    bool gotLine = false;
};

EMSCRIPTEN_KEEPALIVE Inspection* kw_inspect_open(const TierLists* lists) { return new Inspection(set_of(lists)); }
EMSCRIPTEN_KEEPALIVE char* kw_inspect_room(Inspection* s) { return s->feed.room(); }
EMSCRIPTEN_KEEPALIVE std::size_t kw_inspect_room_size(Inspection* s) { return s->feed.room_size(); }

EMSCRIPTEN_KEEPALIVE int kw_inspect_push(Inspection* s, std::size_t n, int final) {
    return s->feed.push(n, final != 0, [s](const kestrava_record_view* views, std::size_t) {
        s->line.assign(views[0].data, views[0].length);
        s->gotLine = true;
        return false;
    }) ? 1 : 0;
}

// Groups and explains what was read: the result goes to the result area,
// the explanation to the text area.  Returns 0 for line 1 of records, 1 for
// an XML document, 2 when the input holds no records (the library's refusal
// in the text area), 3 when it holds no line 1 (nothing written).
EMSCRIPTEN_KEEPALIVE int kw_inspect_end(Inspection* s) {
    if (s->feed.holds() == Feed::Holds::Xml) {
        const char* doc = s->feed.document();
        const std::size_t size = s->feed.document_size();
        kestrava_group_xml_with(s->set, doc, size, &resultArea);
        give(whole_explanation([&](char* b, std::size_t n) { return kestrava_explain_xml_with(s->set, doc, size, b, n); }));
        return 1;
    }
    if (s->feed.holds() == Feed::Holds::Refused) {
        give(s->feed.refusal());
        return 2;
    }
    if (!s->gotLine) return 3;
    kestrava_group_with(s->set, s->line.data(), s->line.size(), &resultArea);
    give(whole_explanation(
        [&](char* b, std::size_t n) { return kestrava_explain_with(s->set, s->line.data(), s->line.size(), b, n); }));
    return 0;
}

// What reading line 1 reshaped (the library's words), or "".
EMSCRIPTEN_KEEPALIVE const char* kw_inspect_notes(Inspection* s) { return give(s->feed.notes()); }

EMSCRIPTEN_KEEPALIVE void kw_inspect_close(Inspection* s) { delete s; }

}  // extern "C"
