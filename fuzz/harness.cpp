// Property checks over the grouping calls, for the fuzz targets and the
// regression replay.  Every buffer handed to the library is a heap block of
// exactly the documented size, so an overrun by one byte is an AddressSanitizer
// finding rather than a silent write into a neighbour.
#include "harness.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine.h"
#include "kestrava.h"
#include "record.h"
#include "text_encoding.h"
#include "xml_frontend.h"

namespace kestrava_fuzz {
namespace {

constexpr std::size_t kCmgSize = 6, kMotorSize = 7, kRuleSize = 5, kReleaseSize = 5;
constexpr unsigned char kSentinelByte = 0xA5;
constexpr int kSentinelInt = -0x5A5A5A5A;

// The seven result arguments, each in its own exactly sized heap block and
// filled with a sentinel before the call.
struct Outputs {
    std::unique_ptr<char[]> cmg{new char[kCmgSize]}, motor{new char[kMotorSize]},
        rule{new char[kRuleSize]}, release{new char[kReleaseSize]};
    std::unique_ptr<int> returnCode{new int}, cog{new int}, age{new int};

    Outputs() {
        std::memset(cmg.get(), kSentinelByte, kCmgSize);
        std::memset(motor.get(), kSentinelByte, kMotorSize);
        std::memset(rule.get(), kSentinelByte, kRuleSize);
        std::memset(release.get(), kSentinelByte, kReleaseSize);
        *returnCode = *cog = *age = kSentinelInt;
    }

