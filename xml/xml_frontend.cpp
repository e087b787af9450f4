// The XML front ends: build a fixed-width record from the items of an XML
// assessment and group it.  Parsing is TinyXML 2.6.2's, with its default
// white-space condensing; the parser itself refuses documents that would
// harm the caller (tinyxml-limits.patch), so each document is parsed once.
#include "xml_frontend.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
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
#include "kestrava.h"
#include "record.h"
#include "text_encoding.h"

namespace kestrava {
namespace {

// Largest document, in bytes as given (before any decoding), that the front
// ends hand to the parser.  A full assessment is a few kilobytes; this leaves
// room for any amount of markup a producer may add while bounding the
// parser's memory and time.  Nesting and attributes are bounded inside the
// parser (tinyxml-limits.patch).
constexpr std::size_t kMaxDocumentBytes = KESTRAVA_XML_MAX_BYTES;

// Item values and names are copied into 200-byte buffers: 199 characters.
constexpr std::size_t kValueCapacity = 199;

const char kTextError[] = "Error in %s: %s\n";
const char kFileError[] = "Could not load xml file %s. Error=%s. Exiting.\n";

const char kUtf8Mark[] = "\xEF\xBB\xBF";

static_assert(kMaxDocumentBytes == 1048576, "kTooLarge names the size limit");
const char kTooLarge[] = "Document larger than 1048576 bytes";
const char kNoAssessment[] = "Document has no top-level ASSESSMENT element";
const char kNotXml[] = "the input is not XML: it does not start with \"<\"";
const char kDoctypeSubset[] =
    "the document has a DOCTYPE with an internal subset (\"[...]\"), which is not supported: remove the DOCTYPE";
const char kUtf32[] = "the document is UTF-32, which is not supported: convert it to UTF-8 (iconv -f UTF-32 -t UTF-8)";
const char kUtf16OddLength[] = "the UTF-16 document ends inside a character (an odd number of bytes)";

int refuse(XmlRefusal& refusal, XmlRefusal::Line line, const char* why) {
    refusal.line = line;
    std::snprintf(refusal.why, sizeof refusal.why, "%s", why);
    return 99;
}

// The parser's own wording for a file that cannot be opened.
std::string parser_error(int code) {
    TiXmlDocument doc;
    doc.SetError(code, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return doc.ErrorDesc();
}

// The text the parser reads: NUL-terminated, in the caller's buffer or in
// storage when it had to be copied or decoded.
struct ParserText {
    const char* text = nullptr;
    std::string storage;
};

// Decodes UTF-16 bytes[0..length-1] into out.storage as UTF-8 behind a UTF-8
// byte-order mark, which has the parser read UTF-8 whatever encoding a
// declaration names.  Returns why it cannot, or null.
const char* decode_utf16(const unsigned char* bytes, std::size_t length, const SniffedEncoding& sniffed,
                         ParserText& out, char (&why)[256]) {
    out.storage.reserve(length * 3 / 2 + sizeof kUtf8Mark);
    out.storage = kUtf8Mark;
    const Utf16Fault fault = utf16_to_utf8(bytes, sniffed.markLength, length,
                                           sniffed.encoding == TextEncoding::kUtf16Le, out.storage);
    switch (fault.kind) {
        case Utf16Fault::kNone: break;
        case Utf16Fault::kOddLength: return kUtf16OddLength;
        case Utf16Fault::kUnpairedSurrogate:
            std::snprintf(why, sizeof why, "the UTF-16 document holds an unpaired surrogate at byte %lu",
                          static_cast<unsigned long>(fault.offset));  // below 1 MiB
            return why;
    }
    out.text = out.storage.c_str();
    return nullptr;
}

// Makes bytes[0..length-1] the parser's text under the rules: returns why
// not, or null.  why is room for a reason worded here.  UTF-8 (and any
// 8-bit text) ends at its first NUL; under kLegacy at most
// kMaxDocumentBytes + 1 bytes are looked at.
const char* parser_text(const char* bytes, std::size_t length, XmlRules rules, ParserText& out,
                        char (&why)[256]) {
    out = ParserText();
    if (!bytes) return nullptr;  // the parser's "document empty"
    if (rules == XmlRules::kDecoding) {
        if (length > kMaxDocumentBytes) return kTooLarge;
        const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes);
        const SniffedEncoding sniffed = sniff_text_encoding(u, length);
        switch (sniffed.encoding) {
            case TextEncoding::kUtf8: break;
            case TextEncoding::kUtf16Le:
            case TextEncoding::kUtf16Be: return decode_utf16(u, length, sniffed, out, why);
            case TextEncoding::kUtf32Le:
            case TextEncoding::kUtf32Be: return kUtf32;
        }
    }
    // Measure without reading past the given length or far past the limit;
    // a text that does not end within its length is copied so that the
    // parser finds its end.
    const std::size_t bound = length < kMaxDocumentBytes + 1 ? length : kMaxDocumentBytes + 1;
    const void* nul = std::memchr(bytes, '\0', bound);
    const std::size_t measured = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : bound;
    if (measured > kMaxDocumentBytes) return kTooLarge;
    if (nul) {
        out.text = bytes;
    } else {
        out.storage.assign(bytes, measured);
        out.text = out.storage.c_str();
    }
    return nullptr;
}

// Line ends as TinyXML's LoadFile normalises them: CR LF and a lone CR
// become LF.
void normalise_line_ends(ParserText& t) {
    if (!t.text || !std::strchr(t.text, '\r')) return;
    std::string normalised;
    for (const char* p = t.text; *p;) {
        if (*p == '\r') {
            normalised += '\n';
            if (*++p == '\n') ++p;
        } else {
            normalised += *p++;
        }
    }
    t.storage.swap(normalised);
    t.text = t.storage.c_str();
}

// Where the parser looks for the first node of text: past the white space
// it skips, isspace and, in UTF-8 mode (a text that starts with its
// byte-order mark), byte-order marks and the non-characters U+FFFE, U+FFFF.
const char* past_leading_white_space(const char* text) {
    const auto mark_at = [](const unsigned char* u) {
        return u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)));
    };
    const bool utf8 = std::strncmp(text, kUtf8Mark, 3) == 0;
    const char* p = text;
    while (*p) {
        if (utf8 && mark_at(reinterpret_cast<const unsigned char*>(p))) p += 3;
        else if (std::isspace(static_cast<unsigned char>(*p))) ++p;
        else break;
    }
    return p;
}

