/*
 * Prints the tool's manual, its version line and its list of result codes to standard output. The
 * manual is a raw-string template: print_help fills its braced placeholders from the library and
 * the input limits, so the text matches the build it comes with. Both print_help and print_version
 * get the grouper release by asking the library to fill an ungrouped result and reading that
 * field. The build has to define KESTRAVA_TOOL_VERSION, or compilation stops with the error below.
 */
#include "help.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input.h"
#include "kestrava.h"
#include "tier_lists.h"
#include "xml_input.h"

#ifndef KESTRAVA_TOOL_VERSION
#error "KESTRAVA_TOOL_VERSION comes from the CMake project version"
#endif

namespace kestrava::cli {

namespace {

// The manual, with the facts that come from the library in braces.
const char kHelp[] = R"(NAME
    kestrava - group IRF-PAI assessments into case-mix groups (CMGs)

SYNOPSIS
    kestrava [group] [OPTION...] [FILE...]
    kestrava explain [--line N] [--tier-lists PACK]... [FILE]
    kestrava codes
    kestrava lists [--tier-lists PACK]...
    kestrava --help | --version

DESCRIPTION
    kestrava assigns each inpatient rehabilitation assessment its case-mix
    group under the IRF payment rules of its discharge date (rule versions
    {first_version} to {last_version}), with the grouper the Kestrava library is built on.

    group (the default command) reads every FILE in turn, or standard input
    when no FILE is given or FILE is "-", groups every assessment and writes
    one result per assessment to standard output, in input order.

    explain groups one fixed-width record (the first line of FILE, or line N)
    or the XML assessment FILE holds, and prints, for a person, how its
    result came about: every validation check, the age computation, the
    impairment group and its RIC, each motor and cognitive item as read and
    as used, the scores, the decision-table row that gave the CMG number with
    its bands, and the comorbidity passes with the row that decided the tier
    letter (and the codes that could be on missing tier "D" rows).

    codes lists the result codes and their meanings.

    lists shows, for every rule version, its comorbidity single-code list:
    the rows it has and the rows of the payer's list, complete or
    incomplete, where it comes from (built in, imported at build, or the
    pack given with --tier-lists), and for an imported list its source and
    SHA-256.

