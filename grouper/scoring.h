// The two scoring schemes as data: which items enter the motor and cognitive
// scores, their weights and how item values are recoded.  The engine scores
// by these descriptions and the explanation describes the rules from them,
// so each rule is written once.
#ifndef KESTRAVA_GROUPER_SCORING_H
#define KESTRAVA_GROUPER_SCORING_H

#include <algorithm>
#include <cstddef>

#include "cmg_decision.h"
#include "record.h"

namespace kestrava {

// Values in `from` are used as `to`; any other value is used as read.
struct RecodeRule {
    int from[5];
    int fromCount;  // 0: no rule
    int to;
};

// A recoding of item values, with its rules applied once at compile time to
// every value a two-character item can read as up to 99, so the engine
// recodes by one look-up.
struct Recoding {
    RecodeRule rules[4];
    int ruleCount;
    int map[100];

    constexpr int by_rules(int v) const {
        for (int r = 0; r < ruleCount; ++r)
            for (int i = 0; i < rules[r].fromCount; ++i)
                if (rules[r].from[i] == v) return rules[r].to;
        return v;
    }
    constexpr int apply(int v) const { return v >= 0 && v < 100 ? map[v] : by_rules(v); }
};

constexpr Recoding make_recoding(RecodeRule a, RecodeRule b = {}, RecodeRule c = {}, RecodeRule d = {}) {
    Recoding out{{a, b, c, d}, 0, {}};
    for (const RecodeRule& rule : out.rules) out.ruleCount += rule.fromCount > 0;
    for (int v = 0; v < 100; ++v) out.map[v] = out.by_rules(v);
    return out;
}

inline constexpr Recoding kZeroCounts1 = make_recoding({{0}, 1, 1});
inline constexpr Recoding kZeroCounts2 = make_recoding({{0}, 1, 2});
inline constexpr Recoding kGGCodesCount1 = make_recoding({{0, 7, 9, 10, 88}, 5, 1});
inline constexpr Recoding kGGCodesCount2 = make_recoding({{0, 7, 9, 10, 88}, 5, 2});
inline constexpr Recoding kH0350 = make_recoding({{0, 1, 5}, 3, 4}, {{2}, 1, 3}, {{3}, 1, 2}, {{4, 9}, 2, 1});
inline constexpr Recoding kH0400 = make_recoding({{0}, 1, 4}, {{1}, 1, 3}, {{2, 9}, 2, 2}, {{3}, 1, 1});

struct ScoringItem {
    int item;        // index in iTems
    int weight;      // tenths under the item-39 scheme, 1 under Section GG
    const Recoding* recoding;
};

struct ScoringScheme {
    const char* name;          // "item-39", "Section GG"
    const ScoringItem* motor;
    int motorCount;
    const ScoringItem* cognitive;  // null: the scheme has no cognitive score
    int cognitiveCount;
    bool motorInTenths;        // the motor sum is in tenths, its text has a decimal point
    int searchFactor;          // decision tables are searched with motor sum x this
    const DecisionTable* table;
};

inline constexpr ScoringItem kItem39Motor[] = {
    {EATG_ADMSN_CD, 6, &kZeroCounts1},         {GRMG_ADMSN_CD, 2, &kZeroCounts1},
    {BATHG_ADMSN_CD, 9, &kZeroCounts1},        {DRSG_UPR_ADMSN_CD, 2, &kZeroCounts1},
    {DRSG_LWR_ADMSN_CD, 14, &kZeroCounts1},    {TOILTG_ADMSN_CD, 12, &kZeroCounts1},
    {SPHNCTR_BLADR_ADMSN_CD, 5, &kZeroCounts1}, {SPHNCTR_BWL_ADMSN_CD, 2, &kZeroCounts1},
    {BED_CHR_WC_ADMSN_CD, 22, &kZeroCounts1},  {TOILT_ADMSN_CD, 14, &kZeroCounts2},
    {WLK_WC_ADMSN_CD, 16, &kZeroCounts1},      {STR_ADMSN_CD, 16, &kZeroCounts1},
};
inline constexpr ScoringItem kItem39Cognitive[] = {
    {CMPRHNSN_ADMSN_CD, 1, &kZeroCounts1}, {EXPRSN_ADMSN_CD, 1, &kZeroCounts1},
    {SCL_INTRCTN_ADMSN_CD, 1, &kZeroCounts1}, {PRBLM_SLVG_ADMSN_CD, 1, &kZeroCounts1},
    {MEMRY_ADMSN_CD, 1, &kZeroCounts1},
};
inline constexpr ScoringItem kSectionGGMotor[] = {
    {GG0130A1, 1, &kGGCodesCount1}, {GG0130B1, 1, &kGGCodesCount1}, {GG0130C1, 1, &kGGCodesCount1},
    {GG0130E1, 1, &kGGCodesCount1}, {GG0130F1, 1, &kGGCodesCount1}, {GG0130G1, 1, &kGGCodesCount1},
    {GG0130H1, 1, &kGGCodesCount1}, {GG0170B1, 1, &kGGCodesCount1}, {GG0170C1, 1, &kGGCodesCount1},
    {GG0170D1, 1, &kGGCodesCount1}, {GG0170E1, 1, &kGGCodesCount1}, {GG0170F1, 1, &kGGCodesCount2},
    {GG0170I1, 1, &kGGCodesCount1}, {GG0170J1, 1, &kGGCodesCount1}, {GG0170K1, 1, &kGGCodesCount1},
    {GG0170M1, 1, &kGGCodesCount1}, {H0350, 1, &kH0350},               {H0400, 1, &kH0400},
};

template <std::size_t N>
constexpr int item_count(const ScoringItem (&)[N]) { return static_cast<int>(N); }

inline constexpr ScoringScheme kItem39Scheme = {
    "item-39", kItem39Motor, item_count(kItem39Motor), kItem39Cognitive, item_count(kItem39Cognitive), true, 1,
    &kItem39Decision};
inline constexpr ScoringScheme kSectionGGScheme = {
    "Section GG", kSectionGGMotor, item_count(kSectionGGMotor), nullptr, 0, false, 10, &kSectionGGDecision};

// Items one score of either scheme reads: what a trace of the scores holds.
constexpr int kMaxMotorItems = std::max(item_count(kItem39Motor), item_count(kSectionGGMotor));
constexpr int kMaxCognitiveItems = item_count(kItem39Cognitive);

}  // namespace kestrava

#endif
