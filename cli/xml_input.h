// An input that holds one XML assessment: read with a bound, UTF-16 decoded,
// grouped or explained by the library, and when it cannot be grouped, the
// reason in the words that help most.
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
    std::string text;     // the document as the library is given it (UTF-8)
    std::string refusal;  // why the tool does not hand it on, or ""
    bool forced = false;  // read as XML because of --format xml
};

// Reads the document of an input whose content is Xml, Utf16Xml or, with
// forced, anything.  False on a read error (in.error()).
bool read_xml_document(Input& in, Content content, bool forced, XmlDocument& doc);

// Groups the document.  For 99 returns the reason (also in r.message): the
// library's, or a plainer one where the tool can tell (UTF-16 that does not
// decode, a document that is not XML at all, a DOCTYPE with an internal
// subset).
std::string group_xml_document(const XmlDocument& doc, kestrava_result& r);

// The explanation of kestrava explain for the document.
std::string explain_xml_document(const XmlDocument& doc);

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
