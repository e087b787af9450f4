/*
 * Counts the results of a grouping run and writes them as the plain-text summary. Tally::count
 * feeds count_version and, for grouped results of a detailed tally, count_grouped. Each grouping
 * thread keeps its own Tally, and merge adds one into another by matching rule versions by name.
 * versions() puts the version slots into output order, and summary_text walks a RunSummary section
 * by section, building each padded line with format_text.
 */
#include "summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace kestrava::cli {

Tally::Version& Tally::version(const char* name) {
    // Linear search over the slots in use, comparing only four characters; the name is copied as
    // four bytes and terminated here.
    for (int i = 0; i < nVersions_; ++i)
        if (std::memcmp(versions_[i].name, name, 4) == 0) return versions_[i];
    // Ten rule versions and "no window" exist; anything beyond shares the last slot.
    Version& v = versions_[nVersions_ < 16 ? nVersions_++ : 15];
    std::memcpy(v.name, name, 4);
    v.name[4] = '\0';
    return v;
}

void Tally::count_version(const kestrava_result& r, bool flagged) {
    // Runs for every record of a detailed tally, but in a plain one only for flagged records, so
    // there only flagged counts grow.
    Version& v = version(r.rule_version);
    if (flagged) ++v.flagged;
    if (!detailed_) return;
    ++v.records;
    if (r.result != 0) return;
    ++v.grouped;
    // The CMG code's first character is the tier letter: 'A' gives 0 and 'D' gives 3; any other
    // character counts in no tier.
    const int tier = r.cmg_code[0] - 'A';
    if (tier >= 0 && tier < 4) ++v.tiers[tier];
}

namespace {

// The whole points of a motor score ("36.6", "52", " 0.0"), at most
// Tally::kMotorBins: read digit by digit, because strtod computes in long
// double, which WebAssembly emulates in software (the page's batch view
// spent a tenth of its time there).
int whole_points(const char* score) {
    while (*score == ' ') ++score;
    int points = 0;
    // Stops at the first non-digit, so "36.6" gives 36; the cap stops growth at kMotorBins, so
    // "999.9" gives 201 without overflow, and count_grouped then clamps that into bin 200.
    for (; *score >= '0' && *score <= '9'; ++score) points = std::min(points * 10 + (*score - '0'), Tally::kMotorBins);
    return points;
}

}  // namespace

void Tally::count_grouped(const kestrava_result& r) {
    const int tier = r.cmg_code[0] - 'A';
    if (tier >= 0 && tier < 4) ++byTier_[tier];
    // Counted only when both RIC characters are digits: "05" goes to index 5.
    if (r.ric[0] >= '0' && r.ric[0] <= '9' && r.ric[1] >= '0' && r.ric[1] <= '9')
        ++byRic_[(r.ric[0] - '0') * 10 + (r.ric[1] - '0')];
    ++byCmg_[r.cmg_code];
    // Skips the tier letter of the CMG code, so RIC "05" with code "A0503" gives key "05 0503".
    ++byRicCmg_[std::string(r.ric) + " " + (r.cmg_code + 1)];
    // The item-39 score has one decimal ("36.6"), the Section GG score none.
    const int scheme = std::strchr(r.motor_score, '.') ? 0 : 1;
    ++motor_[scheme][std::min(whole_points(r.motor_score), kMotorBins - 1)];
}

// Versions are matched through version(), so one version seen by two threads adds into one slot.
void Tally::merge(const Tally& o) {
    records_ += o.records_;
    for (int m = 0; m < kMarks; ++m) marked_[m] += o.marked_[m];
    for (int i = 0; i <= kOtherResult; ++i) byResult_[i] += o.byResult_[i];
    for (int i = 0; i < o.nVersions_; ++i) {
        const Version& from = o.versions_[i];
        Version& v = version(from.name);
        v.records += from.records;
        v.grouped += from.grouped;
        v.flagged += from.flagged;
        for (int t = 0; t < 4; ++t) v.tiers[t] += from.tiers[t];
    }
    for (int i = 0; i < 100; ++i) byRic_[i] += o.byRic_[i];
    for (int t = 0; t < 4; ++t) byTier_[t] += o.byTier_[t];
    for (const auto& [cmg, n] : o.byCmg_) byCmg_[cmg] += n;
    for (const auto& [key, n] : o.byRicCmg_) byRicCmg_[key] += n;
    for (int s = 0; s < 2; ++s)
        for (int b = 0; b < kMotorBins; ++b) motor_[s][b] += o.motor_[s][b];
}

std::vector<Tally::Version> Tally::versions() const {
    std::vector<Version> v(versions_, versions_ + nVersions_);
    // Versions are "N.NN", so text order is version order; no window last.
    std::sort(v.begin(), v.end(), [](const Version& a, const Version& b) {
        const bool an = a.name[0] == ' ', bn = b.name[0] == ' ';
        if (an != bn) return bn;
        return std::strcmp(a.name, b.name) < 0;
    });
    return v;
}

// Only versions with flagged records, in versions() order.
FlaggedCounts Tally::flagged_by_version() const {
    FlaggedCounts out;
    for (const Version& v : versions())
        if (v.flagged) out.emplace_back(v.name, v.flagged);
    return out;
}

