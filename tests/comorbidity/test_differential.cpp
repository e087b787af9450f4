// The indexed tier stage against the linear reference on a million generated
// stays: codes drawn from every list of the stay's rule version and from other
// versions' lists, pairs of the combination lists, RICs that the drawn rows
// exclude, end codes, blank and mis-filled entries, dates in every window and
// in none.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "comorbidity.h"
#include "engine.h"
#include "comorbidity_lists.h"
#include "linear_tier.h"

namespace {

using kestrava::CmdTableSet;
using kestrava::kComorbidityEntries;
using Codes = char[kComorbidityEntries][9];

// One million stays; the coverage checks at the end derive their floors from it: each pass must
// decide more than kRecords / 100 = 10000 stays, and flagged stays and stays with skipped
// exclusions must each exceed kRecords / 1000 = 1000.
constexpr long kRecords = 1000000;

// Discharge date values: a few in each window, and values in no window.
const std::vector<long> kDischarges = {
    20100701, 20100930, 20101001, 20110930, 20111001, 20140930, 20141001, 20150930, 20151001,
    20160930, 20161001, 20170930, 20171001, 20180930, 20181001, 20190930, 20191001, 20200331,
    20200401, 20250101, 20100931, 20200350, 20200400};

// Each next() call overwrites the public discharge, ric and codes fields with a fresh stay, and
// the test reads them before the next call; a fixed seed makes the same sequence every run, so a
// reported stay number can be replayed.
class StayGenerator {
public:
    explicit StayGenerator(std::uint64_t seed) : rng_(seed) {}

    long discharge;
    char ric[3];
    Codes codes;

    void next() {
        discharge = kDischarges[pick(kDischarges.size())];
        const CmdTableSet* set = kestrava::tier_tables_for(discharge);
        // A discharge in no window (20100931, 20200350, 20200400 and the others outside every
        // range) gets no tables, so the codes are drawn from a random version's lists instead, and
        // such stays still carry real codes.
        const CmdTableSet& lists = set ? *set : kestrava::kCmdTableSets[pick(kestrava::kRuleVersionCount)];
        std::string ricFrom = " ";
        for (auto& c : codes) std::memcpy(c, "        ", 9);
        // One stay in four draws 0 to kComorbidityEntries placements, the rest 0 to 6; entries are
        // chosen with replacement, so a later placement can overwrite an earlier one and fewer
        // entries may end up filled.
        const int filled = pick(4) == 0 ? static_cast<int>(pick(kComorbidityEntries + 1)) : static_cast<int>(pick(7));
        for (int n = 0; n < filled; ++n) {
            const int at = static_cast<int>(pick(kComorbidityEntries));
            // Ranges of kind: 0-29 single-code row, 30-49 combination pair, 50-61 etiology row,
            // 62-71 any version's single list, 72-75 end code, 76-85 misfilled code, 86-99 junk; a
            // version with no combination or etiology list lets those draws fall into the next
            // branch that applies.
            const unsigned kind = static_cast<unsigned>(pick(100));
            if (kind < 30) {
                const auto& l = *lists.single;
                // List rows are numbered from 1, so r runs from 1 to rows.
                const int r = 1 + static_cast<int>(pick(l.rows));
                put(at, l.codeAt(r));
                if (pick(2)) ricFrom = l.ricAt(r);
            } else if (kind < 50 && lists.combination) {
                const auto& l = *lists.combination;
                const int r = 1 + static_cast<int>(pick(l.rows));
                put(at, l.code1[r]);
                // Three pairs in four also place the second code, at an independent entry that may
                // be the first code's entry and overwrite it, so some pairs arrive incomplete.
                if (pick(4)) put(static_cast<int>(pick(kComorbidityEntries)), l.code2[r]);
                if (pick(2)) ricFrom = l.ric[r];
            } else if (kind < 62 && lists.etiology) {
                const auto& l = *lists.etiology;
                const int r = 1 + static_cast<int>(pick(l.rows));
                put(at, l.code[r]);
                if (pick(2)) ricFrom = l.ric[r];
            } else if (kind < 72) {
                // Any list of any version.
                const auto& other = kestrava::kCmdTableSets[pick(kestrava::kRuleVersionCount)];
                const auto& l = *other.single;
                put(at, l.codeAt(1 + static_cast<int>(pick(l.rows))));
            } else if (kind < 76) {
                // Both the full eight-character end code and a lone "^" are drawn, since the stage
                // treats each as an end code.
                put(at, pick(2) ? "^^^^^^^^" : "^");
            } else if (kind < 86) {
                const auto& l = *lists.single;
                put(at, misfilled(l.codeAt(1 + static_cast<int>(pick(l.rows)))).c_str());
            } else {
                char junk[9];
                // sizeof alphabet - 1 leaves out the terminating NUL, so only the listed
                // characters are drawn.
                static const char alphabet[] = "ABEJKTVZ0123456789.^ ";
                for (int i = 0; i < 8; ++i) junk[i] = alphabet[pick(sizeof alphabet - 1)];
                junk[8] = '\0';
                put(at, junk);
            }
        }
        // Half the stays take their RIC from an exclusion list of a drawn row.
        std::vector<std::string> pieces;
        // Collects each two-digit run in the drawn exclusion text: "03, 05" gives "03" and "05";
        // the i++ inside substr skips the second digit, so "123" gives only "12".
        for (std::size_t i = 0; i + 1 < ricFrom.size() + 1; ++i)
            if (std::isdigit(static_cast<unsigned char>(ricFrom[i])) && i + 1 < ricFrom.size() &&
                std::isdigit(static_cast<unsigned char>(ricFrom[i + 1])))
                pieces.push_back(ricFrom.substr(i++, 2));
        // n is 1 to 21 when no excluded RIC was found or on a coin flip; 0 means one of the pieces
        // is used. For example n = 7 gives "07" and n = 21 gives "21".
        const int n = pieces.empty() || pick(2) ? 1 + static_cast<int>(pick(21)) : 0;
        if (n) {
            ric[0] = static_cast<char>('0' + n / 10);
            ric[1] = static_cast<char>('0' + n % 10);
            ric[2] = '\0';
        }
        else std::memcpy(ric, pieces[pick(pieces.size())].c_str(), 3);
    }

private:
    std::mt19937_64 rng_;
    // Reduces the 64-bit draw modulo n; n must be positive.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    // A code as placed in the 8-character item: left-aligned, blank-filled.
    void put(int entry, const char* code) {
        const std::size_t n = std::strlen(code);
        // Blanking first keeps a shorter code from carrying the tail of the entry's previous code.
        std::memcpy(codes[entry], "        ", 9);
        std::memcpy(codes[entry], code, n > 8 ? 8 : n);
    }

