// The exported C calls of libKestrava: thin wrappers over the engine, the
// XML front ends and the explanation.
#include "kestrava.h"

#include <cstdio>
#include <cstring>

#include "comorbidity.h"
#include "comorbidity_lists.h"
#include "engine.h"
#include "explain.h"
#include "record.h"
#include "result_codes.h"
#include "xml_frontend.h"

#if defined(_WIN32)
#  define KESTRAVA_EXPORT  // exports are fixed by the module-definition file
#else
#  define KESTRAVA_EXPORT __attribute__((visibility("default")))
#endif


extern "C" {

KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401(char* irfRecord, char* cmgCode, int* returnCode,
                                          char* motorScore, int* cogScore, int* age,
                                          char* ruleVersion, char* grouperRelease) {
    return kestrava::group_record(irfRecord, cmgCode, returnCode, motorScore, cogScore, age,
                                  ruleVersion, grouperRelease);
}

KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401_XML(char* xmlText, char* cmgCode, int* returnCode,
                                              char* motorScore, int* cogScore, int* age,
                                              char* ruleVersion, char* grouperRelease) {
    return kestrava::group_xml_text(xmlText, cmgCode, returnCode, motorScore, cogScore, age,
                                    ruleVersion, grouperRelease);
}

KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401_XML_FILE(char* xmlPath, char* cmgCode, int* returnCode,
                                                   char* motorScore, int* cogScore, int* age,
                                                   char* ruleVersion, char* grouperRelease) {
    return kestrava::group_xml_file(xmlPath, cmgCode, returnCode, motorScore, cogScore, age,
                                    ruleVersion, grouperRelease);
}

#ifdef KESTRAVA_HAS_RESULT_API

}  // extern "C"

namespace {

using kestrava::kRecordLength;
using kestrava::kRecordReadLength;

// Compiled callers rely on these sizes: later fields come out of `reserved`.
static_assert(sizeof(kestrava_result) == 372, "kestrava_result keeps its size");
static_assert(sizeof(kestrava_tier_list_info) == 424, "kestrava_tier_list_info keeps its size");

// The header's record lengths and buffer sizes are those of the record layout
// and the engine.
static_assert(KESTRAVA_RECORD_LEN == kRecordLength, "KESTRAVA_RECORD_LEN is the record layout's length");
static_assert(KESTRAVA_RECORD_MIN == kRecordReadLength, "KESTRAVA_RECORD_MIN is the last position grouping reads");
static_assert(KESTRAVA_GROUPER_RELEASE_SIZE == sizeof kestrava::kGrouperRelease, "the release and its NUL");

// Where the engine writes one call's outputs in a result.
kestrava::Outputs outputs_of(kestrava_result* out) {
    return {out->cmg_code,    &out->return_code, out->motor_score, &out->cog_score, &out->age,
            out->rule_version, out->grouper_release, out->ric,      &out->flags};
}

// The outputs of a call that does not group, with the code in both result
// fields and the reason in the message.
int not_grouped(kestrava_result* out, int code, const char* message) {
    kestrava_not_grouped(code, out);
    std::snprintf(out->message, sizeof out->message, "%s", message);
    return code;
}

int group_full_record(const char* record, kestrava_result* out) {
    out->message[0] = '\0';
    std::memset(out->reserved, 0, sizeof out->reserved);
    out->result = kestrava::group_record(record, outputs_of(out));
    return out->result;
}

// A record of any length as grouping reads it: the caller's bytes where they
// reach position 1615, else a blank-padded copy on the stack.  A line handed
// over whole keeps neither the byte-order mark before it nor its line end.
class PaddedRecord {
public:
    PaddedRecord(const char* record, std::size_t length) {
        if (record && length >= 3 && std::memcmp(record, "\xEF\xBB\xBF", 3) == 0) {
            record += 3;
            length -= 3;
        }
        if (record && length > 0 && record[length - 1] == '\n') --length;
        if (record && length > 0 && record[length - 1] == '\r') --length;
        if (record && length >= static_cast<std::size_t>(kRecordReadLength)) {
            data_ = record;
            return;
        }
        if (length > 0) std::memcpy(copy_, record, length);
        std::memset(copy_ + length, ' ', sizeof copy_ - length);
        data_ = copy_;
    }
    const char* data() const { return data_; }

private:
    const char* data_;
    char copy_[kRecordReadLength];
};

}  // namespace

