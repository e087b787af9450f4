// The input rules through libKestrava.so's exported calls: content told from
// the first bytes, and records split from bytes pushed in pieces of any size
// (across the caller's buffer and read boundaries, with room for few or many
// records at a time) exactly as a plain model of the rules splits them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrava.h"

namespace {

constexpr std::size_t kWidth = KESTRAVA_RECORD_WIDTH;

// One split record as the tests compare them: the bytes a view covers and its flags. Equality
// needs both, so a record with the right text but a wrong cut or blank flag still fails.
struct Line {
    std::string text;
    unsigned flags;
    bool operator==(const Line& o) const { return text == o.text && flags == o.flags; }
};

// Lets gtest print a Line in failure messages. It shows only the size, the first 12 bytes and the
// flags, so a record thousands of bytes long does not flood the output.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{" << l.text.size() << " bytes \"" << l.text.substr(0, 12) << "\", flags " << l.flags << "}";
}

// The rules, written as plainly as they read, on the whole input at once.
std::vector<Line> model(std::string content, bool* crMode = nullptr) {
    // Only one UTF-8 byte-order mark at the very start is dropped; a mark further into the content
    // stays as text.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    // A first line (up to its LF) longer than a record with a CR that no LF
    // follows: the lines end in CR alone.
    const std::size_t first = std::min(content.find('\n'), content.size());
    bool cr = false;
    // The scan runs only when the first line is longer than kWidth, and looks at its first
    // kWidth+1 bytes. For example, a full record followed by "\r" puts the CR at index kWidth, so
    // it is seen and lines end in CR. For record + "\r\n", the CR is followed by LF, so CR mode
    // stays off and a later "A\rB" keeps its CR. A CR as the last byte of the content counts.
    for (std::size_t i = 0; first > kWidth && i < std::min(first, kWidth + 1); ++i)
        cr = cr || (content[i] == '\r' && (i + 1 >= content.size() || content[i + 1] != '\n'));
    if (crMode) *crMode = cr;
    std::vector<std::string> raw;
    std::size_t at = 0;
    // The loop stops once at reaches the end, so a final line end makes no empty last line. A last
    // line without a line end still becomes a line, because find's npos is clamped to the size.
    while (at < content.size()) {
        const std::size_t end = std::min(content.find_first_of(cr ? "\r\n" : "\n", at), content.size());
        std::string line = content.substr(at, end - at);
        // In LF mode, one CR just before the LF belongs to the line end. Any other CR stays inside
        // the line.
        if (!cr && !line.empty() && line.back() == '\r') line.pop_back();
        raw.push_back(line);
        at = end + 1;
        // In CR mode, a CR directly followed by LF ends one line, not two. A lone CR or a lone LF
        // each end a line, so "\r\rX" gives an empty line before "X".
        if (cr && end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n') ++at;
    }
    std::vector<Line> out;
    for (std::string& l : raw) {
        unsigned flags = 0;
        // A line longer than a record keeps only its first kWidth bytes and is flagged as cut.
        if (l.size() > kWidth) {
            l.resize(kWidth);
            flags |= KESTRAVA_LINE_CUT;
        }
        // The blank test runs after the cut, so it sees only the head. An empty line, or one of
        // spaces and tabs, is blank, and a cut line whose head is all blanks carries both flags.
        if (l.find_first_not_of(" \t") == std::string::npos) flags |= KESTRAVA_LINE_BLANK;
        out.push_back({l, flags});
    }
    return out;
}

// Content with short, long and very long lines, blanks, tabs and stray CRs;
// now and then a byte-order mark, CR-alone line ends, or no final line end.
std::string random_content(std::mt19937& rnd) {
    // The first six characters are letters, space and tab, and the seventh is CR. Taking the index
    // modulo 6 in CR-alone content leaves CR out of the lines. Modulo 7 lets stray CRs into
    // LF-ended lines.
    static const char alphabet[] = "ABCD \t\r";
    const bool crAlone = rnd() % 5 == 0;
    std::string s = rnd() % 6 == 0 ? "\xEF\xBB\xBF" : "";
    const int lines = 1 + rnd() % 40;
    for (int i = 0; i < lines; ++i) {
        // One line in 8 is kWidth-3 to kWidth+4 bytes long, so it straddles the cut. Of the rest,
        // one in 4 is up to three records long and the others are under 90 bytes.
        std::size_t length = rnd() % 8 == 0 ? kWidth - 3 + rnd() % 8 : rnd() % 4 == 0 ? rnd() % (3 * kWidth) : rnd() % 90;
        if (crAlone && i == 0) length = kWidth + 1 + rnd() % 40;
        for (std::size_t k = 0; k < length; ++k) s += alphabet[rnd() % (crAlone ? 6 : 7)];
        // Every line but the last gets a line end, and the last gets one half the time. CR-alone
        // content ends lines in CR three times in four, otherwise CRLF. Other content ends lines
        // in LF two times in three, otherwise CRLF.
        if (i + 1 < lines || rnd() % 2) s += crAlone ? (rnd() % 4 ? "\r" : "\r\n") : (rnd() % 3 ? "\n" : "\r\n");
    }
    return s;
}

// A caller that reads the content in pieces into a buffer of `capacity`
// bytes, keeps what is not consumed, and takes at most `room` records a
// call.  Checks the promises of each call on the way.
struct Reading {
    // The records handed out, in order. reader keeps the counters the caller checks after the run,
    // and status is that of the last call.
    std::vector<Line> lines;
    kestrava_reader reader;
    int status = KESTRAVA_READ_OK;
};

Reading read_in_pieces(const std::string& content, std::size_t capacity, std::size_t room, std::mt19937& rnd) {
    Reading out;
    kestrava_reader_init(&out.reader);
    std::vector<char> buffer(capacity);
    std::vector<kestrava_record_view> views(room);
    std::size_t have = 0, at = 0;
    long long nextLine = 1;
    for (;;) {
        // The piece is 1 to 3000 bytes, bounded by the free room and the input left. For empty
        // content it is 0, and the first pass is already final, so an empty input still gets one
        // final call.
        const std::size_t piece = std::min({static_cast<std::size_t>(1 + rnd() % 3000), capacity - have, content.size() - at});
        std::memcpy(buffer.data() + have, content.data() + at, piece);
        have += piece;
        at += piece;
        // final is passed once the last input byte is in the buffer, so the reader can hand out a
        // last line that has no line end.
        const bool final = at == content.size();
        std::size_t count, consumed;
        // Calls repeat while every view slot was filled, since a full array may leave whole
        // records unread in the buffer.
        do {
            out.status = kestrava_read_records(&out.reader, buffer.data(), have, final, views.data(), room, &count, &consumed);
            if (out.status != KESTRAVA_READ_OK) return out;
            EXPECT_LE(consumed, have);
            for (std::size_t i = 0; i < count; ++i) {
                const kestrava_record_view& v = views[i];
                // Zero-copy: a view lies in the consumed bytes the caller handed in.
                EXPECT_GE(v.data, buffer.data());
                // A view must end within the consumed bytes, so moving the unconsumed tail
                // afterwards cannot disturb a record already handed out.
                EXPECT_LE(v.data + v.length, buffer.data() + consumed);
                // Line numbers run from 1 across all calls and pieces, one per record in the order
                // handed out.
                EXPECT_EQ(v.line, nextLine++);
                out.lines.push_back({std::string(v.data, v.length), v.flags});
            }
            // Only when a call stopped for lack of input, not for lack of room, must the held
            // bytes stay under KESTRAVA_READ_HELD_MAX. On the final call they must all be
            // consumed.
            if (count < room) {
                EXPECT_LT(have - consumed, static_cast<std::size_t>(KESTRAVA_READ_HELD_MAX));
                if (final) {
                    EXPECT_EQ(consumed, have) << "the final bytes are not all consumed";
                }
            }
            // Moves the unconsumed tail to the front, as a caller reusing one buffer would. The
            // reader sees those held bytes at a new address on the next call.
            std::memmove(buffer.data(), buffer.data() + consumed, have - consumed);
            have -= consumed;
        } while (count == room);
        if (final) return out;
        // With the buffer full and nothing consumed, the next piece would be 0 bytes and the loop
        // would never end, so this stops the run with a failure.
        if (have == capacity) {
            ADD_FAILURE() << "the reader holds a full buffer of " << capacity << " bytes";
            return out;
        }
    }
}

TEST(Reader, SplitsAsThePlainModelAcrossPiecesBuffersAndRoom) {
    // A fixed seed, so a failing round repeats exactly.
    std::mt19937 rnd(13);
    for (int round = 0; round < 400; ++round) {
        const std::string content = random_content(rnd);
        bool cr = false;
        const std::vector<Line> want = model(content, &cr);
        long long blanks = 0, cut = 0;
        for (const Line& l : want) {
            blanks += (l.flags & KESTRAVA_LINE_BLANK) != 0;
            cut += (l.flags & KESTRAVA_LINE_CUT) != 0;
        }
        // The capacity exceeds KESTRAVA_READ_HELD_MAX by 1 to 4*kWidth bytes. A reader keeping its
        // held-bytes promise therefore always leaves room for new input.
        const std::size_t capacity = KESTRAVA_READ_HELD_MAX + 1 + rnd() % (4 * kWidth);
        const std::size_t room = 1 + rnd() % 6;
        Reading got = read_in_pieces(content, capacity, room, rnd);
        ASSERT_EQ(got.status, KESTRAVA_READ_OK);
        ASSERT_EQ(got.lines, want) << "round " << round << ", buffer " << capacity << ", room " << room;
        EXPECT_EQ(got.reader.lines, static_cast<long long>(want.size()));
        EXPECT_EQ(got.reader.blank_lines, blanks);
        EXPECT_EQ(got.reader.long_lines, cut);
        // cr_line_ends is checked as 1 or 0: whether the content was read in CR mode, not a count
        // of CRs.
        EXPECT_EQ(got.reader.cr_line_ends, cr ? 1 : 0);
        EXPECT_EQ(got.reader.byte_order_mark, content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 1 : 0);
    }
}

// Every byte alone, and the whole input at once, give the same records.
TEST(Reader, OneByteAtATimeAndAllAtOnceAgree) {
    std::mt19937 rnd(7);
    for (int round = 0; round < 40; ++round) {
        const std::string content = random_content(rnd);
        const std::vector<Line> want = model(content);
        kestrava_reader byte;
        kestrava_reader_init(&byte);
        std::vector<Line> got;
        std::string kept;
        kestrava_record_view v[4];
        // The loop runs one pass past the last byte. That pass adds nothing but passes final, so
        // the last line is handed out.
        for (std::size_t i = 0; i <= content.size(); ++i) {
            if (i < content.size()) kept += content[i];
            std::size_t count, consumed;
            do {
                ASSERT_EQ(kestrava_read_records(&byte, kept.data(), kept.size(), i == content.size(), v, 4, &count, &consumed),
                          KESTRAVA_READ_OK);
                for (std::size_t k = 0; k < count; ++k) got.push_back({std::string(v[k].data, v[k].length), v[k].flags});
                kept.erase(0, consumed);
            } while (count == 4);
        }
        EXPECT_EQ(got, want) << "round " << round;

        // Value-initialised without kestrava_reader_init, the reader must behave as a freshly
        // started one.
        kestrava_reader whole = {};  // all zero: a started reader too
        // One more view than expected records means one call has room for all of them, so a single
        // final call must take the whole input.
        std::vector<kestrava_record_view> all(want.size() + 1);
        std::size_t count, consumed;
        ASSERT_EQ(kestrava_read_records(&whole, content.data(), content.size(), 1, all.data(), all.size(), &count, &consumed),
                  KESTRAVA_READ_OK);
        EXPECT_EQ(count, want.size());
        EXPECT_EQ(consumed, content.size());
    }
}

// A line of any length costs the caller no more than its own buffer: the
// head is the record, the rest is skipped as it arrives.
TEST(Reader, ALineOfAnyLengthIsCutWithinAFixedBuffer) {
    const std::string head(kWidth, 'H'), chunk(1 << 16, 'x');
    for (const char* lineEnd : {"\n", "\r\n"}) {
        kestrava_reader r;
        kestrava_reader_init(&r);
        std::vector<Line> got;
        kestrava_record_view v[2];
        std::size_t count, consumed;
        // Not final: R1 comes out, and the start of the long line may be held.
        std::string start = "R1\n" + head;
        ASSERT_EQ(kestrava_read_records(&r, start.data(), start.size(), 0, v, 2, &count, &consumed), KESTRAVA_READ_OK);
        for (std::size_t k = 0; k < count; ++k) got.push_back({std::string(v[k].data, v[k].length), v[k].flags});
        std::string kept = start.substr(consumed);
        // 1024 chunks of 64 KiB are all one line. After each call the held bytes must stay under
        // KESTRAVA_READ_HELD_MAX, so the reader hands out the head and skips the rest as it
        // arrives.
        for (int i = 0; i < 1024; ++i) {  // 64 MiB of one line
            kept += chunk;
            ASSERT_EQ(kestrava_read_records(&r, kept.data(), kept.size(), 0, v, 2, &count, &consumed), KESTRAVA_READ_OK);
            for (std::size_t k = 0; k < count; ++k) got.push_back({std::string(v[k].data, v[k].length), v[k].flags});
            kept.erase(0, consumed);
            ASSERT_LT(kept.size(), static_cast<std::size_t>(KESTRAVA_READ_HELD_MAX));
        }
        kept += std::string(lineEnd) + "R3";
        ASSERT_EQ(kestrava_read_records(&r, kept.data(), kept.size(), 1, v, 2, &count, &consumed), KESTRAVA_READ_OK);
        for (std::size_t k = 0; k < count; ++k) got.push_back({std::string(v[k].data, v[k].length), v[k].flags});
        // The long line appears once, cut to kWidth bytes and flagged, between R1 and R3, for both
        // LF and CRLF line ends.
        EXPECT_EQ(got, (std::vector<Line>{{"R1", 0}, {head, KESTRAVA_LINE_CUT}, {"R3", 0}})) << lineEnd;
        EXPECT_EQ(r.first_long_line, 2);
    }
}

std::string utf16(const std::string& text, bool little, bool mark) {
    // Each ASCII byte is widened to two bytes. The optional mark is FF FE for little-endian and FE
    // FF for big-endian.
    std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

std::string utf32(const std::string& text, bool little, bool mark) {
    // The little-endian UTF-32 mark begins with the same FF FE as the UTF-16 one. That is why
    // those two bytes alone cannot decide, as checked at the end of this test.
    std::string out = mark ? (little ? std::string("\xFF\xFE\0\0", 4) : std::string("\0\0\xFE\xFF", 4)) : "";
    for (char c : text) out += little ? std::string{c, '\0', '\0', '\0'} : std::string{'\0', '\0', '\0', c};
    return out;
}

TEST(Reader, TellsContentFromTheFirstBytes) {
    const std::string record(kWidth, 'R');
    struct Case {
        std::string bytes;
        int content;
    } table[] = {
        {"IRF\nX", KESTRAVA_CONTENT_RECORDS},
        {"\xEF\xBB\xBFIRF\r\nX\r\n", KESTRAVA_CONTENT_RECORDS},
        {"", KESTRAVA_CONTENT_RECORDS},
        {" \r\n\t", KESTRAVA_CONTENT_RECORDS},
        {std::string("\0\0\0\0IRF", 7), KESTRAVA_CONTENT_RECORDS},
        {" \r\n\t<ASSESSMENT/>", KESTRAVA_CONTENT_XML},
        {"\xEF\xBB\xBF<A/>", KESTRAVA_CONTENT_XML},
        {utf16(" <A/>", true, true), KESTRAVA_CONTENT_UTF16_XML},
        {utf16("<A/>", false, true), KESTRAVA_CONTENT_UTF16_XML},
        {utf16("<A/>", true, false), KESTRAVA_CONTENT_UTF16_XML},
        {utf16("<A/>", false, false), KESTRAVA_CONTENT_UTF16_XML},
        {utf16("IRF", true, true), KESTRAVA_CONTENT_UTF16_TEXT},
        {utf16("\r\n", false, true), KESTRAVA_CONTENT_UTF16_TEXT},
        {utf32("\n<A/>", true, true), KESTRAVA_CONTENT_UTF32_XML},
        {utf32("<A/>", false, true), KESTRAVA_CONTENT_UTF32_XML},
        {utf32("<A/>", true, false), KESTRAVA_CONTENT_UTF32_XML},
        {utf32("<A/>", false, false), KESTRAVA_CONTENT_UTF32_XML},
        {utf32("IRF", true, true), KESTRAVA_CONTENT_UTF32_TEXT},
        {utf32("IRF", false, true), KESTRAVA_CONTENT_UTF32_TEXT},
    };
    for (const Case& c : table) {
        const std::string shown = c.bytes.substr(0, 8);
        // With final set, the whole input must give the table's answer. Leading blanks and line
        // ends before '<' still give XML, and blanks alone give records.
        EXPECT_EQ(kestrava_detect_content(c.bytes.data(), c.bytes.size(), 1), c.content) << shown;
        // Byte by byte, the answer never changes once given.
        int first = KESTRAVA_CONTENT_UNKNOWN;
        // Grows a prefix from 0 bytes without final until some answer other than unknown is given.
        // That first answer must match the final one.
        for (std::size_t n = 0; n <= c.bytes.size() && first == KESTRAVA_CONTENT_UNKNOWN; ++n)
            first = kestrava_detect_content(c.bytes.data(), n, 0);
        if (first != KESTRAVA_CONTENT_UNKNOWN) {
            EXPECT_EQ(first, c.content) << shown;
        }
    }
    // Blanks alone, not final, stay undecided, since a '<' may still follow.
    EXPECT_EQ(kestrava_detect_content(" \n", 2, 0), KESTRAVA_CONTENT_UNKNOWN);
    EXPECT_EQ(kestrava_detect_content("\xFF\xFE", 2, 0), KESTRAVA_CONTENT_UNKNOWN);  // UTF-16 or UTF-32
    // A null pointer with length 0 is an empty input, which holds records. A null pointer with
    // bytes to read is a bad argument.
    EXPECT_EQ(kestrava_detect_content(nullptr, 0, 1), KESTRAVA_CONTENT_RECORDS);
    EXPECT_EQ(kestrava_detect_content(nullptr, 3, 1), KESTRAVA_BAD_ARGUMENT);
}

// The line-end decision and the notes, in the words every surface gives.
TEST(Reader, DecidesLineEndsOnceAndWordsItsNotes) {
    const std::string record(kWidth, 'R');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        const char* notes;
    } table[] = {
        {"IRF\nX", {"IRF", "X"}, ""},
        {"\xEF\xBB\xBFIRF\r\nX\r\n", {"IRF", "X"}, ""},
        // CR alone ends lines only when the first line is longer than a record.
        {record + "\r" + record + "\r\rX",
         {record, record, "", "X"},
         "its lines end in CR alone (old Macintosh text); read as lines at each CR: 4 lines\n"
         "1 blank line (first: line 3) grouped as blank records, result 1\n"},
        {record + "\r\n" + "A\rB\n", {record, "A\rB"}, ""},
        {"A\rB\n", {"A\rB"}, ""},
        {record + "X\n \t\n\n" + record + "YY", {record, " \t", "", record},
         "2 blank lines (first: line 2) grouped as blank records, result 1\n"
         "2 lines longer than a record (2784 positions) cut to it (first: line 1)\n"},
    };
    for (const Case& c : table) {
        kestrava_reader r;
        kestrava_reader_init(&r);
        std::vector<kestrava_record_view> v(8);
        std::size_t count, consumed;
        // Reads each case whole, with final set and eight views.
        ASSERT_EQ(kestrava_read_records(&r, c.bytes.data(), c.bytes.size(), 1, v.data(), v.size(), &count, &consumed),
                  KESTRAVA_READ_OK);
        std::vector<std::string> got;
        for (std::size_t k = 0; k < count; ++k) got.emplace_back(v[k].data, v[k].length);
        EXPECT_EQ(got, c.lines) << c.bytes.substr(0, 20);
        char notes[512];
        // The notes return their full length, and the text must match the case word for word.
        const std::size_t n = kestrava_reader_notes(&r, notes, sizeof notes);
        EXPECT_EQ(std::string(notes), c.notes);
        EXPECT_EQ(n, std::strlen(c.notes));
        // The snprintf rule: cut, NUL-terminated, the whole length returned.
        char small[10];
        // A 10-byte buffer gets the first 9 characters and a NUL, and the full length is still
        // returned.
        EXPECT_EQ(kestrava_reader_notes(&r, small, sizeof small), n);
        EXPECT_EQ(std::string(small), std::string(c.notes).substr(0, 9));
        // A null buffer of size 0 only measures the notes.
        EXPECT_EQ(kestrava_reader_notes(&r, nullptr, 0), n);
    }
}

// UTF-16 and UTF-32 text hold no records, read as records or not, and the
// refusal names the conversion.
TEST(Reader, RefusesUtf16AndUtf32Text) {
    struct Case {
        std::string bytes;
        const char* refusal;
    } table[] = {
        {utf16("IRF-PAI\r\n", true, true), "UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)"},
        {utf16("<A/>", false, false), "UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)"},
        // Without a mark, as Windows programs save "Unicode" text.
        {utf16("IRF-PAI\r\n", true, false), "UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)"},
        {utf16("IRF-PAI\n", false, false), "UTF-16 text holds no fixed-width records; convert it first (iconv -f UTF-16 -t UTF-8)"},
        {utf32("IRF-PAI\n", false, true), "UTF-32 text holds no fixed-width records; convert it first (iconv -f UTF-32 -t UTF-8)"},
        {utf32("<A/>", true, false), "UTF-32 text holds no fixed-width records; convert it first (iconv -f UTF-32 -t UTF-8)"},
    };
    for (const Case& c : table) {
        kestrava_reader r;
        kestrava_reader_init(&r);
        kestrava_record_view v[4];
        // count and consumed start at 9, so the test sees that a refusal writes both as 0.
        std::size_t count = 9, consumed = 9;
        EXPECT_EQ(kestrava_read_records(&r, c.bytes.data(), c.bytes.size(), 1, v, 4, &count, &consumed), KESTRAVA_READ_REFUSED);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(consumed, 0u);
        // The refusal text is kept on the reader itself.
        ASSERT_NE(r.refusal, nullptr);
        EXPECT_STREQ(r.refusal, c.refusal);
        // A second call with the same bytes is refused again.
        EXPECT_EQ(kestrava_read_records(&r, c.bytes.data(), c.bytes.size(), 1, v, 4, &count, &consumed), KESTRAVA_READ_REFUSED);
    }
}

TEST(Reader, NullArguments) {
    kestrava_reader r;
    kestrava_reader_init(&r);
    // Initialising a null reader must return without effect.
    kestrava_reader_init(nullptr);
    kestrava_record_view v[1];
    std::size_t count = 9, consumed = 9;
    // A null reader is a bad argument, and count and consumed are still written as 0.
    EXPECT_EQ(kestrava_read_records(nullptr, "A\n", 2, 1, v, 1, &count, &consumed), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(kestrava_read_records(&r, nullptr, 2, 1, v, 1, &count, &consumed), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(kestrava_read_records(&r, "A\n", 2, 1, nullptr, 1, &count, &consumed), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(kestrava_read_records(&r, "A\n", 2, 1, v, 1, nullptr, &consumed), KESTRAVA_BAD_ARGUMENT);
    EXPECT_EQ(kestrava_read_records(&r, "A\n", 2, 1, v, 1, &count, nullptr), KESTRAVA_BAD_ARGUMENT);
    // No room: nothing handed out, the line kept.
    EXPECT_EQ(kestrava_read_records(&r, "A\n", 2, 0, nullptr, 0, &count, &consumed), KESTRAVA_READ_OK);
    EXPECT_EQ(count, 0u);
    // Handing the same two bytes again with room for one gives the line once, with both bytes
    // consumed.
    EXPECT_EQ(kestrava_read_records(&r, "A\n", 2, 1, v, 1, &count, &consumed), KESTRAVA_READ_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(consumed, 2u);
    // Notes of a null reader have length 0.
    EXPECT_EQ(kestrava_reader_notes(nullptr, nullptr, 0), 0u);
}

}  // namespace