    // Every byte of every buffer, so two calls can be compared exactly.
    std::string bytes() const {
        std::string s;
        s.append(cmg.get(), kCmgSize).append(motor.get(), kMotorSize);
        s.append(rule.get(), kRuleSize).append(release.get(), kReleaseSize);
        for (const int* v : {returnCode.get(), cog.get(), age.get()})
            s.append(reinterpret_cast<const char*>(v), sizeof *v);
        return s;
    }
};

bool terminated(const char* buf, std::size_t size) { return std::memchr(buf, '\0', size) != nullptr; }

bool is_rule_version(const char* s) {
    if (std::strcmp(s, "    ") == 0) return true;  // a discharge date in no window
    for (const kestrava::RuleVersion& v : kestrava::kRuleVersions)
        if (std::strcmp(s, v.version) == 0) return true;
    return false;
}

// What CMG_401 promises about its outputs for a given result.
std::string check_grouped(int result, const Outputs& o) {
    if (result != *o.returnCode)
        return "result " + std::to_string(result) + " differs from returnCode " +
               std::to_string(*o.returnCode);
    switch (result) {
        case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: break;
        default: return "result " + std::to_string(result) + " is no grouping result code";
    }
    if (!terminated(o.cmg.get(), kCmgSize)) return "cmgCode not terminated within 6 bytes";
    if (!terminated(o.motor.get(), kMotorSize)) return "motorScore not terminated within 7 bytes";
    if (!terminated(o.rule.get(), kRuleSize)) return "ruleVersion not terminated within 5 bytes";
    if (!terminated(o.release.get(), kReleaseSize)) return "grouperRelease not terminated within 5 bytes";
    if (std::strcmp(o.release.get(), kestrava::kGrouperRelease) != 0) return "grouperRelease is not the release";
    if (!is_rule_version(o.rule.get())) return std::string("ruleVersion \"") + o.rule.get() + "\" is no rule version";
    if (*o.age == kSentinelInt || *o.cog == kSentinelInt) return "age or cogScore left unwritten";
    if (result == 0) {
        const char* c = o.cmg.get();
        bool digits = std::all_of(c + 1, c + 5, [](char d) { return d >= '0' && d <= '9'; });
        if (std::strlen(c) != 5 || c[0] < 'A' || c[0] > 'D' || !digits)
            return std::string("grouped cmgCode \"") + c + "\" is not a tier letter and four digits";
        if (std::strlen(o.motor.get()) == 0) return "grouped motorScore is empty";
    } else {
        if (std::strcmp(o.cmg.get(), "     ") != 0) return "rejected record has a cmgCode";
        if (std::strcmp(o.motor.get(), " 0.0") != 0) return "rejected record has a motorScore";
        if (*o.cog != 0) return "rejected record has a cogScore";
        if (result != 7 && result != 9 && *o.age != 0) return "age written before the age check";
    }
    return "";
}

// A kestrava_result against the legacy outputs of the same assessment, and
// the result's own promises: every text field terminated, reserved zero.
std::string check_result(int result, const kestrava_result& r, int legacyResult, const Outputs& legacy) {
    if (result != r.result) return "kestrava_* returned " + std::to_string(result) + ", result field " +
                                   std::to_string(r.result);
    if (result != legacyResult)
        return "kestrava_* gave " + std::to_string(result) + ", the legacy call " + std::to_string(legacyResult);
    for (std::size_t i = 0; i < sizeof r.reserved; ++i)
        if (r.reserved[i]) return "reserved bytes written";
    if (!terminated(r.message, sizeof r.message) || !terminated(r.ric, sizeof r.ric)) return "message or ric not terminated";
    if (result == 99) return r.message[0] ? "" : "99 without a reason";
    if (r.return_code != *legacy.returnCode || r.cog_score != *legacy.cog || r.age != *legacy.age ||
        std::memcmp(r.cmg_code, legacy.cmg.get(), kCmgSize) != 0 ||
        std::strcmp(r.motor_score, legacy.motor.get()) != 0 ||
        std::memcmp(r.rule_version, legacy.rule.get(), kRuleSize) != 0 ||
        std::memcmp(r.grouper_release, legacy.release.get(), kReleaseSize) != 0)
        return "kestrava_* outputs differ from the legacy call's";
    if ((result == 0) != (std::strlen(r.ric) == 2)) return "ric set on a result other than 0, or missing";
    if (r.flags & ~(KESTRAVA_TIER_MAY_BE_D | KESTRAVA_NO_RULE_VERSION | KESTRAVA_NO_CMG_ROW)) return "unknown flag";
    if ((r.flags & KESTRAVA_TIER_MAY_BE_D) && (result != 0 || r.cmg_code[0] != 'A')) return "flag on a tier other than A";
    // The marks say what the outputs show, on grouped records only.
    const bool grouped = result == 0;
    if (((r.flags & KESTRAVA_NO_RULE_VERSION) != 0) != (grouped && std::memcmp(r.rule_version, "    ", 5) == 0))
        return "no-rule-version mark and the rule version disagree";
    if (((r.flags & KESTRAVA_NO_CMG_ROW) != 0) != (grouped && std::memcmp(r.cmg_code + 1, "0000", 5) == 0))
        return "no-CMG-row mark and the CMG number disagree";
    return r.message[0] ? "message on a grouped or rejected record" : "";
}

// Valid UTF-8 text[0..size-1] as UTF-16 with a byte-order mark, written
// here rather than by the library's decoder so that each checks the other;
// false for text that is not valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included).
bool utf8_to_utf16(const std::uint8_t* text, std::size_t size, bool little, std::string& out) {
    const auto put = [&](unsigned long unit) {
        out += static_cast<char>(little ? unit & 0xFF : unit >> 8);
        out += static_cast<char>(little ? unit >> 8 : unit & 0xFF);
    };
    out.clear();
    put(0xFEFF);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t b = text[i];
        const int n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > size) return false;
        unsigned long c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (text[i + k] & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x10000) {
            put(c);
        } else {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        i += n;
    }
    return true;
}

void record_from(const std::uint8_t* data, std::size_t size, char* record) {
    kestrava::blank_record(record);
    if (size == 0) return;
    const std::uint8_t* p = data + 1;
    std::size_t left = size - 1;
    if (data[0] % 2 == 0) {
        std::memcpy(record, p, std::min<std::size_t>(left, kestrava::kRecordLength));
        return;
    }
    for (int i = 0; i < kestrava::kItemCount && left > 0; ++i) {
        const kestrava::IrfItem& item = kestrava::iTems[i];
        std::size_t width = kestrava::kItemReadWidth[i];
        std::size_t n = std::min(width, left);
        std::memcpy(record + item.position - 1, p, n);
        p += n;
        left -= n;
    }
}

// The bytes of a line that kestrava_group groups: without a UTF-8
// byte-order mark before it and without one line end (LF, CR LF, CR) after
// it; a model of its rule, written apart from the library's.
std::string line_as_grouped(const char* p, std::size_t n) {
    std::string line(p, n);
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    for (const char* end : {"\r\n", "\n", "\r"}) {
        const std::size_t k = std::strlen(end);
        if (line.size() >= k && line.compare(line.size() - k, k, end) == 0) {
            line.resize(line.size() - k);
            break;
        }
    }
    return line;
}

// The legacy outputs of a line as kestrava_group reads it: blank-padded.
int legacy_of_line(const char* p, std::size_t n, Outputs& out) {
    std::unique_ptr<char[]> padded(new char[kestrava::kRecordReadLength]);
    std::memset(padded.get(), ' ', kestrava::kRecordReadLength);
    const std::string line = line_as_grouped(p, n);
    std::memcpy(padded.get(), line.data(), std::min<std::size_t>(line.size(), kestrava::kRecordReadLength));
    return kestrava::group_record(padded.get(), out.cmg.get(), out.returnCode.get(), out.motor.get(), out.cog.get(),
                                  out.age.get(), out.rule.get(), out.release.get());
}

}  // namespace