// A DOCTYPE whose internal subset the parser cut at its first ">": TinyXML
// reads a DOCTYPE as an unknown node that ends there, so the subset's
// declarations spill into the document, which then holds no ASSESSMENT or
// fails further on.
bool has_cut_internal_subset(const TiXmlDocument& doc) {
    for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
        if (!node->ToUnknown()) continue;
        const char* value = node->Value();
        const char* open = std::strncmp(value, "!DOCTYPE", 8) == 0 ? std::strchr(value, '[') : nullptr;
        if (open && !std::strchr(open, ']')) return true;
    }
    return false;
}

// Under kDecoding, where the parser's description misleads, the real reason
// the document could not be read; else the parser's (or, for a document
// that parsed, fallback).
const char* reason(const TiXmlDocument& doc, const char* text, XmlRules rules, const char* fallback) {
    if (rules == XmlRules::kDecoding) {
        // The parser found no node at all where the text starts with
        // something other than "<".
        if (doc.Error() && doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY && !doc.FirstChild() && text &&
            *past_leading_white_space(text))
            return kNotXml;
        if (has_cut_internal_subset(doc)) return kDoctypeSubset;
    }
    return doc.Error() ? doc.ErrorDesc() : fallback;
}

// Parses text once and places the items of its first top-level ASSESSMENT
// element into a blank record.  A parse error is reported on the given
// line; a document without ASSESSMENT on an "Error in" line for either
// front end.
int build_record(const ParserText& t, XmlRules rules, XmlRefusal::Line line, char* irfRecord,
                 XmlRefusal& refusal) {
    TiXmlDocument doc;
    doc.SetTabSize(0);  // no row and column tracking: nothing reads them
    doc.Parse(t.text, nullptr, TIXML_ENCODING_UNKNOWN);  // null text: "document empty"
    if (doc.Error()) return refuse(refusal, line, reason(doc, t.text, rules, nullptr));
    const TiXmlNode* node = doc.FirstChild("ASSESSMENT");
    const TiXmlElement* irfElement = node ? node->ToElement() : nullptr;
    if (!irfElement) return refuse(refusal, XmlRefusal::kTextLine, reason(doc, t.text, rules, kNoAssessment));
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

// Reads the regular file at path, at most kMaxDocumentBytes of it, into raw.
// Returns why it cannot, or an empty string.  Anything but a regular file is
// refused before it is opened: the parser's own loading takes a directory's
// "size" at face value and fails to allocate it, and opening a pipe may
// never return.
std::string load_file(const char* path, std::string& raw) {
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
    raw.clear();
    char chunk[16384];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        raw.append(chunk, got);
        if (raw.size() > kMaxDocumentBytes) return kTooLarge;
    }
    if (std::ferror(file)) return cannotOpen;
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

int record_from_xml(const char* text, std::size_t length, XmlRules rules, char* irfRecord, XmlRefusal& refusal) {
    refusal = XmlRefusal();
    return guarded(XmlRefusal::kTextLine, refusal, [&]() -> int {
        ParserText t;
        char why[256];
        if (const char* refused = parser_text(text, length, rules, t, why))
            return refuse(refusal, XmlRefusal::kTextLine, refused);
        return build_record(t, rules, XmlRefusal::kTextLine, irfRecord, refusal);
    });
}

int record_from_xml_file(const char* xmlPath, XmlRules rules, char* irfRecord, XmlRefusal& refusal) {
    refusal = XmlRefusal();
    return guarded(XmlRefusal::kFileLine, refusal, [&]() -> int {
        if (!xmlPath) return refuse(refusal, XmlRefusal::kFileLine, "No file path given");
        std::string raw;
        const std::string unloadable = load_file(xmlPath, raw);
        if (!unloadable.empty()) return refuse(refusal, XmlRefusal::kFileLine, unloadable.c_str());
        ParserText t;
        char why[256];
        if (const char* refused = parser_text(raw.data(), raw.size(), rules, t, why))
            return refuse(refusal, XmlRefusal::kFileLine, refused);
        normalise_line_ends(t);
        return build_record(t, rules, XmlRefusal::kFileLine, irfRecord, refusal);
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
    if (record_from_xml(xmlText, static_cast<std::size_t>(-1), XmlRules::kLegacy, irfRecord, refusal) != 0) {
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
    if (record_from_xml_file(xmlPath, XmlRules::kLegacy, irfRecord, refusal) != 0) {
        print_refusal(refusal, xmlPath ? xmlPath : "");
        return 99;
    }
    return group_record(irfRecord, cmgCode, returnCode, motorScore, cogScore, age, ruleVersion,
                        grouperRelease);
}

}  // namespace kestrava