    Without a command, kestrava groups: "kestrava FILE..." is "kestrava group
    FILE...". A file named like a command is given as ./group, ./codes, ...

INPUT
    Fixed-width records: one IRF-PAI record per line ({record_width} positions;
    only positions 1 to {record_read} are read). A shorter line counts as
    padded with blanks. Lines end in LF or CR LF. A UTF-8 byte-order mark
    before the first line is skipped. Every line gets its row, so rows and
    lines stay one to one: a blank line (empty, or blanks and tabs only) is a
    blank record and gets result 1, and a warning counts them. A line longer
    than the record is cut to it, with a warning. A file whose first line is longer than a record
    and holds a CR alone ends its lines in CR alone (old Macintosh text): it
    is read at each CR, with a warning. A regular file that shrinks while it
    is read is reported (exit status 1); its incomplete last line gets no row.
    From a pipe, the results of the lines that have arrived are written
    without waiting for more.
    XML assessments: one document per file, a top-level ASSESSMENT element
    with one child element per item (for example <R40>20200510</R40>), in
    UTF-8 or UTF-16 (with a byte-order mark, or "<" first without one; it is
    grouped as the same document in UTF-8). At most {xml_limit} bytes of a
    document are read: a larger one gets result 99.
    The format of each input is detected from its content (a document whose
    first character, after white space, is "<" is XML) unless --format says.
    UTF-16 text that is not XML is refused: it holds no records.
    An input that is the output file (kestrava f >> f) is refused, as cat
    refuses it.

OUTPUT
    CSV (default), with a header line, or JSON Lines; one line per assessment:
      input           the file name, "-" for standard input
      line            the line number (1 for an XML document)
      result          the grouping call's result code (see kestrava codes)
      cmgCode         tier letter and CMG number, e.g. "A0103"; five blanks
                      when not grouped
      returnCode      the code the call stored (equal to result; 99 for an
                      XML document that could not be read)
      motorScore      "36.6" (item-39 scheme), "52" (Section GG scheme);
                      " 0.0" when not grouped
      cogScore        cognitive score, item-39 scheme only (else 0)
      age             age in whole years on the admission date
      ruleVersion     rule version of the discharge date; four blanks when
                      the date is in no window
      grouperRelease  grouper release, "{release}"
      meaning         the result code in words
      tierMayBeD      1 (JSON: true) when the tier is "A" but may be "D"
                      under the payer's complete comorbidity list: a code of
                      the stay is on none of the rows of an incomplete
                      single-code list; else 0 (false). Never 1 for a list
                      loaded complete (--tier-lists)
      noRuleVersion   1 (true) when grouped although the discharge date lies
                      in no rule version's window (a date that is no
                      calendar date, such as 20180931): no payment rule
                      covers it and no comorbidity tier applied; else 0
      noCmgRow        1 (true) when grouped with CMG number "0000": no row
                      of the decision table fits, so the CMG names no
                      payment group; else 0
    The marks are 0 on every row that is not grouped. Columns are only ever
    added after the last one.
    A row with result 99 has cmgCode five blanks, motorScore " 0.0",
    cogScore 0, age 0, ruleVersion four blanks and the grouper release.
    Text fields are quoted in CSV so that leading blanks survive. An input
    name that a spreadsheet would run as a formula (first character =, +,
    -, @, tab or CR; "-" alone is standard input) is written with an
    apostrophe in front: "'=x.txt".
    JSON Lines: the input name as UTF-8; a name that is not valid UTF-8 has
    each byte outside a valid sequence written as U+FFFD, and its bytes in
    hexadecimal in one more field, "inputHex", after "input".

OPTIONS
    -o, --output csv|jsonl
        Output format (default csv).
    --no-header
        Leave out the CSV header line.
    -f, --format auto|records|xml
        Input format (default auto: detected per input).
    -j, --threads N
        Group on N threads (default: one per core); one more thread reads
        and writes. The output is in input order and byte for byte the same
        for every N.
    --no-progress
        No progress bar. The bar (records done, rate, time left) is drawn on
        standard error only when it is a terminal and every input is a
        regular file.
    --tier-lists PACK
        group, explain, lists: group with the complete comorbidity lists of
        the tier-list pack PACK instead of the built-in lists of its code
        family. Given once per family: an ICD-9-CM pack and an ICD-10-CM
        pack may be given together. A pack is made from the payer's
        published list by kestrava-import-tier-list (tools/import_tier_list.py
        in a source tree) with --pack. A pack that cannot be read or is
        refused (damaged, of another format version, not the payer's
        complete list) stops the run before anything is written: the
        message names the pack, its line and the rule (exit status 1).
    --summary[=FILE]
        After the run, a plain-text summary on standard error, or in FILE:
        records read and grouped; the records of each mark (tierMayBeD,
        noRuleVersion, noCmgRow) with what it means for payment; the tier
        lists used (built in, or the pack with its source and SHA-256);
        counts by result code, by rule version (with the tier letters), by
        RIC, by tier letter, by CMG and by motor score; per input, the
        counts of warnings.
    --report FILE
        After the run, an HTML page in FILE with the summary's tables (the
        marks with what each means for payment, and the tier lists used
        among them) and charts (CMG mix by RIC, tier letters by rule
        version, result codes, motor scores per scheme). It is
        self-contained: inline SVG, no scripts, nothing fetched.
    --explain
        Same as the explain command.
    --line N
        explain: the line of FILE to explain (default 1).
    -h, --help
        This text.
    -V, --version
        The tool version, the grouper release and the state of the
        comorbidity tier lists.

DIAGNOSTICS
    A record that fails a check is never an error: it gets its result code
    and the batch goes on. An XML document that cannot be read gets result 99
    and one line on standard error naming the file and why. An input that
    cannot be opened or read is reported on standard error, the other inputs
    are still grouped, and the exit status is 1. When grouped records have
    tier "A" but may be tier "D" (column tierMayBeD), one warning on standard
    error at the end of the run counts them and says how to group with the
    payer's complete list (--tier-lists); with complete lists there is none.

EXIT STATUS
    0   every input was read and every result written
    1   an input could not be opened or read (or shrank, or was the output
        file), or the output, the summary or the report could not be
        written (the other inputs were still grouped); or a tier-list pack
        could not be used (nothing was grouped)
    2   the command line was wrong (two packs of one code family included)

