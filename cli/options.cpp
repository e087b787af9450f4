/*
 * Turns argv into an Options value in two steps. First it scans: an optional subcommand in
 * argv[1], then options and input names in any order. After the whole line is read, cross-checks
 * run; they wait until then because a later option such as --explain or --help can still change
 * the command. Every usage error returns false with one message in error, and the Options passed
 * in may by then be partly filled.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrava::cli {
namespace {

// Accepts only a plain decimal inside [low, high]. The first-character test rejects what strtoll
// would otherwise take, such as leading blanks, '+' or '-'; errno catches overflow and *end
// catches trailing text. So "4" passes, while " 4", "4x" and "99999999999999999999" fail and leave
// value untouched.
bool parse_count(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    int i = 1;
    // The subcommand is optional: "kestrava FILE..." groups, as it always has.
    if (i < argc) {
        // Only argv[1] is looked at for a subcommand: "kestrava a.txt group" groups two files
        // named a.txt and group.
        std::string first = argv[i];
        if (first == "group") { o.command = Command::Group; ++i; }
        else if (first == "explain") { o.command = Command::Explain; ++i; }
        else if (first == "codes") { o.command = Command::Codes; ++i; }
        else if (first == "lists") { o.command = Command::Lists; ++i; }
    }
    bool optionsEnded = false;
    const char* groupOnly = nullptr;  // an option given that only group reads
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" (standard input), a one-character argument, any argument without a leading
        // dash, and everything after "--" are input names.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") { optionsEnded = true; continue; }
        std::string name = arg, value;
        bool hasValue = false;
        // Only long options take "=value": "--threads=4" splits into name "--threads" and value
        // "4". "-j=4" goes to the next branch instead, with value "=4", which parse_count then
        // refuses.
        if (std::size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        } else if (arg.size() > 2 && arg[1] != '-' && std::strchr("jof", arg[1])) {
            name = arg.substr(0, 2);  // -j4, -ojsonl
            value = arg.substr(2);
            hasValue = true;
        }
        // take uses an attached value when there is one, else consumes the next argument by
        // advancing i, so "-o csv" and "-ocsv" end the same; after the last argument there is
        // nothing to take.
        auto take = [&](std::string& out) {
            if (hasValue) { out = value; return true; }
            if (i + 1 >= argc) { error = "option " + name + " needs a value"; return false; }
            out = argv[++i];
            return true;
        };
        // Flags refuse an attached value, so "--help=1" is a usage error.
        auto noValue = [&]() {
            if (hasValue) error = "option " + name + " takes no value";
            return !hasValue;
        };
        if (name == "-h" || name == "--help") {
            if (!noValue()) return false;
            o.command = Command::Help;
        } else if (name == "-V" || name == "--version") {
            if (!noValue()) return false;
            o.command = Command::Version;
        } else if (name == "--explain") {
            if (!noValue()) return false;
            o.command = Command::Explain;
        } else if (name == "--no-progress") {
            if (!noValue()) return false;
            o.progress = false;
        } else if (name == "--no-header") {
            if (!noValue()) return false;
            o.header = false;
        } else if (name == "-f" || name == "--format") {
            std::string v;
            if (!take(v)) return false;
            if (v == "auto") o.format = InputFormat::Auto;
            else if (v == "records" || v == "fixed") o.format = InputFormat::Records;
            else if (v == "xml") o.format = InputFormat::Xml;
            else { error = "unknown input format '" + v + "' (auto, records or xml)"; return false; }
        } else if (name == "-o" || name == "--output") {
            std::string v;
            if (!take(v)) return false;
            if (v == "csv") o.output = OutputFormat::Csv;
            else if (v == "jsonl" || v == "json") o.output = OutputFormat::Jsonl;
            else { error = "unknown output format '" + v + "' (csv or jsonl)"; return false; }
            // groupOnly keeps only the last such option and is checked after the loop, because a
            // later --explain or --help can still change the command.
            groupOnly = "--output";
        } else if (name == "-j" || name == "--threads") {
            std::string v;
            long long n = 0;
            if (!take(v)) return false;
            if (!parse_count(v, 1, 1024, n)) { error = "--threads needs a whole number from 1 to 1024"; return false; }
            o.threads = static_cast<int>(n);
            groupOnly = "--threads";
        } else if (name == "--line") {
            std::string v;
            if (!take(v)) return false;
            // parse_count writes explainLine directly, accepting any line from 1 up to 2^62.
            if (!parse_count(v, 1, 1LL << 62, o.explainLine)) { error = "--line needs a line number from 1"; return false; }
            o.lineGiven = true;
        } else if (name == "--summary") {
            // The file is optional, so it comes only as --summary=FILE.
            o.summary = true;
            // A bare --summary clears a file set by an earlier --summary=FILE, so the last one
            // wins.
            o.summaryFile = hasValue ? value : "";
            if (hasValue && value.empty()) { error = "--summary= needs a file name"; return false; }
        } else if (name == "--report") {
            if (!take(o.reportFile)) return false;
            if (o.reportFile.empty()) { error = "--report needs a file name"; return false; }
        } else if (name == "--tier-lists") {
            std::string pack;
            if (!take(pack)) return false;
            // Each pack given adds one entry; an empty name or "-" is refused since a pack must be
            // a named file.
            if (pack.empty() || pack == "-") { error = "--tier-lists needs a file name"; return false; }
            o.tierListPacks.push_back(pack);
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    // These checks run in order and stop at the first that applies: "kestrava lists -o csv x"
    // reports that lists takes no file, not the misplaced --output.
    if ((o.command == Command::Codes || o.command == Command::Lists) && !o.inputs.empty()) {
        error = std::string(o.command == Command::Codes ? "codes" : "lists") + " takes no file";
        return false;
    }
    if ((o.command == Command::Help || o.command == Command::Version) && !o.inputs.empty()) {
        error = std::string(o.command == Command::Help ? "--help" : "--version") + " takes no file";
        return false;
    }
    if (groupOnly && o.command != Command::Group) {
        error = std::string(groupOnly) + " applies to group only";
        return false;
    }
    // Group is also the default command, so --line without explain or --explain is an error.
    if (o.lineGiven && o.command == Command::Group) {
        error = "--line applies to explain only";
        return false;
    }
    if ((o.summary || !o.reportFile.empty()) && o.command != Command::Group) {
        error = "--summary and --report apply to group only";
        return false;
    }
    // Help, version and codes read no lists, so packs given with them are refused.
    if (!o.tierListPacks.empty() && o.command != Command::Group && o.command != Command::Explain &&
        o.command != Command::Lists) {
        error = "--tier-lists applies to group, explain and lists only";
        return false;
    }
    // Zero inputs is accepted: explain then reads standard input.
    if (o.command == Command::Explain && o.inputs.size() > 1) {
        error = "explain takes one file (or standard input)";
        return false;
    }
    return true;
}

}  // namespace kestrava::cli
