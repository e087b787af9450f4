// The HTML report of a grouping run (--report): one self-contained page with
// inline SVG charts and the summary's tables.  It loads nothing and runs no
// script, so it opens the same anywhere, offline included.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

#include "output.h"

namespace kestrava::cli {
namespace {


// Text as HTML: valid UTF-8 (other bytes become U+FFFD), markup characters
// escaped, control characters as blanks.
std::string html(const std::string& text) {
    bool exact;
    std::string out;
    // Escaping works on the repaired text, so every replacement falls on whole characters.
    for (char c : valid_utf8(text, exact)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // The cast keeps UTF-8 lead and continuation bytes, which are negative as plain char,
            // from being taken for control characters.
            default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

std::string num(long long n) { return std::to_string(n); }

// Ten colours that stay apart for people with the common colour-vision
// deficiencies (Okabe-Ito, then two greys).
const char* const kPalette[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9",
                                "#D55E00", "#F0E442", "#000000", "#999999", "#666666"};
// Indexed by tier letter minus 'A'; the tier chart's segments and its legend both read it, so
// their colours agree.
const char* const kTierColours[] = {"#56B4E9", "#009E73", "#E69F00", "#D55E00"};

// One coloured piece of a bar: count sets its width, title becomes the hover text.
struct Segment {
    std::string label;  // the segment's key ("0503", "A")
    long long count;
    std::string colour;
    std::string title;  // tooltip
};

// One labelled bar; total() is both the number printed after the bar and the value that sets the
// chart's scale.
struct Row {
    std::string label;
    std::vector<Segment> segments;
    long long total() const {
        long long t = 0;
        for (const Segment& s : segments) t += s.count;
        return t;
    }
};

// Pixel layout: row labels end near x = 150, up to 70 px stay free for the count after a bar, so
// the longest bar gets 760 - 150 - 70 = 540 px; rows are 24 px apart with 18 px bars.
constexpr int kChartWidth = 760, kLabelWidth = 150, kCountWidth = 70, kRowHeight = 24, kBarHeight = 18;

// Horizontal bars, one row each, split into segments; widths on one scale.
std::string bar_chart(const std::string& id, const std::string& caption, const std::vector<Row>& rows,
                      const std::vector<std::pair<std::string, std::string>>& legend) {
    long long most = 0;
    for (const Row& r : rows) most = std::max(most, r.total());
    const int legendHeight = legend.empty() ? 0 : kRowHeight;
    // Legend band, one row per bar (one row even when empty, for "no records"), plus 8 px: three
    // rows with a legend give 24 + 72 + 8 = 104.
    const int height = legendHeight + std::max<int>(1, static_cast<int>(rows.size())) * kRowHeight + 8;
    // Pixels per record, so the largest total spans the 540 px: a largest total of 1080 gives 0.5
    // px per record.
    const double scale = most > 0 ? static_cast<double>(kChartWidth - kLabelWidth - kCountWidth) / most : 0;
    // id goes into the markup unescaped, so callers pass fixed ids.
    std::string s = "<figure class=\"chart\" id=\"" + id + "\">\n<figcaption>" + html(caption) + "</figcaption>\n";
    s += format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\" "
                "aria-label=\"%s\">\n",
                kChartWidth, height, kChartWidth, height, html(caption).c_str());
    int x = kLabelWidth;
    for (const auto& [label, colour] : legend) {
        s += format_text("<rect class=\"key\" x=\"%d\" y=\"4\" width=\"12\" height=\"12\" fill=\"%s\"/>", x, colour.c_str());
        s += format_text("<text x=\"%d\" y=\"14\">%s</text>\n", x + 16, html(label).c_str());
        // Keys advance by a rough width: swatch, gap and about 7 px per label byte, so "tier A"
        // moves the next key 40 + 42 = 82 px.
        x += 40 + 7 * static_cast<int>(label.size());
    }
    if (rows.empty())
        s += format_text("<text class=\"empty\" x=\"%d\" y=\"%d\">no records</text>\n", kLabelWidth, legendHeight + 16);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // Rows start 4 px below the legend band; text baselines at y + 13 sit inside the 18 px
        // bar.
        const int y = legendHeight + static_cast<int>(i) * kRowHeight + 4;
        s += format_text("<text class=\"label\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", kLabelWidth - 8, y + 13,
                    html(r.label).c_str());
        // Running x position: segments stack left to right from the label column.
        double at = kLabelWidth;
        for (const Segment& seg : r.segments) {
            // Empty segments are skipped, so the one-pixel minimum draws no sliver for them.
            if (seg.count <= 0) continue;
            // At least one pixel, so that a small count stays visible.
            const double w = std::max(1.0, seg.count * scale);
            s += format_text("<rect class=\"bar\" data-row=\"%s\" data-key=\"%s\" data-count=\"%lld\" x=\"%.2f\" y=\"%d\" "
                        "width=\"%.2f\" height=\"%d\" fill=\"%s\"><title>%s</title></rect>\n",
                        html(r.label).c_str(), html(seg.label).c_str(), seg.count, at, y, w, kBarHeight,
                        seg.colour.c_str(), html(seg.title).c_str());
            // The key is written inside the bar only when it fits (about 8 px per character plus
            // padding, 38 px for "0503") and the chart has no legend.
            if (w >= 8 * static_cast<double>(seg.label.size()) + 6 && !legend.size())
                s += format_text("<text class=\"inside\" x=\"%.2f\" y=\"%d\">%s</text>\n", at + 3, y + 13,
                            html(seg.label).c_str());
            // With the one-pixel minimum, a bar of many tiny segments can end a little past its
            // scaled length.
            at += w;
        }
        // The total is placed 6 px after the bar's drawn end.
        s += format_text("<text class=\"count\" x=\"%.2f\" y=\"%d\">%lld</text>\n", at + 6, y + 13, r.total());
    }
    return s + "</svg>\n</figure>\n";
}

// Vertical bars over motor score bins, one chart per scheme.
std::string histogram(const std::string& id, const std::string& caption, const long long* bins) {
    // Sums the per-point bins into kMotorBinWidth-wide columns; with 201 bins and width 5 that
    // makes 41 columns, the last holding only bin 200.
    std::vector<std::pair<int, long long>> cols;  // bin start, records
    // first and last mark the outermost nonempty columns; columns outside are dropped, empty ones
    // between are kept so the axis stays even.
    int first = -1, last = -1;
    for (int from = 0; from < Tally::kMotorBins; from += kMotorBinWidth) {
        long long n = 0;
        for (int b = from; b < from + kMotorBinWidth && b < Tally::kMotorBins; ++b) n += bins[b];
        cols.emplace_back(from, n);
        if (n) {
            if (first < 0) first = static_cast<int>(cols.size()) - 1;
            last = static_cast<int>(cols.size()) - 1;
        }
    }
    // The axis lies at y = 200, the tallest column reaches y = 26, and 50 px on the left hold the
    // count labels.
    const int height = 230, base = 200, top = 26, left = 50;
    std::string s = "<figure class=\"chart\" id=\"" + id + "\">\n<figcaption>" + html(caption) + "</figcaption>\n";
    s += format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\" "
                "aria-label=\"%s\">\n",
                kChartWidth, height, kChartWidth, height, html(caption).c_str());
    // When no column has records, only a note is drawn, with no axes.
    if (first < 0) return s + format_text("<text class=\"empty\" x=\"%d\" y=\"40\">no records</text>\n</svg>\n</figure>\n", left);
    long long most = 0;
    for (int i = first; i <= last; ++i) most = std::max(most, cols[i].second);
    const int n = last - first + 1;
    // Columns at most 40 pixels wide, so that one bin does not fill the chart.
    const double colWidth = std::min(40.0, static_cast<double>(kChartWidth - left - 10) / n);
    s += format_text("<line x1=\"%d\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" stroke=\"#333\"/>\n", left, base,
                left + n * colWidth, base);
    s += format_text("<text class=\"axis\" x=\"%.2f\" y=\"%d\">motor score</text>\n", left + n * colWidth + 8, base + 16);
    s += format_text("<text class=\"axis\" x=\"%d\" y=\"%d\">records</text>\n", 4, 12);
    s += format_text("<text class=\"axis\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%lld</text>\n", left - 6, top + 4, most);
    s += format_text("<text class=\"axis\" x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>\n", left - 6, base);
    for (int i = first; i <= last; ++i) {
        const double x = left + (i - first) * colWidth;
        const long long c = cols[i].second;
        const int from = cols[i].first;
        if (c > 0) {
            // Height in proportion to the tallest column, at least 1 px; most is above zero here,
            // since column first has records.
            const double h = std::max(1.0, static_cast<double>(base - top) * c / most);
            // data-row and data-key hold the bin's bounds, in the same attributes that bar_chart's
            // bars use.
            s += format_text("<rect class=\"bar\" data-row=\"%d\" data-key=\"%d\" data-count=\"%lld\" x=\"%.2f\" y=\"%.2f\" "
                        "width=\"%.2f\" height=\"%.2f\" fill=\"%s\"><title>motor score %d to below %d: %lld "
                        "records</title></rect>\n",
                        from, from + kMotorBinWidth, c, x + 1, base - h, std::max(1.0, colWidth - 2), h, kPalette[0],
                        from, from + kMotorBinWidth, c);
        }
        // Above 30 columns only every second column gets a tick label, so that labels do not
        // overlap.
        if (n <= 30 || (i - first) % 2 == 0)
            s += format_text("<text class=\"axis\" x=\"%.2f\" y=\"%d\">%d</text>\n", x + 1, base + 16, from);
    }
    return s + "</svg>\n</figure>\n";
}

// Every header and cell passes through html(); rows are written as given, without padding to the
// header's length.
std::string table(const std::string& id, const std::string& caption, const std::vector<std::string>& head,
                  const std::vector<std::vector<std::string>>& rows) {
    std::string s = "<table id=\"" + id + "\">\n<caption>" + html(caption) + "</caption>\n<thead><tr>";
    for (const std::string& h : head) s += "<th>" + html(h) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (const auto& r : rows) {
        s += "<tr>";
        for (const std::string& c : r) s += "<td>" + html(c) + "</td>";
        s += "</tr>\n";
    }
    return s + "</tbody>\n</table>\n";
}

}  // namespace

