/*
 * Reads an input whole as one XML document, bounded by the library's limit, and groups or explains
 * it through the library with the given tier set.
 */
#include "xml_input.h"

namespace kestrava::cli {

bool read_xml_document(Input& in, XmlDocument& doc) {
    doc = XmlDocument();
    return in.read_document(doc.bytes, kXmlDocumentLimit);
}

std::string group_xml_document(const kestrava_tier_set* set, const XmlDocument& doc, kestrava_result& r) {
    // Only an unreadable document returns the library's message; any other result returns "" and
    // leaves the outcome in r.
    if (kestrava_group_xml_with(set, doc.bytes.data(), doc.bytes.size(), &r) != KESTRAVA_XML_UNREADABLE) return "";
    return r.message;
}

std::string explain_xml_document(const kestrava_tier_set* set, const XmlDocument& doc) {
    return whole_explanation([&](char* buffer, std::size_t size) {
        return kestrava_explain_xml_with(set, doc.bytes.data(), doc.bytes.size(), buffer, size);
    });
}

}  // namespace kestrava::cli
