/*
 * Runs the explain command with the given tier lists. It opens one input, detects XML in UTF-8,
 * UTF-16 or UTF-32 or else fixed-width lines, groups the record asked for, and prints the engine's
 * explanation under a heading naming it. An XML document is parsed once, and that one parsed
 * document is both grouped and explained. Lines are read in batches until the requested one
 * arrives. Grouping and explaining both use lists.set(), so the flags behind the tier warning come
 * from the same lists as the printed text.
 */
#include "explain_command.h"

#include <cstdio>
#include <string>

#include "input.h"
#include "kestrava.h"
#include "tier_lists.h"
#include "xml_input.h"

namespace kestrava::cli {
namespace {

// Prints the explanation under a line that says which record it was
// ("line 3"), and the warning when the tier may be "D".
void print_explanation(const TierLists& lists, const Input& in, const std::string& where, const std::string& text,
                       const kestrava_result& r) {
    std::printf("Record: %s, %s\n", in.display_name().c_str(), where.c_str());
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Only a result flagged as possibly tier D warns. The warning is given one entry: this
    // record's rule version, with a count of 1.
    if (r.flags & KESTRAVA_TIER_MAY_BE_D) {
        std::fflush(stdout);  // the explanation first; a failure stays in ferror(stdout)
        warn_tier_may_be_d(stderr, lists, {{r.rule_version, 1}});
    }
}

}  // namespace

int run_explain(const Options& o, const TierLists& lists) {
    const std::string name = o.inputs.empty() ? "-" : o.inputs[0];
    Input in;
    if (!in.open(name)) {
        std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
        return 1;
    }
    const Content content = in.detect();
    const bool xmlContent = content == Content::Xml || content == Content::Utf16Xml || content == Content::Utf32Xml;
    if (o.format == InputFormat::Xml || (o.format == InputFormat::Auto && xmlContent)) {
        if (o.explainLine != 1) {
            std::fprintf(stderr, "kestrava: %s holds one XML assessment; --line does not apply\n", in.display_name().c_str());
            return 1;
        }
        XmlDocument doc;
        if (!read_xml_document(in, doc)) {
            std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
            return 1;
        }
        kestrava_result r;
        group_xml_document(lists.set(), doc, r);
        print_explanation(lists, in, "XML assessment", explain_xml_document(lists.set(), doc), r);
        return r.result == KESTRAVA_XML_UNREADABLE ? 1 : 0;
    }
    LineBatch lines;
    long long seen = 0;
    const LineView* line = nullptr;
    // Any status other than Lines ends the search, whether the input ended or was refused. The
    // loop also stops as soon as line points into the current batch, so that batch is never
    // overwritten.
    while (!line && in.next_lines(lines) == Input::Status::Lines) {
        if (seen + static_cast<long long>(lines.size()) >= o.explainLine) line = &lines[o.explainLine - seen - 1];
        else seen += static_cast<long long>(lines.size());
    }
    // A refused input is reported with its own reason before any read error is checked.
    if (!in.refusal().empty()) {
        std::fprintf(stderr, "kestrava: %s: %s\n", in.display_name().c_str(), in.refusal().c_str());
        return 1;
    }
    if (in.failed()) {
        std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
        return 1;
    }
    if (!line) {
        std::fprintf(stderr, "kestrava: %s has no line %lld\n", in.display_name().c_str(), o.explainLine);
        return 1;
    }
    // A cut line is still grouped and explained, with the warning naming the record width it was
    // cut to.
    if (line->flags & KESTRAVA_LINE_CUT)
        std::fprintf(stderr, "kestrava: warning: %s line %lld is longer than a record (%zu positions); it is cut to it\n",
                     in.display_name().c_str(), o.explainLine, kRecordWidth);
    const std::size_t length = line->length;
    kestrava_result r;
    kestrava_group_with(lists.set(), line->data, length, &r);
    print_explanation(lists, in, "line " + std::to_string(o.explainLine), whole_explanation([&](char* b, std::size_t n) {
                          return kestrava_explain_with(lists.set(), line->data, length, b, n);
                      }),
                      r);
    // Line input always exits 0 once the line is found, whatever the result; only the XML path
    // returns 1 for an unreadable document.
    return 0;
}

}  // namespace kestrava::cli
