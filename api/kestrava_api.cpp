// The exported C calls of libKestrava: thin wrappers over the engine, the
// XML front ends and the explanation.
#include "kestrava.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "comorbidity.h"
#include "comorbidity_lists.h"
#include "engine.h"
#include "explain.h"
#include "record.h"
#include "result_codes.h"
#include "tier_pack.h"
#include "xml_frontend.h"

#if defined(_WIN32)
#  define KESTRAVA_EXPORT  // exports are fixed by the module-definition file
#else
#  define KESTRAVA_EXPORT __attribute__((visibility("default")))
#endif


extern "C" {

// Forwards the record and all eight output buffers unchanged to the engine's group_record, and
// returns whatever it returns.
KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401(char* irfRecord, char* cmgCode, int* returnCode,
                                          char* motorScore, int* cogScore, int* age,
                                          char* ruleVersion, char* grouperRelease) {
    return kestrava::group_record(irfRecord, cmgCode, returnCode, motorScore, cogScore, age,
                                  ruleVersion, grouperRelease);
}

// Takes the same eight outputs as CMG_401, but its input is XML text rather than a record;
// group_xml_text does all the work.
KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401_XML(char* xmlText, char* cmgCode, int* returnCode,
                                              char* motorScore, int* cogScore, int* age,
                                              char* ruleVersion, char* grouperRelease) {
    return kestrava::group_xml_text(xmlText, cmgCode, returnCode, motorScore, cogScore, age,
                                    ruleVersion, grouperRelease);
}

// Same outputs again, with the XML read from the file at xmlPath by group_xml_file.
KESTRAVA_EXPORT int KESTRAVA_CALL CMG_401_XML_FILE(char* xmlPath, char* cmgCode, int* returnCode,
                                                   char* motorScore, int* cogScore, int* age,
                                                   char* ruleVersion, char* grouperRelease) {
    return kestrava::group_xml_file(xmlPath, cmgCode, returnCode, motorScore, cogScore, age,
                                    ruleVersion, grouperRelease);
}

#ifdef KESTRAVA_HAS_RESULT_API

}  // extern "C"

// The caller's handle on a set of tier lists.
struct kestrava_tier_set {
    // Holds every list loaded from the packs; open_set creates it with new, and
    // kestrava_tier_set_close deletes it.
    kestrava::TierSet lists;
};

