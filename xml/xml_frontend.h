// XML front ends: build a record from an XML assessment and group it.
#ifndef KESTRAVA_XML_FRONTEND_H
#define KESTRAVA_XML_FRONTEND_H

#include <cstddef>

// Not kestrava.h: extproc/exports.cpp includes this header and defines the
// legacy calls with C++ names, which kestrava.h's extern "C" declarations
// would turn into C names.
class TiXmlElement;

namespace kestrava {

// How a front end reads the bytes it is given.
enum class XmlRules {
    // CMG_401_XML and CMG_401_XML_FILE, as they always have: the bytes go to
    // the parser as they are (a text up to its first NUL), and a document
    // that cannot be read gets the parser's own description.
    kLegacy,
    // The kestrava_* calls: UTF-16 (byte-order mark, or "<" with a zero
    // byte) is decoded and read as the same document in UTF-8, to its first
    // NUL character; UTF-32 and invalid UTF-16 are refused with their own
    // reason; text that is not XML at all, and a DOCTYPE whose internal
    // subset the parser cannot read, get the real reason instead of the
    // parser's misleading one.
    kDecoding,
};

// Why a document could not be read, as the legacy front ends report it.
struct XmlRefusal {
    // How the legacy line reads: "Error in <name>: <why>" (kTextLine) or
    // "Could not load xml file <name>. Error=<why>. Exiting." (kFileLine).
    enum Line { kNone, kTextLine, kFileLine } line = kNone;
    char why[256] = "";
};

// Arguments and results as CMG_401_XML and CMG_401_XML_FILE (kestrava.h):
// they print the legacy line on standard output when the document cannot
// be read.
int group_xml_text(const char* xmlText, char* cmgCode, int* returnCode, char* motorScore,
                   int* cogScore, int* age, char* ruleVersion, char* grouperRelease);
int group_xml_file(const char* xmlPath, char* cmgCode, int* returnCode, char* motorScore,
                   int* cogScore, int* age, char* ruleVersion, char* grouperRelease);

// Builds the record of an XML assessment into irfRecord (kRecordLength
// bytes) without grouping it and without printing: 0, or 99 with the reason
// in refusal.  The text form reads text[0..length-1]; a null text is an
// empty document.  Under kLegacy the text ends at its first NUL and length
// may be (size_t)-1 for a NUL-terminated text, of which at most
// KESTRAVA_XML_MAX_BYTES + 1 bytes are read; under kDecoding a length above
// KESTRAVA_XML_MAX_BYTES is refused.
int record_from_xml(const char* text, std::size_t length, XmlRules rules, char* irfRecord, XmlRefusal& refusal);
int record_from_xml_file(const char* xmlPath, XmlRules rules, char* irfRecord, XmlRefusal& refusal);

// Prints the legacy diagnostic line of a refusal on standard output and
// flushes it; name is the document's name ("" for text, the path for a file).
void print_refusal(const XmlRefusal& refusal, const char* name);

// Places the text of every child element of assessment whose name is an item
// name at that item's position in irfRecord (a record from blank_record), in
// document order, for the text's own length up to 199 characters.  Children
// without text leave their item as it is.
void place_items(const TiXmlElement& assessment, char* irfRecord);

}  // namespace kestrava

#endif
