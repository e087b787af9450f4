/*
 * Runs the explain command: it opens one input, decides between an XML assessment and fixed-width
 * lines, groups the chosen record, and prints the library's explanation of it. XML input is read
 * whole and grouped as one assessment. Line input is read batch by batch until the batch holding
 * the requested line number arrives. The grouping call supplies the result code and rule version
 * behind the tier-list warning. A second call produces the text, which explanation fetches in
 * full.
 */
#include "explain.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "tier_lists.h"

namespace kestrava::cli {
namespace {

// The library's explanation, whole: asked once with a guess, again with the
// exact size when the guess was short.
template <class Explain>
std::string explanation(Explain explain) {
    std::string text(16384, '\0');
    std::size_t n = explain(&text[0], text.size());
    // The call returns the length it needs, so a value at or above the buffer size means the text
    // was cut. For example, a 20000-byte explanation returns 20000 against 16384, and the buffer
    // grows to 20001 bytes for the second call.
    if (n >= text.size()) {
        text.assign(n + 1, '\0');
        n = explain(&text[0], text.size());
    }
    text.resize(n);
    return text;
}

// Prints the explanation under a line that says which record it was
// ("line 3"), and the end-of-run warning about an incomplete tier list.
int print_explanation(const std::string& name, const std::string& where, const std::string& text,
                      const kestrava_result& r) {
    std::printf("Record: %s, %s\n", name == "-" ? "standard input" : name.c_str(), where.c_str());
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (r.result == 0) {
        TierListTally tally;
        tally.count(r.rule_version);
        tally.warn(stderr);
    }
    // Only an unreadable XML document makes the exit status 1; a record that was read but not
    // grouped still counts as explained.
    return r.result == KESTRAVA_XML_UNREADABLE ? 1 : 0;
}

}  // namespace

int run_explain(const Options& o) {
    const std::string name = o.inputs.empty() ? "-" : o.inputs[0];
    Input in;
    if (!in.open(name)) {
        std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
        return 1;
    }
    const bool xml = o.format == InputFormat::Xml || (o.format == InputFormat::Auto && in.looks_like_xml());
    if (xml) {
        std::string text;
        in.read_all(text);
        if (in.failed()) {
            std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
            return 1;
        }
        if (o.explainLine != 1) {
            std::fprintf(stderr, "kestrava: %s holds one XML assessment; --line does not apply\n", name.c_str());
            return 1;
        }
        kestrava_result r;
        kestrava_group_xml(text.data(), text.size(), &r);
        return print_explanation(name, "XML assessment", explanation([&](char* b, std::size_t n) {
                                     return kestrava_explain_xml(text.data(), text.size(), b, n);
                                 }),
                                 r);
    }
    std::vector<LineView> lines;
    long long seen = 0;
    const LineView* line = nullptr;
    while (!line && in.next_lines(lines)) {
        if (seen + static_cast<long long>(lines.size()) >= o.explainLine) line = &lines[o.explainLine - seen - 1];
        else seen += static_cast<long long>(lines.size());
    }
    if (in.failed()) {
        std::fprintf(stderr, "kestrava: %s\n", in.error().c_str());
        return 1;
    }
    if (!line) {
        std::fprintf(stderr, "kestrava: %s has no line %lld\n", name.c_str(), o.explainLine);
        return 1;
    }
    // A line longer than the record is cut as the group command cuts it.
    const std::size_t length = std::min<std::size_t>(line->size, KESTRAVA_RECORD_LEN - 2);
    kestrava_result r;
    kestrava_group(line->data, length, &r);
    return print_explanation(name, "line " + std::to_string(o.explainLine),
                             explanation([&](char* b, std::size_t n) { return kestrava_explain(line->data, length, b, n); }),
                             r);
}

}  // namespace kestrava::cli