EXAMPLES
    kestrava samples/records.txt
    kestrava group --output jsonl --threads 4 january.txt february.txt
    cat records.txt | kestrava group - > results.csv
    kestrava group --summary --report batch.html january.txt > results.csv
    kestrava group assessment.xml
    kestrava explain --line 3 samples/records.txt
    kestrava lists
    kestrava group --tier-lists icd10.pack --tier-lists icd9.pack january.txt
    kestrava lists --tier-lists icd10.pack
)";

// Replaces every occurrence of key in text with value, in place, working from left to right. The
// result depends only on the key, the value and the text, so the order of calls in print_help does
// not matter unless one value contains another call's key.
void replace_all(std::string& text, const std::string& key, const std::string& value) {
    // The next search starts just past the inserted value, so a value that contains the key is not
    // scanned again. For example, with key "{x}" and value "a{x}b", the text "{x}{x}" becomes
    // "a{x}b{x}", then the search resumes at 5 and gives "a{x}ba{x}b" after exactly two
    // replacements.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

}  // namespace

// Works on a copy of the template, so kHelp itself stays unchanged and the function gives the same
// text on every call.
void print_help() {
    std::string text = kHelp;
    // The first and last rule versions the library covers, quoted in the DESCRIPTION section as
    // the range of payment rules.
    const auto [first, last] = rule_version_range();
    kestrava_result r;
    // The call fills every field of r as a result for an ungrouped record. Only r.grouper_release
    // is read here, so the same release string appears in the manual, in --version and in the
    // output's grouperRelease column.
    kestrava_not_grouped(KESTRAVA_OK, &r);  // for the grouper release
    replace_all(text, "{first_version}", first);
    replace_all(text, "{last_version}", last);
    // The full width of a fixed-width record, which is the length a longer line is cut to.
    replace_all(text, "{record_width}", std::to_string(kRecordWidth));
    // The number of leading positions the library actually reads, which can be fewer than the
    // record width quoted just above.
    replace_all(text, "{record_read}", std::to_string(KESTRAVA_RECORD_MIN));
    // Fills both the grouperRelease description and any other place the template names the
    // release.
    replace_all(text, "{release}", r.grouper_release);
    // The size limit for an XML document. A document with more bytes than this gets result 99, as
    // the INPUT section says.
    replace_all(text, "{xml_limit}", std::to_string(kXmlDocumentLimit));
    // fputs adds no newline of its own; the template already ends in one, after the last example.
    std::fputs(text.c_str(), stdout);
}

// Writes two lines: the tool version, which the build system supplies, together with the grouper
// release; then the state of the comorbidity tier lists.
void print_version() {
    // The release comes from the library: every result reports it.
    kestrava_result r;
    // The same ungrouped-result call as in print_help, made only to read the release the library
    // reports.
    kestrava_not_grouped(KESTRAVA_OK, &r);
    // The tool version and the grouper release can differ, because the tool is versioned apart
    // from the grouper it wraps.
    std::printf("kestrava %s (grouper release %s)\n", KESTRAVA_TOOL_VERSION, r.grouper_release);
    std::printf("%s\n", tier_lists_line().c_str());
}

// Lists the result codes in numeric order, one per line. Gaps in the numbering are left out rather
// than shown as unknown.
void print_codes() {
    // Every code the library has words for.
    const char* unknown = kestrava_result_meaning(-2);
    // The loop starts at 0 and stops at KESTRAVA_XML_UNREADABLE, so no code above that value is
    // printed. That last code is marked as applying to XML input only.
    for (int code = 0; code <= KESTRAVA_XML_UNREADABLE; ++code) {
        // The format "%3d" right-aligns each code in three columns. Code 1, for example, prints as
        // "  1  " followed by its meaning.
        const char* meaning = kestrava_result_meaning(code);
        // The texts are compared by content, not by pointer. A code whose meaning reads the same
        // as the text kestrava_result_meaning gives for -2 is skipped, whether or not the library
        // hands back one shared string.
        if (std::strcmp(meaning, unknown) != 0)
            std::printf("%3d  %s%s\n", code, meaning, code == KESTRAVA_XML_UNREADABLE ? " (XML input only)" : "");
    }
}

}  // namespace kestrava::cli