namespace {

using kestrava::kRecordLength;
using kestrava::kRecordReadLength;

// Compiled callers rely on these sizes: later fields come out of `reserved`.
static_assert(sizeof(kestrava_result) == 372, "kestrava_result keeps its size");
static_assert(sizeof(kestrava_tier_list_info) == 424, "kestrava_tier_list_info keeps its size");
static_assert(sizeof(kestrava_pack_error) == 580, "kestrava_pack_error keeps its size");
static_assert(KESTRAVA_PACK_MAX_BYTES == kestrava::kMaxPackBytes, "the header states the pack size limit the loader keeps");
// refused() copies file and message with memcpy at the caller's field sizes, so equal sizes keep
// each copy inside both buffers.
static_assert(sizeof(kestrava_pack_error::file) == sizeof(kestrava::PackRefusal::file) &&
                  sizeof(kestrava_pack_error::message) == sizeof(kestrava::PackRefusal::message),
              "a refusal fits the caller's error");
static_assert(KESTRAVA_LIST_BUILT_IN == kestrava::kListBuiltIn && KESTRAVA_LIST_IMPORTED == kestrava::kListImported &&
                  KESTRAVA_LIST_PACK == kestrava::kListFromPack,
              "the header's list origins are the tables'");
static_assert(KESTRAVA_TIER_MAY_BE_D == kestrava::kFlagTierMayBeD &&
                  KESTRAVA_NO_RULE_VERSION == kestrava::kFlagNoRuleVersion &&
                  KESTRAVA_NO_CMG_ROW == kestrava::kFlagNoCmgRow,
              "the header's marks are the engine's");

// The header's record lengths and buffer sizes are those of the record layout
// and the engine.
static_assert(KESTRAVA_RECORD_LEN == kRecordLength, "KESTRAVA_RECORD_LEN is the record layout's length");
static_assert(KESTRAVA_RECORD_MIN == kRecordReadLength, "KESTRAVA_RECORD_MIN is the last position grouping reads");
// sizeof counts the terminating NUL, so the header's size has room for the release text plus its
// NUL.
static_assert(KESTRAVA_GROUPER_RELEASE_SIZE == sizeof kestrava::kGrouperRelease, "the release and its NUL");

// Where the engine writes one call's outputs in a result.
kestrava::Outputs outputs_of(kestrava_result* out) {
    // Pointers into the caller's result, so the engine writes its outputs straight into it; the
    // aggregate's order must follow the field order of kestrava::Outputs.
    return {out->cmg_code,    &out->return_code, out->motor_score, &out->cog_score, &out->age,
            out->rule_version, out->grouper_release, out->ric,      &out->flags};
}

// The outputs of a call that does not group, with the code in both result
// fields and the reason in the message.
int not_grouped(kestrava_result* out, int code, const char* message) {
    // kestrava_not_grouped clears message, so the reason has to be written after this call, not
    // before.
    kestrava_not_grouped(code, out);
    // The "%s" form cuts a long reason to the buffer and still ends it with a NUL.
    std::snprintf(out->message, sizeof out->message, "%s", message);
    return code;
}

// A null set passes null tables on to the engine.
const kestrava::CmdTableSet* tables_of(const kestrava_tier_set* set) { return set ? set->lists.tables() : nullptr; }

int group_full_record(const kestrava_tier_set* set, const char* record, kestrava_result* out) {
    // Clearing message and reserved keeps a reused result from carrying text from an earlier call.
    out->message[0] = '\0';
    std::memset(out->reserved, 0, sizeof out->reserved);
    out->result = kestrava::group_record(record, outputs_of(out), nullptr, tables_of(set));
    return out->result;
}

// Fills the caller's error, when there is one, and returns -1.
int refused(kestrava_pack_error* error, const kestrava::PackRefusal& why) {
    // Without an error to fill, the call still fails with -1.
    if (!error) return -1;
    // Zeroing first means any bytes the copies below do not cover hold no earlier content.
    std::memset(error, 0, sizeof *error);
    // A full-size memcpy is allowed because the static_assert above ties this field to
    // PackRefusal::file.
    std::memcpy(error->file, why.file, sizeof error->file);
    error->line = why.line;
    std::memcpy(error->message, why.message, sizeof error->message);
    return -1;
}

// Builds a refusal from plain strings, each cut to its field by snprintf, then fills the caller's
// error from it.
int refused(kestrava_pack_error* error, const char* file, const char* message) {
    kestrava::PackRefusal why;
    std::snprintf(why.file, sizeof why.file, "%s", file);
    std::snprintf(why.message, sizeof why.message, "%s", message);
    return refused(error, why);
}

// Where a pack comes from: a file, or bytes in memory.
struct PackSource {
    // A virtual destructor, so each source can be destroyed through a base reference or pointer.
    virtual ~PackSource() = default;
    // The pack's bytes (read into storage where they must be); false with
    // the refusal filled.
    virtual bool read(int i, std::vector<char>& storage, const char*& data, std::size_t& length,
                      kestrava::PackRefusal& why) const = 0;
    // May write into scratch and return it, so the name is only valid while the caller's scratch
    // array is alive.
    virtual const char* name(int i, char (&scratch)[32]) const = 0;
};

// Opens a set from count packs.  No exception leaves: memory running out is
// an error like any other.
int open_set(const PackSource& packs, int count, kestrava_tier_set** set, kestrava_pack_error* error) {
    // With no place to put a set, nothing can be opened; the error gets an empty file name.
    if (!set) return refused(error, "", "set is null");
    *set = nullptr;
    // A negative count is refused; zero packs gives an empty set.
    if (count < 0) return refused(error, "", "count is negative");
    try {
        // If a pack fails, the unique_ptr frees the half-loaded set on return, and *set stays
        // null.
        std::unique_ptr<kestrava_tier_set> opened(new kestrava_tier_set);
        // One buffer is reused for every pack, so data is only valid until the next read; each
        // load finishes before the loop reads the next pack.
        std::vector<char> storage;
        for (int i = 0; i < count; ++i) {
            kestrava::PackRefusal why;
            char scratch[32];
            const char* data = nullptr;
            std::size_t length = 0;
            // The first pack that fails to read or load stops the loop, and packs after it are
            // never read.
            if (!packs.read(i, storage, data, length, why) ||
                !opened->lists.load(data, length, packs.name(i, scratch), why))
                return refused(error, why);
        }
        *set = opened.release();
    } catch (const std::bad_alloc&) {
        // Memory running out becomes a refusal instead of an exception crossing the C boundary.
        return refused(error, "", "out of memory");
    } catch (...) {
        // Any other exception is caught as well, because none may leave an extern "C" call.
        return refused(error, "", "the set could not be opened");
    }
    // On success a given error is zeroed, so its file and message are empty strings.
    if (error) std::memset(error, 0, sizeof *error);
    return 0;
}

// Reads each pack from a path; the caller guarantees paths holds count entries.
struct PackFiles : PackSource {
    const char* const* paths;
    bool read(int i, std::vector<char>& storage, const char*& data, std::size_t& length,
              kestrava::PackRefusal& why) const override {
        // A null path in the list fails only that pack's read, with the index in the message.
        if (!paths[i]) {
            std::snprintf(why.message, sizeof why.message, "path %d is null", i);
            return false;
        }
        // read_pack_file fills the shared storage, and data and length then point into it.
        if (!kestrava::read_pack_file(paths[i], storage, why)) return false;
        data = storage.data();
        length = storage.size();
        return true;
    }
    // The name is the path itself, so scratch goes unused.
    const char* name(int i, char (&)[32]) const override { return paths[i]; }
};

// Uses the caller's memory in place, so storage is never touched and each text must stay valid
// while it loads.
struct PackTexts : PackSource {
    const char* const* texts;
    const std::size_t* lengths;
    const char* const* names;
    bool read(int i, std::vector<char>&, const char*& data, std::size_t& length,
              kestrava::PackRefusal& why) const override {
        // A null text with length 0 is accepted: load receives null data with length 0.
        if (!texts[i] && lengths[i] > 0) {
            char scratch[32];
            std::snprintf(why.file, sizeof why.file, "%s", name(i, scratch));
            std::snprintf(why.message, sizeof why.message, "text %d is null but its length is not 0", i);
            return false;
        }
        data = texts[i];
        length = lengths[i];
        return true;
    }
    const char* name(int i, char (&scratch)[32]) const override {
        // Names are optional, as a whole array or per entry.
        if (names && names[i]) return names[i];
        // The fallback name is 1-based: index 0 becomes "pack 1".
        std::snprintf(scratch, sizeof scratch, "pack %d", i + 1);
        return scratch;
    }
};

// A record of any length as grouping reads it: the caller's bytes where they
// reach position 1615, else a blank-padded copy on the stack.  A line handed
// over whole keeps neither the byte-order mark before it nor its line end.
class PaddedRecord {
public:
    PaddedRecord(const char* record, std::size_t length) {
        // A UTF-8 byte-order mark is dropped before anything else, so it is not read as record
        // positions.
        if (record && length >= 3 && std::memcmp(record, "\xEF\xBB\xBF", 3) == 0) {
            record += 3;
            length -= 3;
        }
        // The LF is removed first and then a CR, so a trailing "\r\n" loses both bytes while a
        // lone trailing CR also goes.
        if (record && length > 0 && record[length - 1] == '\n') --length;
        if (record && length > 0 && record[length - 1] == '\r') --length;
        // A line long enough is used where it lies, without a copy, so the caller's bytes must
        // outlive this object.
        if (record && length >= static_cast<std::size_t>(kRecordReadLength)) {
            data_ = record;
            return;
        }
        // A null record reaches here only with length 0, which gives a record of all blanks.
        if (length > 0) std::memcpy(copy_, record, length);
        // Short records are padded with blanks up to the read length; copy_ gets no NUL
        // terminator.
        std::memset(copy_ + length, ' ', sizeof copy_ - length);
        data_ = copy_;
    }
    const char* data() const { return data_; }

private:
    const char* data_;
    // Sized to the last position grouping reads, not to the full record length.
    char copy_[kRecordReadLength];
};

}  // namespace

