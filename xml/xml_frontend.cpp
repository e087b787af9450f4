// The XML front ends: build a fixed-width record from the items of an XML
// assessment and group it.  Parsing is TinyXML 2.6.2's, with its default
// white-space condensing; the parser itself refuses documents that would
// harm the caller (tinyxml-limits.patch), so each document is parsed once.
#include "xml_frontend.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tinyxml.h>
#ifndef TIXML_USE_STL
#error "TinyXML must be used as built: with TIXML_USE_STL"
#endif

#include "engine.h"
#include "record.h"

namespace kestrava {
namespace {

// Item values and names are copied into 200-byte buffers: 199 characters.
constexpr std::size_t kValueCapacity = 199;

const char kTextError[] = "Error in %s: %s\n";
const char kFileError[] = "Could not load xml file %s. Error=%s. Exiting.\n";

int refuse(XmlRefusal& refusal, XmlRefusal::Line line, const char* why) {
    refusal.line = line;
    std::snprintf(refusal.why, sizeof refusal.why, "%s", why);
    return 99;
}

// The parser's own wording for a document that is empty or cannot be opened.
std::string parser_error(int code) {
    TiXmlDocument doc;
    doc.SetError(code, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return doc.ErrorDesc();
}

static_assert(kMaxDocumentBytes == 1048576, "kTooLarge names the size limit");
const char kTooLarge[] = "Document larger than 1048576 bytes";

// Places the items of the first top-level ASSESSMENT element into a blank
// record.  Returns 99 when there is no such element (an "Error in" line for
// either front end).
int build_record(const TiXmlDocument& doc, char* irfRecord, XmlRefusal& refusal) {
    const TiXmlNode* node = doc.FirstChild("ASSESSMENT");
    const TiXmlElement* irfElement = node ? node->ToElement() : nullptr;
    if (!irfElement) return refuse(refusal, XmlRefusal::kTextLine, "Document has no top-level ASSESSMENT element");
    blank_record(irfRecord);
    place_items(*irfElement, irfRecord);
    return 0;
}

// The first entry of iTems named name exactly, or null.  A binary search
// over the names in byte order (stably sorted, so the first of equal names
// would still win) instead of a pass over all 66 for every element.
const IrfItem* item_named(const char* name) {
    using ByName = std::array<const IrfItem*, kItemCount>;
    const auto before = [](const IrfItem* item, const char* other) { return std::strcmp(item->itemName, other) < 0; };
    static const ByName byName = [] {
        ByName sorted;
        for (int i = 0; i < kItemCount; ++i) sorted[i] = &iTems[i];
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const IrfItem* a, const IrfItem* b) { return std::strcmp(a->itemName, b->itemName) < 0; });
        return sorted;
    }();
    const auto found = std::lower_bound(byName.begin(), byName.end(), name, before);
    return found != byName.end() && std::strcmp((*found)->itemName, name) == 0 ? *found : nullptr;
}

bool is_regular(const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFREG; }

// Reads the regular file at path, at most kMaxDocumentBytes of it, into text
// with line ends normalised as TinyXML's LoadFile normalises them (CR LF and
// a lone CR become LF; the text ends at the first NUL).  Returns why it
// cannot, or an empty string.  Anything but a regular file is refused before
// it is opened: the parser's own loading takes a directory's "size" at face
// value and fails to allocate it, and opening a pipe may never return.
std::string load_file(const char* path, std::string& text) {
    const std::string cannotOpen = parser_error(TiXmlBase::TIXML_ERROR_OPENING_FILE);
    struct stat st;
    if (stat(path, &st) != 0) return cannotOpen;
    if (!is_regular(st)) return "Not a regular file";
    if (static_cast<unsigned long long>(st.st_size) > kMaxDocumentBytes) return kTooLarge;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return cannotOpen;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    if (fstat(fileno(file), &st) != 0 || !is_regular(st)) return "Not a regular file";

    // The file may have grown since stat: read one byte past the limit at most.
    std::string raw;
    char chunk[16384];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        raw.append(chunk, got);
        if (raw.size() > kMaxDocumentBytes) return kTooLarge;
    }
    if (std::ferror(file)) return cannotOpen;

    text.clear();
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size() && raw[i];) {
        if (raw[i] == '\r') {
            text += '\n';
            if (++i < raw.size() && raw[i] == '\n') ++i;
        } else {
            text += raw[i++];
        }
    }
    return std::string();
}