std::string format_text(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    // vsnprintf always terminates the buffer, so longer output is cut at 1023 characters.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

namespace {

const char* version_label(const char* name) { return name[0] == ' ' ? "none" : name; }

}  // namespace

namespace {
const char kSummaryTitle[] = "Kestrava summary\n";
}  // namespace

// Only the title line is compared; shorter text fails.
bool is_summary_text(const std::string& head) { return head.compare(0, sizeof kSummaryTitle - 1, kSummaryTitle) == 0; }

std::string summary_text(const RunSummary& run) {
    const Tally& t = run.tally;
    long long blank = 0;
    for (const InputReport& in : run.inputs) blank += in.blankLines;
    // The title opens the text, which is what is_summary_text checks.
    std::string s = kSummaryTitle;
    s += format_text("  %-22s %10lld\n", "inputs", static_cast<long long>(run.inputs.size()));
    s += format_text("  %-22s %10lld\n", "records read", t.records());
    s += format_text("  %-22s %10lld\n", "records grouped", t.grouped());
    for (int m = 0; m < kMarks; ++m) s += format_text("  %-22s %10lld\n", kMarkList[m].total, t.marked(m));
    s += format_text("  %-22s %10lld\n", "blank lines", blank);

    s += "\nMarks (grouped records)\n";
    s += format_text("  %-14s %10s  %s\n", "mark", "records", "meaning");
    for (int m = 0; m < kMarks; ++m)
        s += format_text("  %-14s %10lld  %s\n", kMarkList[m].column, t.marked(m), kMarkList[m].meaning);

    s += "\nTier lists\n";
    int listsWidth = 5;
    // The lists column widens to the longest list text, but never below the 5 characters of its
    // heading.
    for (const ListsRow& l : run.lists) listsWidth = std::max(listsWidth, static_cast<int>(l.lists.size()));
    s += format_text("  %-10s %-*s %-10s  %s\n", "versions", listsWidth, "lists", "status", "origin");
    for (const ListsRow& l : run.lists)
        s += format_text("  %-10s %-*s %-10s  ", l.versions.c_str(), listsWidth, l.lists.c_str(), l.status.c_str()) +
             l.origin + "\n";

    s += "\nResult codes\n";
    s += format_text("  %6s %10s  %s\n", "result", "records", "meaning");
    for (int code = 0; code <= Tally::kOtherResult; ++code) {
        if (!t.by_result(code)) continue;
        // The bucket for codes outside 0 to 99 has no code of its own to print.
        if (code == Tally::kOtherResult) s += format_text("  %6s %10lld  %s\n", "other", t.by_result(code), "unknown result code");
        else s += format_text("  %6d %10lld  %s\n", code, t.by_result(code), kestrava_result_meaning(code));
    }

    s += "\nRule versions\n";
    s += format_text("  %-7s %10s %10s %8s %8s %8s %8s %10s\n", "version", "records", "grouped", "tierA", "tierB", "tierC",
              "tierD", "tierMayBeD");
    for (const Tally::Version& v : t.versions())
        s += format_text("  %-7s %10lld %10lld %8lld %8lld %8lld %8lld %10lld\n", version_label(v.name), v.records, v.grouped,
                  v.tiers[0], v.tiers[1], v.tiers[2], v.tiers[3], v.flagged);

    s += "\nRICs (grouped records)\n";
    s += format_text("  %-7s %10s\n", "ric", "records");
    for (int ric = 0; ric < 100; ++ric)
        if (t.by_ric()[ric]) s += format_text("  %02d      %10lld\n", ric, t.by_ric()[ric]);

    s += "\nTier letters (grouped records)\n";
    s += format_text("  %-7s %10s\n", "tier", "records");
    for (int tier = 0; tier < 4; ++tier) s += format_text("  %-7c %10lld\n", 'A' + tier, t.by_tier(tier));

    s += "\nCMGs (grouped records)\n";
    s += format_text("  %-7s %10s\n", "cmg", "records");
    for (const auto& [cmg, n] : t.by_cmg()) s += format_text("  %-7s %10lld\n", cmg.c_str(), n);

    s += format_text("\nMotor scores (grouped records, bins of %d points)\n", kMotorBinWidth);
    s += format_text("  %-10s %6s %6s %10s\n", "scheme", "from", "below", "records");
    for (int scheme = 0; scheme < 2; ++scheme) {
        const long long* m = t.motor(scheme);
        for (int from = 0; from < Tally::kMotorBins; from += kMotorBinWidth) {
            long long n = 0;
            // Adds kMotorBinWidth one-point bins; the last column holds only bin 200.
            for (int b = from; b < from + kMotorBinWidth && b < Tally::kMotorBins; ++b) n += m[b];
            if (n) s += format_text("  %-10s %6d %6d %10lld\n", scheme ? "section-gg" : "item-39", from, from + kMotorBinWidth, n);
        }
    }

    s += "\nInputs\n";
    s += format_text("  %10s %9s %11s %9s %11s %14s %7s  %s\n", "records", "warnings", "blankLines", "cutLines", "crLineEnds",
              "xmlNotGrouped", "errors", "input");
    for (const InputReport& in : run.inputs)
        s += format_text("  %10lld %9lld %11lld %9lld %11lld %14lld %7lld  ", in.records, in.warnings(), in.blankLines,
                  in.cutLines, in.crLines, in.xmlNotGrouped, in.errors) +
             (in.name == "-" ? "standard input" : in.name) + "\n";
    return s;
}

}  // namespace kestrava::cli
