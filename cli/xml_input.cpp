#include "xml_input.h"

#include <cstring>

namespace kestrava::cli {
namespace {

// Decodes UTF-16 (byte-order mark, or none with "<" first) into UTF-8 with a
// byte-order mark, which has the parser read it as UTF-8 whatever encoding
// the declaration names.  False with the reason when it is not valid UTF-16.
bool utf16_to_utf8(const std::string& raw, std::string& out, std::string& why) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
    std::size_t n = raw.size(), i = 0;
    bool little;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) little = true, i = 2;
    else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) little = false, i = 2;
    else little = n >= 2 && p[1] == 0;
    if ((n - i) % 2) {
        why = "the UTF-16 document ends inside a character (an odd number of bytes)";
        return false;
    }
    out = "\xEF\xBB\xBF";
    auto unit = [&](std::size_t k) -> unsigned { return little ? p[k] | p[k + 1] << 8 : p[k] << 8 | p[k + 1]; };
    for (; i < n; i += 2) {
        unsigned c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            why = "the UTF-16 document holds an unpaired surrogate at byte " + std::to_string(i);
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// The start of the document's content: past a UTF-8 byte-order mark and white space.
std::size_t content_start(const std::string& text) {
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size() && std::strchr(" \t\r\n", text[i]) && text[i]) ++i;
    return i;
}

// A plainer reason than the parser's where the tool can tell what is wrong;
// else the library's own.
std::string reason(const XmlDocument& doc, const char* library) {
    const std::string& t = doc.text;
    const std::size_t start = content_start(t);
    if (start < t.size() && t[start] != '<' && t[start] != '\0')
        return "the input is not XML: it does not start with \"<\"";
    // TinyXML ends a DOCTYPE at its first ">", so the declarations of an
    // internal subset spill into the document as text.
    const std::size_t doctype = t.find("<!DOCTYPE");
    if (doctype != std::string::npos) {
        const std::size_t bracket = t.find('[', doctype), close = t.find('>', doctype);
        if (bracket != std::string::npos && bracket < close)
            return "the document has a DOCTYPE with an internal subset (\"[...]\"), which is not supported: remove "
                   "the DOCTYPE";
    }
    return library;
}

void refuse(kestrava_result& r, const std::string& why) {
    // The library's outputs for a document it cannot read, then the reason.
    kestrava_group_xml(nullptr, 0, &r);
    std::snprintf(r.message, sizeof r.message, "%s", why.c_str());
}

}  // namespace

bool read_xml_document(Input& in, Content content, bool forced, XmlDocument& doc) {
    doc = XmlDocument();
    doc.forced = forced;
    std::string raw;
    if (!in.read_document(raw, kXmlDocumentLimit)) return false;
    if (raw.size() > kXmlDocumentLimit) {
        doc.refusal = "Document larger than " + std::to_string(kXmlDocumentLimit) + " bytes";
        return true;
    }
    if (content == Content::Utf16Xml || content == Content::Utf16Text) {
        std::string why;
        if (!utf16_to_utf8(raw, doc.text, why)) doc.refusal = why;
    } else {
        doc.text.swap(raw);
    }
    return true;
}

std::string group_xml_document(const XmlDocument& doc, kestrava_result& r) {
    if (!doc.refusal.empty()) {
        refuse(r, doc.refusal);
        return doc.refusal;
    }
    if (kestrava_group_xml(doc.text.data(), doc.text.size(), &r) != KESTRAVA_XML_UNREADABLE) return "";
    const std::string why = reason(doc, r.message);
    std::snprintf(r.message, sizeof r.message, "%s", why.c_str());
    return why;
}

std::string explain_xml_document(const XmlDocument& doc) {
    kestrava_result r;
    const std::string why = group_xml_document(doc, r);
    if (why.empty())
        return whole_explanation([&](char* b, std::size_t n) { return kestrava_explain_xml(doc.text.data(), doc.text.size(), b, n); });
    return "Result " + std::to_string(r.result) + ": " + kestrava_result_meaning(r.result) + ": " + why + "\n";
}

}  // namespace kestrava::cli