extern "C" {

KESTRAVA_EXPORT int kestrava_group(const char* record, size_t length, kestrava_result* out) {
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    if (!record && length > 0)
        return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "record is null but its length is not 0");
    const PaddedRecord padded(record, length);
    return group_full_record(padded.data(), out);
}

KESTRAVA_EXPORT int kestrava_group_xml(const char* text, size_t length, kestrava_result* out) {
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    if (!text && length > 0)
        return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "text is null but its length is not 0");
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    if (kestrava::record_from_xml(text, length, kestrava::XmlRules::kDecoding, record, refusal) != 0)
        return not_grouped(out, KESTRAVA_XML_UNREADABLE, refusal.why);
    return group_full_record(record, out);
}

KESTRAVA_EXPORT int kestrava_group_xml_file(const char* path, kestrava_result* out) {
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    if (!path) return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "path is null");
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    if (kestrava::record_from_xml_file(path, kestrava::XmlRules::kDecoding, record, refusal) != 0)
        return not_grouped(out, KESTRAVA_XML_UNREADABLE, refusal.why);
    return group_full_record(record, out);
}

KESTRAVA_EXPORT size_t kestrava_explain(const char* record, size_t length, char* buffer, size_t size) {
    if (!buffer) size = 0;
    const PaddedRecord padded(record, record ? length : 0);
    return kestrava::explain_record(padded.data(), buffer, size);
}

KESTRAVA_EXPORT size_t kestrava_explain_xml(const char* text, size_t length, char* buffer, size_t size) {
    if (!buffer) size = 0;
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    if (kestrava::record_from_xml(text, text ? length : 0, kestrava::XmlRules::kDecoding, record, refusal) != 0) {
        kestrava::TextSink out(buffer, size);
        out.printf("Result %d: %s: %s\n", KESTRAVA_XML_UNREADABLE,
                   kestrava::result_meaning(KESTRAVA_XML_UNREADABLE), refusal.why);
        return out.length();
    }
    return kestrava::explain_record(record, buffer, size);
}

KESTRAVA_EXPORT void kestrava_not_grouped(int result, kestrava_result* out) {
    if (!out) return;
    kestrava::write_not_grouped(outputs_of(out), result);
    out->message[0] = '\0';
    std::memset(out->reserved, 0, sizeof out->reserved);
    out->result = result;
}

KESTRAVA_EXPORT const char* kestrava_result_meaning(int result) { return kestrava::result_meaning(result); }

KESTRAVA_EXPORT const char* kestrava_version(void) { return KESTRAVA_VERSION; }

KESTRAVA_EXPORT int kestrava_tier_lists(kestrava_tier_list_info* lists, int capacity) {
    for (int i = 0; lists && i < capacity && i < kestrava::kRuleVersionCount; ++i) {
        const kestrava::CmdSingleList& single = *kestrava::kCmdTableSets[i].single;
        kestrava_tier_list_info& info = lists[i];
        std::memset(&info, 0, sizeof info);
        std::memcpy(info.rule_version, kestrava::kRuleVersions[i].version, 5);
        std::snprintf(info.list_name, sizeof info.list_name, "%s", single.name);
        info.rows_bundled = single.rows;
        info.rows_expected = single.rowsExpected;
        info.complete = single.rows == single.rowsExpected;
        std::snprintf(info.source, sizeof info.source, "%s", single.source);
        std::snprintf(info.sha256, sizeof info.sha256, "%s", single.sha256);
        std::snprintf(info.imported_on, sizeof info.imported_on, "%s", single.importedOn);
    }
    return kestrava::kRuleVersionCount;
}

KESTRAVA_EXPORT int kestrava_tier_list_status(const char* ruleVersion, int* rowsPresent, int* rowsExpected) {
    int present = 0, expected = 0;
    const int status = kestrava::tier_list_status(ruleVersion, &present, &expected);
    if (rowsPresent) *rowsPresent = present;
    if (rowsExpected) *rowsExpected = expected;
    return status;
}

#endif  // KESTRAVA_HAS_RESULT_API

}  // extern "C"
