/*
 * Writes each grouping result as one CSV row or one JSON object line into an OutBuf.
 * ResultFormatter does the costly work once: the constructor quotes and escapes the meanings of
 * result codes 0 to 99, and set_input builds the input-name field for the rows that follow. format
 * then only copies bytes and digits, and needs set_input called first for the current input. The
 * free helpers make input names fit for CSV cells and JSON strings.
 */
#include "output.h"

#include <cstdio>

namespace kestrava::cli {
namespace {

// format assumes one row past the input name stays within this many bytes: it reserves this plus
// the input field once and writes through a raw pointer from there.
constexpr std::size_t kMaxRecordOutput = 512;  // everything but the input name

// The put helpers copy without a terminator and return the position after the copy, so calls
// chain.
inline char* put(char* p, const char* s, std::size_t n) {
    std::memcpy(p, s, n);
    return p + n;
}
// For string literals N counts the terminating '\0', so N - 1 bytes are copied.
template <std::size_t N>
inline char* put(char* p, const char (&s)[N]) {
    return put(p, s, N - 1);
}
inline char* put(char* p, const std::string& s) { return put(p, s.data(), s.size()); }

// Digits are produced lowest first into tmp, then written reversed; 24 bytes hold the 20 digits of
// the largest magnitude. Negating in unsigned arithmetic keeps LLONG_MIN exact. For -305: u is
// 305, tmp gets "503", and "-305" is written.
inline char* put_int(char* p, long long v) {
    char tmp[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do { tmp[n++] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
    if (v < 0) *p++ = '-';
    while (n) *p++ = tmp[--n];
    return p;
}

// A grouping output: plain text without quotes or control characters, but
// quoted so that leading blanks survive CSV readers.
inline char* put_quoted(char* p, const char* s) {
    *p++ = '"';
    while (*s) *p++ = *s++;
    *p++ = '"';
    return p;
}

// Doubles every quote inside the field, as CSV wants: a"b becomes "a""b".
std::string csv_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) {
    // Besides the lead byte's range, the tighter second-byte bounds reject overlong forms (E0 80
    // 80) and values past U+10FFFF (F4 90 80 80); C0, C1 and F5 to FF never lead.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    // A sequence cut short by the end of the text counts as invalid from its first byte.
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

}  // namespace

std::string json_escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04x", c);
                    out += u;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string valid_utf8(const std::string& text, bool& exact) {
    exact = true;
    std::string valid;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0, n = text.size(); i < n;) {
        // Each invalid byte becomes one U+FFFD of its own: a truncated sequence E2 82 at the end
        // yields two replacement characters, since the lone 82 is then invalid too.
        const std::size_t len = utf8_sequence(p + i, n - i);
        if (len == 0) {
            valid += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
            exact = false;
            ++i;
        } else {
            valid.append(text, i, len);
            i += len;
        }
    }
    return valid;
}

std::string json_name(const std::string& name, bool& exact) { return json_escape(valid_utf8(name, exact)); }

std::string csv_name(const std::string& name) {
    // The test runs on the raw name before quoting: "=SUM(A1)" is written as "'=SUM(A1)", and an
    // empty name gives an empty quoted field.
    const bool formula = !name.empty() && name != "-" && std::strchr("=+-@\t\r", name[0]) != nullptr;
    return csv_quote(formula ? "'" + name : name);
}

ResultFormatter::ResultFormatter(OutputFormat format) : format_(format) {
    // Each of the 100 meanings is escaped and quoted once here; format copies them as they stand.
    for (int code = 0; code < 100; ++code) meanings_[code] = "\"" + json_escape(kestrava_result_meaning(code)) + "\"";
}

std::string ResultFormatter::header() const {
    if (format_ != OutputFormat::Csv) return "";
    // Columns are only ever added at the end: a reader that finds a column by
    // its position keeps finding it.
    return "input,line,result,cmgCode,returnCode,motorScore,cogScore,age,ruleVersion,grouperRelease,meaning,"
           "tierMayBeD,noRuleVersion,noCmgRow\n";
}

void ResultFormatter::set_input(const std::string& name) {
    if (format_ == OutputFormat::Csv) {
        inputField_ = csv_name(name) + ",";
        return;
    }
    bool exact;
    // The JSON prefix opens the object and ends with the "line" key, and the CSV prefix ends with
    // the comma after the name, so format continues with the line number in both.
    inputField_ = "{\"input\":\"" + json_name(name, exact) + "\"";
    if (!exact) {
        // The name's bytes, so that rows of names that differ only in the
        // replaced bytes can still be told apart.
        static const char hex[] = "0123456789abcdef";
        inputField_ += ",\"inputHex\":\"";
        // Two lowercase hex digits per raw byte, high nibble first: byte 0xE9 gives "e9".
        for (unsigned char c : name) {
            inputField_ += hex[c >> 4];
            inputField_ += hex[c & 15];
        }
        inputField_ += "\"";
    }
    inputField_ += ",\"line\":";
}

void ResultFormatter::format(OutBuf& out, long long line, const kestrava_result& r) const {
    // Every byte below is written inside this one reservation; commit then counts only the bytes
    // really written.
    char* const start = out.reserve(inputField_.size() + kMaxRecordOutput);
    char* p = put(start, inputField_);
    char meaningBuf[160];
    const char* meaning;
    if (r.result >= 0 && r.result < 100) {
        meaning = meanings_[r.result].c_str();
    } else {
        // Codes outside 0 to 99 are looked up and quoted on each call.
        std::snprintf(meaningBuf, sizeof meaningBuf, "\"%s\"", kestrava_result_meaning(r.result));
        meaning = meaningBuf;
    }
    const bool mayBeD = (r.flags & KESTRAVA_TIER_MAY_BE_D) != 0;
    const bool noRuleVersion = (r.flags & KESTRAVA_NO_RULE_VERSION) != 0;
    const bool noCmgRow = (r.flags & KESTRAVA_NO_CMG_ROW) != 0;
    // The CSV columns follow header() in order; the three flag bits come out as 0 or 1.
    if (format_ == OutputFormat::Csv) {
        p = put_int(p, line);
        *p++ = ',';
        p = put_int(p, r.result);
        *p++ = ',';
        p = put_quoted(p, r.cmg_code);
        *p++ = ',';
        p = put_int(p, r.return_code);
        *p++ = ',';
        p = put_quoted(p, r.motor_score);
        *p++ = ',';
        p = put_int(p, r.cog_score);
        *p++ = ',';
        p = put_int(p, r.age);
        *p++ = ',';
        p = put_quoted(p, r.rule_version);
        *p++ = ',';
        p = put_quoted(p, r.grouper_release);
        *p++ = ',';
        p = put(p, meaning, std::strlen(meaning));
        *p++ = ',';
        *p++ = mayBeD ? '1' : '0';
        *p++ = ',';
        *p++ = noRuleVersion ? '1' : '0';
        *p++ = ',';
        *p++ = noCmgRow ? '1' : '0';
    } else {
        p = put_int(p, line);
        p = put(p, ",\"result\":");
        p = put_int(p, r.result);
        p = put(p, ",\"cmgCode\":");
        p = put_quoted(p, r.cmg_code);
        p = put(p, ",\"returnCode\":");
        p = put_int(p, r.return_code);
        p = put(p, ",\"motorScore\":");
        p = put_quoted(p, r.motor_score);
        p = put(p, ",\"cogScore\":");
        p = put_int(p, r.cog_score);
        p = put(p, ",\"age\":");
        p = put_int(p, r.age);
        p = put(p, ",\"ruleVersion\":");
        p = put_quoted(p, r.rule_version);
        p = put(p, ",\"grouperRelease\":");
        p = put_quoted(p, r.grouper_release);
        p = put(p, ",\"meaning\":");
        p = put(p, meaning, std::strlen(meaning));
        p = mayBeD ? put(p, ",\"tierMayBeD\":true") : put(p, ",\"tierMayBeD\":false");
        p = noRuleVersion ? put(p, ",\"noRuleVersion\":true") : put(p, ",\"noRuleVersion\":false");
        // The last key also closes the object that set_input opened.
        p = noCmgRow ? put(p, ",\"noCmgRow\":true}") : put(p, ",\"noCmgRow\":false}");
    }
    *p++ = '\n';
    // Until this commit the written bytes do not count in the buffer's size.
    out.commit(static_cast<std::size_t>(p - start));
}

}  // namespace kestrava::cli