std::string check_record_input(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> record(new char[kestrava::kRecordLength]);
    record_from(data, size, record.get());
    const std::string before(record.get(), kestrava::kRecordLength);

    Outputs first;
    int result = kestrava::group_record(record.get(), first.cmg.get(), first.returnCode.get(),
                                        first.motor.get(), first.cog.get(), first.age.get(),
                                        first.rule.get(), first.release.get());
    std::string fault = check_grouped(result, first);
    if (!fault.empty()) return fault;
    if (before != std::string(record.get(), kestrava::kRecordLength)) return "grouping wrote into the record";

    // The same record again, now in a block of exactly the 1615 bytes grouping
    // may read: the outputs must not change, and nothing past 1615 is read.
    std::unique_ptr<char[]> minimal(new char[kestrava::kRecordReadLength]);
    std::memcpy(minimal.get(), record.get(), kestrava::kRecordReadLength);
    Outputs second;
    int again = kestrava::group_record(minimal.get(), second.cmg.get(), second.returnCode.get(),
                                       second.motor.get(), second.cog.get(), second.age.get(),
                                       second.rule.get(), second.release.get());
    if (again != result || second.bytes() != first.bytes()) return "grouping the same record twice differs";

    // kestrava_group on a cut of the record in a block of exactly that length
    // (the length from the input): the outputs of the line it reads, blank-padded.
    const std::size_t cut = size ? (data[0] * 7u + size) % (kestrava::kRecordReadLength + 1) : 0;
    std::unique_ptr<char[]> block(new char[cut ? cut : 1]);
    std::memcpy(block.get(), record.get(), cut);
    Outputs third;
    const int legacyCut = legacy_of_line(block.get(), cut, third);
    kestrava_result r;
    std::memset(&r, 0xA5, sizeof r);
    fault = check_result(kestrava_group(block.get(), cut, &r), r, legacyCut, third);
    if (!fault.empty()) return "length " + std::to_string(cut) + ": " + fault;
    // The whole record's 1615 bytes: the legacy outputs where no byte-order
    // mark or line end is shed (most records), else those of the line.
    Outputs fourth;
    const int legacyFull = legacy_of_line(minimal.get(), kestrava::kRecordReadLength, fourth);
    std::memset(&r, 0xA5, sizeof r);
    fault = check_result(kestrava_group(minimal.get(), kestrava::kRecordReadLength, &r), r, legacyFull, fourth);
    return fault.empty() ? "" : "full record: " + fault;
}