    // Spellings that must match nothing, or (blanks) match after blank removal.
    std::string misfilled(const std::string& code) {
        std::string c = code;
        // 0 lowercases, 1 strips the trailing ^ fill, 2 removes the point, 3 inserts a blank at a
        // random position when the code is shorter than 8.
        switch (pick(4)) {
            case 0:
                for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                break;
            case 1:
                while (!c.empty() && c.back() == '^') c.pop_back();
                break;
            case 2:
                c.erase(c.find('.'), 1);
                break;
            default:
                if (c.size() < 8) c.insert(pick(c.size() + 1), " ");
        }
        return c;
    }
};

// Feeds every stay to both implementations; one stay in eight also compares the trace (deciding
// pass, row and flagged etiology rows), the rest only the tier letter.
TEST(TierDifferential, IndexedStageAgreesWithLinearScans) {
    StayGenerator gen(20201001);
    std::map<char, long> byPass;
    long flaggedStays = 0, excludedSkips = 0;
    for (long i = 0; i < kRecords; ++i) {
        gen.next();
        Codes indexed, linear;
        // Each implementation gets its own copy of the codes, so a change one makes to its buffer
        // cannot reach the other.
        std::memcpy(indexed, gen.codes, sizeof indexed);
        std::memcpy(linear, gen.codes, sizeof linear);
        const kt::LinearTier want = kt::linear_comorbidity_tier(gen.discharge, gen.ric, linear);
        if (i % 8 == 0) {
            kestrava::TierTrace trace;
            const char got = kestrava::comorbidity_tier(kestrava::rule_version_index(gen.discharge), gen.ric, indexed, &trace);
            const std::vector<int> flagged(trace.flaggedEtiologyRows, trace.flaggedEtiologyRows + trace.flaggedCount);
            ASSERT_TRUE(got == want.tier && trace.decidingPass == want.pass && trace.decidingRow == want.row &&
                        flagged == want.flagged)
                << "stay " << i << ": discharge " << gen.discharge << " RIC " << gen.ric << " tier " << got
                << " vs " << want.tier << ", pass " << (trace.decidingPass ? trace.decidingPass : '-') << " vs "
                << (want.pass ? want.pass : '-') << ", row " << trace.decidingRow << " vs " << want.row;
            // Counts stays where the indexed stage skipped at least one row because of the stay's
            // RIC.
            excludedSkips += trace.excludedRowsSkipped > 0;
        } else {
            const char got = kestrava::comorbidity_tier(kestrava::rule_version_index(gen.discharge), gen.ric, indexed, nullptr);
            ASSERT_EQ(got, want.tier) << "stay " << i << ": discharge " << gen.discharge << " RIC " << gen.ric;
        }
        // Keyed by the reference's deciding pass, with '\0' for stays no list gave a tier.
        ++byPass[want.pass];
        flaggedStays += !want.flagged.empty();
    }
    // The stays reach every outcome often.
    for (char pass : {'\0', 's', 'c', 'e'}) EXPECT_GT(byPass[pass], kRecords / 100) << "pass " << pass;
    EXPECT_GT(flaggedStays, kRecords / 1000);
    EXPECT_GT(excludedSkips, kRecords / 1000);
    std::printf("%ld stays: %ld no tier, %ld single-code, %ld combination, %ld etiology; %ld with flags\n",
                kRecords, byPass['\0'], byPass['s'], byPass['c'], byPass['e'], flaggedStays);
}

}  // namespace
