// The HTML report of a grouping run (--report), from the run's counts.
#ifndef KESTRAVA_CLI_REPORT_H
#define KESTRAVA_CLI_REPORT_H

#include <string>

#include "summary.h"

namespace kestrava::cli {

// The HTML page of --report: self-contained, inline SVG charts, no scripts.
// about: one line on what made it (tool, library, grouper release).
std::string report_html(const RunSummary& run, const std::string& about);

// Whether text starts as report_html's page does: a file a run may write again.
bool is_report_html(const std::string& head);

}  // namespace kestrava::cli

#endif