extern "C" {

KESTRAVA_EXPORT int kestrava_group_with(const kestrava_tier_set* set, const char* record, size_t length,
                                        kestrava_result* out) {
    // Without a result there is nowhere to write, so only the code is returned.
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    // A null record with length 0 gets past this check and is grouped as an all-blank record.
    if (!record && length > 0)
        return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "record is null but its length is not 0");
    // padded stays alive until grouping returns, because its data may point into its own copy_.
    const PaddedRecord padded(record, length);
    return group_full_record(set, padded.data(), out);
}

KESTRAVA_EXPORT int kestrava_group(const char* record, size_t length, kestrava_result* out) {
    return kestrava_group_with(nullptr, record, length, out);
}

KESTRAVA_EXPORT int kestrava_group_xml_with(const kestrava_tier_set* set, const char* text, size_t length,
                                            kestrava_result* out) {
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    if (!text && length > 0)
        return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "text is null but its length is not 0");
    // Filled by the XML front end at the full record length, so no padding is needed.
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    // Any nonzero return from the front end means no grouping: the result reports XML_UNREADABLE
    // and the front end's reason goes into message.
    if (kestrava::record_from_xml(text, length, kestrava::XmlRules::kDecoding, record, refusal) != 0)
        return not_grouped(out, KESTRAVA_XML_UNREADABLE, refusal.why);
    return group_full_record(set, record, out);
}

