// XML front ends: build a record from an XML assessment and group it.
#ifndef KESTRAVA_XML_FRONTEND_H
#define KESTRAVA_XML_FRONTEND_H

#include <cstddef>

#include "kestrava.h"

class TiXmlElement;

namespace kestrava {

// Largest document, in bytes, that the front ends hand to the parser.  A full
// assessment is a few kilobytes; this leaves room for any amount of markup a
// producer may add while bounding the parser's memory and time.  Nesting and
// attributes are bounded inside the parser (tinyxml-limits.patch).
constexpr std::size_t kMaxDocumentBytes = KESTRAVA_XML_MAX_BYTES;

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
// in refusal.  The text form reads text[0..length-1], ending early at a NUL
// (length (size_t)-1: a NUL-terminated text; null text: an empty document).
int record_from_xml(const char* text, std::size_t length, char* irfRecord, XmlRefusal& refusal);
int record_from_xml_file(const char* xmlPath, char* irfRecord, XmlRefusal& refusal);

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