// Runs one front end body; an allocation failure inside the parser (or
// here) becomes a refused document instead of an exception leaving a C call.
template <typename Body>
int guarded(XmlRefusal::Line line, XmlRefusal& refusal, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return refuse(refusal, line, "Out of memory");
    }
}

}  // namespace

void place_items(const TiXmlElement& assessment, char* irfRecord) {
    for (const TiXmlElement* child = assessment.FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const IrfItem* item = item_named(child->Value());
        if (!item) continue;
        // No text (empty, only white space, or a first child that is not
        // text): the item stays blank, as if the document did not carry it.
        const char* text = child->GetText();
        if (!text) continue;
        char itemValue[kValueCapacity + 1];
        std::size_t length = std::strlen(text);
        if (length > kValueCapacity) length = kValueCapacity;
        std::memcpy(itemValue, text, length);
        itemValue[length] = '\0';
        FillRecord(irfRecord, itemValue, item->position, static_cast<int>(length));
    }
}

int record_from_xml(const char* text, std::size_t length, char* irfRecord, XmlRefusal& refusal) {
    refusal = XmlRefusal();
    return guarded(XmlRefusal::kTextLine, refusal, [&]() -> int {
        std::string copy;
        if (text) {
            // Measure without reading past the given length or far past the
            // limit; a text that does not end within its length is copied so
            // that the parser finds its end.
            const std::size_t bound = length < kMaxDocumentBytes + 1 ? length : kMaxDocumentBytes + 1;
            const void* nul = std::memchr(text, '\0', bound);
            const std::size_t measured = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : bound;
            if (measured > kMaxDocumentBytes) return refuse(refusal, XmlRefusal::kTextLine, kTooLarge);
            if (!nul) {
                copy.assign(text, measured);
                text = copy.c_str();
            }
        }
        TiXmlDocument doc;
        doc.SetTabSize(0);  // no row and column tracking: nothing reads them
        doc.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);  // null text: "document empty"
        if (doc.Error()) return refuse(refusal, XmlRefusal::kTextLine, doc.ErrorDesc());
        return build_record(doc, irfRecord, refusal);
    });
}

int record_from_xml_file(const char* xmlPath, char* irfRecord, XmlRefusal& refusal) {
    refusal = XmlRefusal();
    return guarded(XmlRefusal::kFileLine, refusal, [&]() -> int {
        if (!xmlPath) return refuse(refusal, XmlRefusal::kFileLine, "No file path given");
        std::string text;
        std::string why = load_file(xmlPath, text);
        TiXmlDocument doc(xmlPath);  // the document is named after its file
        doc.SetTabSize(0);
        if (why.empty()) {
            doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
            if (doc.Error()) why = doc.ErrorDesc();
        }
        if (!why.empty()) return refuse(refusal, XmlRefusal::kFileLine, why.c_str());
        return build_record(doc, irfRecord, refusal);
    });
}

void print_refusal(const XmlRefusal& refusal, const char* name) {
    if (refusal.line == XmlRefusal::kNone) return;
    // The line goes out at once, so a crash of the caller later on cannot
    // swallow it in the stdio buffer.
    std::printf(refusal.line == XmlRefusal::kFileLine ? kFileError : kTextError, name, refusal.why);
    std::fflush(stdout);
}

// The parsed document is released before grouping: only the record is needed.
int group_xml_text(const char* xmlText, char* cmgCode, int* returnCode, char* motorScore,
                   int* cogScore, int* age, char* ruleVersion, char* grouperRelease) {
    char irfRecord[kRecordLength];
    XmlRefusal refusal;
    if (record_from_xml(xmlText, static_cast<std::size_t>(-1), irfRecord, refusal) != 0) {
        print_refusal(refusal, "");  // a document parsed from text has no name
        return 99;
    }
    return group_record(irfRecord, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion,
                        grouperRelease);
}

int group_xml_file(const char* xmlPath, char* cmgCode, int* returnCode, char* motorScore,
                   int* cogScore, int* age, char* ruleVersion, char* grouperRelease) {
    char irfRecord[kRecordLength];
    XmlRefusal refusal;
    if (record_from_xml_file(xmlPath, irfRecord, refusal) != 0) {
        print_refusal(refusal, xmlPath ? xmlPath : "");
        return 99;
    }
    return group_record(irfRecord, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion,
                        grouperRelease);
}

}  // namespace kestrava