KESTRAVA_EXPORT int kestrava_group_xml(const char* text, size_t length, kestrava_result* out) {
    return kestrava_group_xml_with(nullptr, text, length, out);
}

KESTRAVA_EXPORT int kestrava_group_xml_file_with(const kestrava_tier_set* set, const char* path,
                                                 kestrava_result* out) {
    if (!out) return KESTRAVA_BAD_ARGUMENT;
    // A null path is refused here, before the front end tries to open anything.
    if (!path) return not_grouped(out, KESTRAVA_BAD_ARGUMENT, "path is null");
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    if (kestrava::record_from_xml_file(path, kestrava::XmlRules::kDecoding, record, refusal) != 0)
        return not_grouped(out, KESTRAVA_XML_UNREADABLE, refusal.why);
    return group_full_record(set, record, out);
}

KESTRAVA_EXPORT int kestrava_group_xml_file(const char* path, kestrava_result* out) {
    return kestrava_group_xml_file_with(nullptr, path, out);
}

KESTRAVA_EXPORT size_t kestrava_explain_with(const kestrava_tier_set* set, const char* record, size_t length,
                                             char* buffer, size_t size) {
    // A null buffer is handled as size 0, so nothing is written through it.
    if (!buffer) size = 0;
    // Unlike grouping, a null record with any length is not refused; it is explained as an
    // all-blank record.
    const PaddedRecord padded(record, record ? length : 0);
    return kestrava::explain_record(padded.data(), buffer, size, tables_of(set));
}

KESTRAVA_EXPORT size_t kestrava_explain(const char* record, size_t length, char* buffer, size_t size) {
    return kestrava_explain_with(nullptr, record, length, buffer, size);
}

KESTRAVA_EXPORT size_t kestrava_explain_xml_with(const kestrava_tier_set* set, const char* text, size_t length,
                                                 char* buffer, size_t size) {
    if (!buffer) size = 0;
    char record[kRecordLength];
    kestrava::XmlRefusal refusal;
    // A null text is passed on with length 0 and left to the front end to refuse.
    if (kestrava::record_from_xml(text, text ? length : 0, kestrava::XmlRules::kDecoding, record, refusal) != 0) {
        kestrava::TextSink out(buffer, size);
        // Reports the failure in the form "Result N: meaning: reason".
        out.printf("Result %d: %s: %s\n", KESTRAVA_XML_UNREADABLE,
                   kestrava::result_meaning(KESTRAVA_XML_UNREADABLE), refusal.why);
        return out.length();
    }
    return kestrava::explain_record(record, buffer, size, tables_of(set));
}

KESTRAVA_EXPORT size_t kestrava_explain_xml(const char* text, size_t length, char* buffer, size_t size) {
    return kestrava_explain_xml_with(nullptr, text, length, buffer, size);
}

