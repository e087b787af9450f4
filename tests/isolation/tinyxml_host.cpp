// A host program that uses the system's TinyXML for its own work and groups
// assessments through Kestrava in the same process.  TinyXML keeps its
// white-space condensing in one process-wide flag; a host may turn it off for
// its own documents.  Kestrava's results must not change when it does.
//
// usage: tinyxml_host ASSESSMENT.xml EXPECTED_SECOND_RESULT
//
// The assessment's <R40> (discharge date) is given white space around the
// date, which condensing removes.  The document is grouped, the host calls
// TiXmlBase::SetCondenseWhiteSpace(false), and it is grouped again; the
// second result must be EXPECTED_SECOND_RESULT (0 for a library with its own
// parser; 3, the discharge date unreadable, for one sharing the host's).
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kestrava.h"

namespace {

struct Outcome {
    int result = -1;
    char cmg[KESTRAVA_CMG_CODE_SIZE] = "";
    int rc = -1;
    char motor[KESTRAVA_MOTOR_SCORE_SIZE] = "";
    int cog = -1;
    int age = -1;
    char rule[KESTRAVA_RULE_VERSION_SIZE] = "";
    char release[KESTRAVA_GROUPER_RELEASE_SIZE] = "";

    bool operator==(const Outcome& o) const {
        return result == o.result && rc == o.rc && cog == o.cog && age == o.age &&
               !std::strcmp(cmg, o.cmg) && !std::strcmp(motor, o.motor) &&
               !std::strcmp(rule, o.rule) && !std::strcmp(release, o.release);
    }
};

Outcome group(const std::string& xml) {
    Outcome o;
    std::string text = xml;  // the legacy call takes a non-const buffer
    o.result = CMG_401_XML(&text[0], o.cmg, &o.rc, o.motor, &o.cog, &o.age, o.rule, o.release);
    return o;
}

void show(const char* when, const Outcome& o) {
    std::printf("%s: result %d, cmg \"%s\", motor \"%s\", cog %d, age %d, rule version \"%s\"\n",
                when, o.result, o.cmg, o.motor, o.cog, o.age, o.rule);
}

// The host's own reading of <R40> with the system parser.
std::string host_reads_r40(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    const TiXmlElement* a = doc.FirstChildElement("ASSESSMENT");
    const TiXmlElement* r40 = a ? a->FirstChildElement("R40") : nullptr;
    const char* t = r40 ? r40->GetText() : nullptr;
    return t ? t : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ASSESSMENT.xml EXPECTED_SECOND_RESULT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string xml = buf.str();
    const int expected = std::atoi(argv[2]);

    const std::string open = "<R40>", close = "</R40>";
    const size_t start = xml.find(open);
    const size_t end = start == std::string::npos ? start : xml.find(close, start);
    if (end == std::string::npos) {
        std::fprintf(stderr, "%s has no <R40> element\n", argv[1]);
        return 2;
    }
    const std::string date = xml.substr(start + open.size(), end - start - open.size());
    xml.replace(start + open.size(), date.size(), "\n      " + date + "\n    ");

    if (!TiXmlBase::IsWhiteSpaceCondensed() || host_reads_r40(xml) != date) {
        std::fprintf(stderr, "the system TinyXML does not condense white space by default\n");
        return 2;
    }
    const Outcome before = group(xml);
    show("condensing on (the default)", before);

    TiXmlBase::SetCondenseWhiteSpace(false);
    // The setting took effect for the host's parser: the date keeps its blanks.
    const std::string host_view = host_reads_r40(xml);
    if (host_view == date) {
        std::fprintf(stderr, "SetCondenseWhiteSpace(false) did not reach the host's parser\n");
        return 2;
    }
    const Outcome after = group(xml);
    show("host called SetCondenseWhiteSpace(false)", after);
    std::string shown;  // white space spelled out, one line
    for (char c : host_view) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("the host's own parser now reads <R40> as \"%s\"\n", shown.c_str());

    bool ok = before.result == KESTRAVA_OK && after.result == expected;
    if (expected == KESTRAVA_OK) ok = ok && after == before;
    std::printf("%s: expected results 0 then %d\n", ok ? "PASS" : "FAIL", expected);
    return ok ? 0 : 1;
}
