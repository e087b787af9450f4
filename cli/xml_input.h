// An input that holds one XML assessment: its bytes, read with a bound and
// handed to the library, which decodes them and gives the reason when it
// cannot group them.
#ifndef KESTRAVA_CLI_XML_INPUT_H
#define KESTRAVA_CLI_XML_INPUT_H

#include <cstddef>
#include <string>

#include "input.h"
#include "kestrava.h"

namespace kestrava::cli {

// The library groups no document larger than this; the tool reads one byte
// more, never the rest.
constexpr std::size_t kXmlDocumentLimit = KESTRAVA_XML_MAX_BYTES;

struct XmlDocument {
    std::string bytes;  // as read: at most kXmlDocumentLimit + 1 of them
};

// Reads the rest of the input as one document.  False on a read error
// (in.error()).
bool read_xml_document(Input& in, XmlDocument& doc);

// Groups the document with the set's lists (null: built-in); for 99 returns
// the library's reason (also in r.message), else "".
std::string group_xml_document(const kestrava_tier_set* set, const XmlDocument& doc, kestrava_result& r);

// The explanation of kestrava explain for the document.
std::string explain_xml_document(const kestrava_tier_set* set, const XmlDocument& doc);

// The library's explanation text, whole.
template <class Explain>
std::string whole_explanation(Explain explain) {
    std::string text(16384, '\0');
    std::size_t n = explain(&text[0], text.size());
    if (n >= text.size()) {
        text.assign(n + 1, '\0');
        n = explain(&text[0], text.size());
    }
    text.resize(n);
    return text;
}

}  // namespace kestrava::cli

#endif