// Also exported, so callers can fill a result for records they reject themselves; message and
// reserved are cleared the same way grouping clears them.
KESTRAVA_EXPORT void kestrava_not_grouped(int result, kestrava_result* out) {
    if (!out) return;
    kestrava::write_not_grouped(outputs_of(out), result);
    out->message[0] = '\0';
    std::memset(out->reserved, 0, sizeof out->reserved);
    out->result = result;
}

KESTRAVA_EXPORT const char* kestrava_result_meaning(int result) { return kestrava::result_meaning(result); }

KESTRAVA_EXPORT const char* kestrava_version(void) { return KESTRAVA_VERSION; }

KESTRAVA_EXPORT int kestrava_tier_set_lists(const kestrava_tier_set* set, kestrava_tier_list_info* lists,
                                            int capacity) {
    // A null set describes the built-in tables.
    const kestrava::CmdTableSet* tables = set ? set->lists.tables() : kestrava::kCmdTableSets;
    // Fills at most capacity entries and no more than the number of rule versions; null lists or a
    // capacity of 0 or less fills none.
    for (int i = 0; lists && i < capacity && i < kestrava::kRuleVersionCount; ++i) {
        const kestrava::CmdSingleList& single = *tables[i].single;
        kestrava_tier_list_info& info = lists[i];
        std::memset(&info, 0, sizeof info);
        // Copies exactly 5 bytes; the memset above leaves any later bytes of the field zero.
        std::memcpy(info.rule_version, kestrava::kRuleVersions[i].version, 5);
        std::snprintf(info.list_name, sizeof info.list_name, "%s", single.name);
        info.rows_bundled = single.rows;
        info.rows_expected = single.rowsExpected;
        // A list counts as complete only when the bundled rows equal the expected rows.
        info.complete = single.rows == single.rowsExpected;
        std::snprintf(info.source, sizeof info.source, "%s", single.source);
        std::snprintf(info.sha256, sizeof info.sha256, "%s", single.sha256);
        std::snprintf(info.imported_on, sizeof info.imported_on, "%s", single.importedOn);
        info.origin = single.origin;
    }
    // Returns the full count no matter how many entries were filled, so a caller can size its
    // array with a first call.
    return kestrava::kRuleVersionCount;
}

KESTRAVA_EXPORT int kestrava_tier_lists(kestrava_tier_list_info* lists, int capacity) {
    return kestrava_tier_set_lists(nullptr, lists, capacity);
}

KESTRAVA_EXPORT int kestrava_tier_set_open(const char* const* paths, int count, kestrava_tier_set** set,
                                           kestrava_pack_error* error) {
    // Fails before any pack is touched, and still nulls *set when it can.
    if (!paths && count > 0) {
        if (set) *set = nullptr;
        return refused(error, "", "paths is null but count is not 0");
    }
    PackFiles files;
    files.paths = paths;
    return open_set(files, count, set, error);
}

KESTRAVA_EXPORT int kestrava_tier_set_open_memory(const char* const* texts, const size_t* lengths,
                                                  const char* const* names, int count, kestrava_tier_set** set,
                                                  kestrava_pack_error* error) {
    // Only texts and lengths are required; names may be null.
    if ((!texts || !lengths) && count > 0) {
        if (set) *set = nullptr;
        return refused(error, "", "texts or lengths is null but count is not 0");
    }
    PackTexts packs;
    packs.texts = texts;
    packs.lengths = lengths;
    packs.names = names;
    return open_set(packs, count, set, error);
}

// Deleting null does nothing, so closing a null set is harmless; the set must not be used
// afterwards.
KESTRAVA_EXPORT void kestrava_tier_set_close(kestrava_tier_set* set) { delete set; }

KESTRAVA_EXPORT int kestrava_tier_list_status(const char* ruleVersion, int* rowsPresent, int* rowsExpected) {
    // Both counts are written only through pointers that are not null, and they start at 0.
    int present = 0, expected = 0;
    const int status = kestrava::tier_list_status(ruleVersion, &present, &expected);
    if (rowsPresent) *rowsPresent = present;
    if (rowsExpected) *rowsExpected = expected;
    return status;
}

#endif  // KESTRAVA_HAS_RESULT_API

}  // extern "C"
