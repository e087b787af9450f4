// The generated lists as the stage sees them: the rows its cases rely on,
// order, completeness per rule version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comorbidity.h"
#include "comorbidity_lists.h"

namespace {

using namespace kestrava;

// Rows the stage's cases rely on, as stored, and the lists that hold the
// same bytes.
TEST(TierLists, RowsTheStageReliesOn) {
    EXPECT_STREQ(CmdICD401s1[6], "Z99.2^^^");
    EXPECT_STREQ(CmdICD240[1], "478.31");
    EXPECT_STREQ(CmdICD300c1[78], "T80.0XXA");
    EXPECT_STREQ(CmdICD300c2[78], "I26.90^^");
    EXPECT_STREQ(CmdRIC300c[1], "03, 05");
    EXPECT_STREQ(CmdICD290c2[42], "K56.60^^");
    EXPECT_EQ(std::memcmp(CmdICD281c1, CmdICD290c1, sizeof CmdICD281c1), 0);
    EXPECT_EQ(std::memcmp(CmdRIC281s2, CmdRIC290s2, sizeof CmdRIC281s2), 0);
    EXPECT_STREQ(CmdICD290s2[48], "T80.0XXA");
}

// The payer's row count of a list, as payer_lists.tsv gives it.
int payer_rows(const char* list) {
    for (const CmdPayerCounts& p : kCmdPayerCounts)
        if (std::strcmp(p.list, list) == 0) return p.rows;
    ADD_FAILURE() << "no payer's count for list " << list;
    return -1;
}

TEST(TierLists, StatusPerRuleVersion) {
    // The list of each rule version, and the rows bundled in the repository's data.
    const struct {
        const char* version;
        const char* list;
        int bundled;
    } cases[] = {
        {"2.40", "240", 24},     {"2.50", "250", 29},     {"2.60", "260", 45},     {"2.70", "260", 45},
        {"2.82", "281s1", 81},   {"2.90", "290s1", 235},  {"3.00", "300s1", 236},  {"3.10", "310s1", 244},
        {"4.00", "400s1", 246},  {"4.01", "401s1", 247},
    };
    for (const auto& c : cases) {
        int present = -7, expected = -7;
        const int status = tier_list_status(c.version, &present, &expected);
        EXPECT_EQ(expected, payer_rows(c.list)) << c.version;
        EXPECT_STREQ(tier_tables_for(kRuleVersions[&c - cases].low)->single->name, c.list) << c.version;
#ifdef KESTRAVA_SHIPPED_TIER_DATA
        EXPECT_EQ(present, c.bundled) << c.version;
#else
        EXPECT_GE(present, c.bundled) << c.version;  // an imported list only adds rows
#endif
        EXPECT_EQ(status, present == expected ? 1 : 0) << c.version;
    }
    for (const char* unknown : {"5.00", "", "4.0", "2.70 "}) {
        int present = -7, expected = -7;
        EXPECT_EQ(tier_list_status(unknown, &present, &expected), -1) << unknown;
        EXPECT_EQ(present, 0);
        EXPECT_EQ(expected, 0);
    }
}

TEST(TierLists, ImportedOriginsAreWholeAndSharedByTheFamily) {
    // Bundled lists carry three empty strings; an imported family carries its
    // file name, SHA-256 and date in every one of its lists.
    const CmdSingleList* families[][6] = {
        {&kCmdList240, &kCmdList250, &kCmdList260},
        {&kCmdList281s1, &kCmdList290s1, &kCmdList300s1, &kCmdList310s1, &kCmdList400s1, &kCmdList401s1},
    };
    for (const auto& family : families) {
        const CmdSingleList& first = *family[0];
        ASSERT_TRUE(first.source && first.sha256 && first.importedOn) << first.name;
        if (first.source[0] == '\0') {
            EXPECT_STREQ(first.sha256, "") << first.name;
            EXPECT_STREQ(first.importedOn, "") << first.name;
        } else {
            EXPECT_LE(std::strlen(first.source), 255u) << first.name;
            EXPECT_EQ(std::strlen(first.sha256), 64u) << first.name;
            EXPECT_EQ(std::strspn(first.sha256, "0123456789abcdef"), 64u) << first.name;
            EXPECT_EQ(std::strlen(first.importedOn), 10u) << first.name;
            EXPECT_EQ(first.importedOn[4], '-') << first.name;
        }
        for (const CmdSingleList* l : family) {
            if (!l) break;
            EXPECT_STREQ(l->source, first.source) << l->name;
            EXPECT_STREQ(l->sha256, first.sha256) << l->name;
            EXPECT_STREQ(l->importedOn, first.importedOn) << l->name;
        }
    }
}

TEST(TierLists, EverySingleListIsOrderedAndHoldsNoCodeOfItsPairLists) {
    for (const CmdTableSet& set : kCmdTableSets) {
        const CmdSingleList& l = *set.single;
        for (int r = 2; r <= l.rows; ++r) {
            const int order = std::strcmp(l.tierAt(r - 1), l.tierAt(r));
            EXPECT_TRUE(order < 0 || (order == 0 && std::strcmp(l.codeAt(r - 1), l.codeAt(r)) < 0))
                << l.name << " row " << r;
        }
        if (!set.etiology) continue;
        for (int r = 1; r <= l.rows; ++r)
            for (int e = 1; e <= set.etiology->rows; ++e)
                EXPECT_STRNE(l.codeAt(r), set.etiology->code[e]) << l.name << " row " << r;
    }
}

}  // namespace