std::string check_xml_input(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::string before(text.get(), size + 1);

    Outputs untouched, first;
    int result = kestrava::group_xml_text(text.get(), first.cmg.get(), first.returnCode.get(),
                                          first.motor.get(), first.cog.get(), first.age.get(),
                                          first.rule.get(), first.release.get());
    if (before != std::string(text.get(), size + 1)) return "the XML call wrote into its text";
    if (result == 99) {
        if (first.bytes() != untouched.bytes()) return "result 99 but a result argument was written";
    } else {
        std::string fault = check_grouped(result, first);
        if (!fault.empty()) return "XML: " + fault;
    }

    Outputs second;
    int again = kestrava::group_xml_text(text.get(), second.cmg.get(), second.returnCode.get(),
                                         second.motor.get(), second.cog.get(), second.age.get(),
                                         second.rule.get(), second.release.get());
    if (again != result || second.bytes() != first.bytes()) return "grouping the same XML twice differs";

    // kestrava_group_xml on the bytes as given, without a terminator: it
    // reads within their length and groups as the legacy call does, but for
    // UTF-16, which it decodes, and UTF-32, which it refuses.
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    kestrava_result r;
    std::memset(&r, 0xA5, sizeof r);
    const int decoded = kestrava_group_xml(exact.get(), size, &r);
    switch (kestrava::sniff_text_encoding(data, size).encoding) {
        case kestrava::TextEncoding::kUtf8: {
            std::string fault = check_result(decoded, r, result, first);
            if (!fault.empty()) return "kestrava_group_xml: " + fault;
            break;
        }
        case kestrava::TextEncoding::kUtf32Le:
        case kestrava::TextEncoding::kUtf32Be:
            if (decoded != 99 || r.result != 99) return "kestrava_group_xml read UTF-32";
            break;
        case kestrava::TextEncoding::kUtf16Le:
        case kestrava::TextEncoding::kUtf16Be:
            if (decoded != r.result) return "kestrava_group_xml returned another result than it stored";
            if (decoded == 99 ? !r.message[0] : r.message[0]) return "kestrava_group_xml: message and result disagree";
            break;
    }

    // The text up to its NUL, when it is valid UTF-8, encoded as UTF-16:
    // kestrava_group_xml groups it as the legacy call groups the UTF-8 text
    // read as UTF-8 (behind a byte-order mark).
    const std::size_t textLength = std::strlen(text.get());
    std::string utf16;
    if (!utf8_to_utf16(data, textLength, size % 2 == 0, utf16)) return "";
    const std::string utf8 = "\xEF\xBB\xBF" + std::string(text.get(), textLength);
    Outputs asUtf8;
    const int utf8Result = kestrava::group_xml_text(utf8.c_str(), asUtf8.cmg.get(), asUtf8.returnCode.get(),
                                                    asUtf8.motor.get(), asUtf8.cog.get(), asUtf8.age.get(),
                                                    asUtf8.rule.get(), asUtf8.release.get());
    std::unique_ptr<char[]> utf16Block(new char[utf16.size()]);
    std::memcpy(utf16Block.get(), utf16.data(), utf16.size());
    std::memset(&r, 0xA5, sizeof r);
    const std::string fault = check_result(kestrava_group_xml(utf16Block.get(), utf16.size(), &r), r, utf8Result, asUtf8);
    return fault.empty() ? "" : "kestrava_group_xml on the text as UTF-16: " + fault;
}

}  // namespace kestrava_fuzz
