// The record routines.  (The item table is checked where it is made, by
// tables/structure.py.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

using namespace kestrava;

TEST(RecordRoutines, FillRecordCopiesExactlyLengthBytesWithoutTerminator) {
    kt::Record r;
    char value[] = "IRF-PAI";
    // Positions are 1-based: position 1 is buf[0], and the four bytes after the seven copied stay
    // as the blank record left them.
    FillRecord(r.buf, value, 1, 7);
    EXPECT_EQ(std::string(r.buf, 11), "IRF-PAI    ");
    char withNul[] = {'A', '\0', 'B'};
    // Position 20 is buf[19]; the NUL is copied like any other byte, and buf[22] stays blank.
    FillRecord(r.buf, withNul, 20, 3);
    EXPECT_EQ(std::string(r.buf + 19, 4), std::string("A\0B ", 4));
    EXPECT_EQ(r.buf[2784], '%');
    EXPECT_EQ(r.buf[2785], '\0');
}

TEST(RecordRoutines, FillDataTerminatesAndKeepsBlanks) {
    kt::Record r;
    char field[10];
    // R40's field at position 996 is blank in a new record, so eight blanks come back; length 0
    // gives an empty string.
    FillData(r.buf, field, 996, 8);
    EXPECT_STREQ(field, "        ");  // an absent date is 8 blanks, not empty
    FillData(r.buf, field, 996, 0);
    EXPECT_STREQ(field, "");
    r.set("R40", "20191001");
    FillData(r.buf, field, 996, 8);
    EXPECT_STREQ(field, "20191001");
}

TEST(RecordRoutines, TrimCMRBD) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"478.31  ", "478.31"},
        {"4 78.3 1", "478.31"},
        {"        ", ""},
        {"J38.01^^", "J38.01^^"},
        {std::string("J3 \0X.01", 8), "J3"},  // a NUL ends the result even with non-blanks after it
    };
    for (const auto& c : cases) {
        // The ninth byte stays zero, so the code is terminated even when nothing is trimmed.
        char code[9] = {};
        std::memcpy(code, c.in.data(), 8);
        Trim_CMRBD(code);
        EXPECT_STREQ(code, c.out.c_str()) << "input '" << c.in << "'";
    }
}

TEST(RecordRoutines, BlankRecordHasEndMarker) {
    char rec[kRecordLength];
    // Filling with 'x' shows that every byte up to the marker is rewritten.
    std::memset(rec, 'x', sizeof rec);
    blank_record(rec);
    EXPECT_EQ(std::string(rec, 2784), std::string(2784, ' '));
    EXPECT_EQ(rec[2784], '%');
    EXPECT_EQ(rec[2785], '\0');
}