namespace {
// report_html writes both strings and is_report_html looks for both, so the page and its test stay
// in step.
const char kReportStart[] = "<!DOCTYPE html>\n";
const char kReportTitle[] = "<title>Kestrava grouping report</title>";
}  // namespace

bool is_report_html(const std::string& head) {
    // The doctype must open the text and the title may appear anywhere in it; text shorter than
    // the doctype fails the compare.
    return head.compare(0, sizeof kReportStart - 1, kReportStart) == 0 && head.find(kReportTitle) != std::string::npos;
}

std::string report_html(const RunSummary& run, const std::string& about) {
    const Tally& t = run.tally;
    long long blank = 0;
    for (const InputReport& in : run.inputs) blank += in.blankLines;

    // CMG mix by RIC: one row per RIC, a segment per CMG number.
    std::vector<Row> ricRows;
    // by_ric_cmg is a sorted map, so all keys of one RIC are adjacent and a new row starts
    // whenever the RIC changes; key "05 0503" splits into RIC "05" and CMG "0503".
    for (const auto& [key, n] : t.by_ric_cmg()) {
        const std::string ric = key.substr(0, key.find(' ')), cmg = key.substr(key.find(' ') + 1);
        if (ricRows.empty() || ricRows.back().label != "RIC " + ric) ricRows.push_back({"RIC " + ric, {}});
        Row& row = ricRows.back();
        // Colours follow the segment's position within its row and cycle through the ten palette
        // entries, so a RIC's eleventh CMG reuses the first colour.
        row.segments.push_back({cmg, n, kPalette[row.segments.size() % 10],
                                "RIC " + ric + ", CMG " + cmg + ": " + num(n) + " records"});
    }
    // Tier letters by rule version.
    std::vector<Row> tierRows;
    for (const Tally::Version& v : t.versions()) {
        // Versions without grouped records would draw empty bars, so the chart leaves them out;
        // the rule-version table still lists them.
        if (!v.grouped) continue;
        // A name starting with a blank is the slot for a date in no window, shown as "none".
        Row row{std::string("rule version ") + (v.name[0] == ' ' ? "none" : v.name), {}};
        for (int tier = 0; tier < 4; ++tier)
            row.segments.push_back({std::string(1, static_cast<char>('A' + tier)), v.tiers[tier], kTierColours[tier],
                                    row.label + ", tier " + static_cast<char>('A' + tier) + ": " +
                                        num(v.tiers[tier]) + " records"});
        tierRows.push_back(row);
    }
    // Result codes.
    std::vector<Row> resultRows;
    // Codes 0 to 99 and then the bucket for any other code; the bucket's meaning is asked for code
    // -2.
    for (int code = 0; code <= Tally::kOtherResult; ++code) {
        if (!t.by_result(code)) continue;
        const std::string label = code == Tally::kOtherResult ? "other" : num(code);
        const std::string meaning = kestrava_result_meaning(code == Tally::kOtherResult ? -2 : code);
        // One single-segment row per code: result 0 gets one colour and every other code another.
        resultRows.push_back({"result " + label,
                              {{label, t.by_result(code), code == 0 ? kPalette[2] : kPalette[5],
                                "result " + label + " (" + meaning + "): " + num(t.by_result(code)) + " records"}}});
    }

    // The head carries all styling inline; the page references no outside file.
    std::string s =
        std::string(kReportStart) + "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
        kReportTitle + "\n"
        "<style>\n"
        "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,'DejaVu Sans',sans-serif;margin:2em;color:#222;"
        "max-width:60em}\n"
        "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid #ccc}\n"
        "figure.chart{margin:1.5em 0}figcaption{font-weight:bold;margin-bottom:.4em}\n"
        "svg text{font-size:12px;fill:#222}svg text.inside{fill:#fff}svg text.empty{fill:#777}\n"
        "table{border-collapse:collapse;margin:1em 0}caption{text-align:left;font-weight:bold;padding:.3em 0;white-space:nowrap}\n"
        "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:right}th{background:#f3f3f3}\n"
        "td:last-child,th:last-child{text-align:left}\n"
        "</style>\n</head>\n<body>\n<h1>Kestrava grouping report</h1>\n";
    s += "<p id=\"about\">" + html(about) + "</p>\n";

    std::vector<std::vector<std::string>> totals = {{"inputs", num(static_cast<long long>(run.inputs.size()))},
                                                    {"records read", num(t.records())},
                                                    {"records grouped", num(t.grouped())}};
    // One totals row per mark, labelled with the mark's total text.
    for (int m = 0; m < kMarks; ++m) totals.push_back({kMarkList[m].total, num(t.marked(m))});
    totals.push_back({"blank lines", num(blank)});
    s += table("totals", "Totals", {"total", "count"}, totals);
    std::vector<std::vector<std::string>> marks;
    for (int m = 0; m < kMarks; ++m) marks.push_back({kMarkList[m].column, num(t.marked(m)), kMarkList[m].meaning});
    s += table("table-marks", "Marks (grouped records)", {"mark", "records", "meaning"}, marks);
    std::vector<std::vector<std::string>> lists;
    for (const ListsRow& l : run.lists) lists.push_back({l.versions, l.lists, l.status, l.origin});
    s += table("table-tier-lists", "Tier lists", {"versions", "lists", "status", "origin"}, lists);

    s += "<h2>Charts</h2>\n";
    s += bar_chart("chart-cmg-by-ric", "CMG mix by RIC (grouped records)", ricRows, {});
    std::vector<std::pair<std::string, std::string>> tierLegend;
    // Built from kTierColours, the same colours the tier rows use.
    for (int tier = 0; tier < 4; ++tier) tierLegend.emplace_back(std::string("tier ") + static_cast<char>('A' + tier), kTierColours[tier]);
    s += bar_chart("chart-tier-by-version", "Tier letters by rule version (grouped records)", tierRows, tierLegend);
    s += bar_chart("chart-result-codes", "Result codes (all records)", resultRows, {});
    // Scheme 0 holds the item-39 scores, scheme 1 the Section GG scores, as count_grouped sorts
    // them by the decimal point.
    s += histogram("chart-motor-item-39", "Motor scores, item-39 scheme (grouped records)", t.motor(0));
    s += histogram("chart-motor-section-gg", "Motor scores, Section GG scheme (grouped records)", t.motor(1));

    s += "<h2>Tables</h2>\n";
    std::vector<std::vector<std::string>> rows;
    // Same codes and meanings as the result chart, in the same order.
    for (int code = 0; code <= Tally::kOtherResult; ++code)
        if (t.by_result(code))
            rows.push_back({code == Tally::kOtherResult ? "other" : num(code), num(t.by_result(code)),
                            kestrava_result_meaning(code == Tally::kOtherResult ? -2 : code)});
    s += table("table-result-codes", "Result codes", {"result", "records", "meaning"}, rows);
    rows.clear();
    for (const Tally::Version& v : t.versions())
        rows.push_back({v.name[0] == ' ' ? "none" : v.name, num(v.records), num(v.grouped), num(v.tiers[0]),
                        num(v.tiers[1]), num(v.tiers[2]), num(v.tiers[3]), num(v.flagged)});
    s += table("table-rule-versions", "Rule versions",
               {"version", "records", "grouped", "tierA", "tierB", "tierC", "tierD", "tierMayBeD"}, rows);
    rows.clear();
    // RICs 0 to 99 with records, written with two digits.
    for (int ric = 0; ric < 100; ++ric)
        if (t.by_ric()[ric]) rows.push_back({format_text("%02d", ric), num(t.by_ric()[ric])});
    s += table("table-rics", "RICs (grouped records)", {"ric", "records"}, rows);
    rows.clear();
    for (int tier = 0; tier < 4; ++tier) rows.push_back({std::string(1, static_cast<char>('A' + tier)), num(t.by_tier(tier))});
    s += table("table-tiers", "Tier letters (grouped records)", {"tier", "records"}, rows);
    rows.clear();
    for (const auto& [cmg, n] : t.by_cmg()) rows.push_back({cmg, num(n)});
    s += table("table-cmgs", "CMGs (grouped records)", {"cmg", "records"}, rows);
    rows.clear();
    // Same binning as histogram, for both schemes; only bins with records get a row.
    for (int scheme = 0; scheme < 2; ++scheme)
        for (int from = 0; from < Tally::kMotorBins; from += kMotorBinWidth) {
            long long n = 0;
            for (int b = from; b < from + kMotorBinWidth && b < Tally::kMotorBins; ++b) n += t.motor(scheme)[b];
            if (n) rows.push_back({scheme ? "section-gg" : "item-39", num(from), num(from + kMotorBinWidth), num(n)});
        }
    s += table("table-motor", format_text("Motor scores (grouped records, bins of %d points)", kMotorBinWidth),
               {"scheme", "from", "below", "records"}, rows);
    rows.clear();
    for (const InputReport& in : run.inputs)
        rows.push_back({num(in.records), num(in.warnings()), num(in.blankLines), num(in.cutLines), num(in.crLines),
                        num(in.xmlNotGrouped), num(in.errors), in.name == "-" ? "standard input" : in.name});
    s += table("table-inputs", "Inputs",
               {"records", "warnings", "blankLines", "cutLines", "crLineEnds", "xmlNotGrouped", "errors", "input"},
               rows);
    return s + "</body>\n</html>\n";
}

}  // namespace kestrava::cli
