// The grouping call: validation, rule version and age; impairment group to
// RIC; item-39 or Section GG scoring and CMG number; comorbidity tier.
#include <cstring>
#include <utility>

#include "cmg_decision.h"
#include "comorbidity.h"
#include "engine.h"
#include "impairment_groups.h"
#include "record.h"
#include "scoring.h"

namespace kestrava {
namespace {

// Working values of one call: every item as read, NUL-terminated.  The
// impairment group is read 9 wide, the assessment system code is 10 wide.
// The 25 comorbidity codes are read straight into the patient code list.
struct Items {
    char v[kItemCount][11];
    char codes[kComorbidityEntries][9];
    const char* operator[](int i) const { return v[i]; }
};

template <int I>
inline void read_item(const char* record, Items& it) {
    constexpr int width = kItemReadWidth[I];
    static_assert(width < 11, "a working value holds the item as read and its NUL");
    char* field = it.v[I];
    if constexpr (I >= CMRBD_COND_A_CD && I <= CMRBD_COND_J_CD)
        field = it.codes[I - CMRBD_COND_A_CD];
    else if constexpr (I >= CMRBD_COND_K_CD && I <= CMRBD_COND_Y_CD)
        field = it.codes[10 + I - CMRBD_COND_K_CD];
    read_field(record, field, iTems[I].position, width);
}

template <int... I>
inline void read_items(const char* record, Items& it, std::integer_sequence<int, I...>) {
    (read_item<I>(record, it), ...);
}

// Number of a RIC_Code ("01".."21"), 0 for anything else.
inline int ric_number(const char* ric) {
    const int n = (ric[0] - '0') * 10 + (ric[1] - '0');
    return n >= 1 && n <= kRicCount ? n : 0;
}

inline bool blank_cell(const char* cell) { return cell[0] == ' '; }

inline void put(char* dst, const char* src, std::size_t size) { std::memcpy(dst, src, size); }

// Writes into the caller's trace what a stage found, when there is a trace:
// each note is one branch when there is none, and the rules below read
// without them.
class Tracer {
public:
    explicit Tracer(Trace* trace) : t_(trace) {}

    // Records a check as it runs; returns whether it failed.
    bool check(bool failed, int code) {
        if (t_) t_->checks[t_->checkCount++] = {code, failed};
        return failed;
    }
    void failed(int code) {
        if (t_) t_->failedCheck = code;
    }
    void rule_version(long discharge, int version) {
        if (!t_) return;
        t_->dischargeValue = discharge;
        t_->ruleVersion = version;
    }
    void system_code(const char* irfPai) {
        if (t_) copy(t_->irfPai, irfPai);
    }
    void birth_blank(bool blank) {
        if (t_) t_->birthHasBlank = blank;
    }
    void birth_completed(const char* birth) {
        if (t_) copy(t_->birthCompleted, birth);
    }
    void date_values(long admission, long birth) {
        if (!t_) return;
        t_->admissionValue = admission;
        t_->birthValue = birth;
    }
    void age(const int admission[3], const int birth[3], bool birthdayNotYet, int years) {
        if (!t_) return;
        t_->admYear = admission[0]; t_->admMonth = admission[1]; t_->admDay = admission[2];
        t_->birthYear = birth[0]; t_->birthMonth = birth[1]; t_->birthDay = birth[2];
        t_->ageComputed = true;
        t_->birthdayNotYet = birthdayNotYet;
        t_->age = years;
    }
    void impairment_read(const char* group) {
        if (!t_) return;
        t_->impairmentPosition = iTems[IMPRMNT_GRP_ADMSN_CD].position;
        t_->impairmentWidth = kItemReadWidth[IMPRMNT_GRP_ADMSN_CD];
        copy(t_->impairmentRaw, group);
    }
    void impairment_normalised(const char* group) {
        if (t_) copy(t_->impairmentNormalised, group);
    }
    void impairment_row(int row, const char* ric) {
        if (!t_) return;
        t_->impairmentRow = row;
        copy(t_->ric, ric);
    }
    // Where the scores write what each item read and what it counted as.
    int* motor_read() const { return t_ ? t_->motorRead : nullptr; }
    int* motor_used() const { return t_ ? t_->motorUsed : nullptr; }
    int* cog_read() const { return t_ ? t_->cogRead : nullptr; }
    int* cog_used() const { return t_ ? t_->cogUsed : nullptr; }
    void scores(const ScoringScheme& s, int motor, int search, int cog, int row) {
        if (!t_) return;
        t_->scheme = &s;
        t_->motorSum = motor;
        t_->motorSearchValue = search;
        t_->cogSum = cog;
        t_->decisionRow = row;
    }
    TierTrace* tier() const { return t_ ? &t_->tier : nullptr; }

private:
    // A working value into its trace field, which is as wide as the value.
    template <std::size_t N>
    static void copy(char (&to)[N], const char* from) { std::memcpy(to, from, N); }
    Trace* t_;
};

// Every check ends the call the same way: the code is the result, and what
// the outputs hold by then stays.
int fail(int code, int* returnCode, Tracer& trace) {
    *returnCode = code;
    trace.failed(code);
    return code;
}

// Impairment group to RIC.  Returns the table row, 0 when not found.
int find_ric(char* group, char* ricCode, Tracer& trace) {
    // The record writes the group after two characters of zero fill
    // ("0004.2211"): the table's codes start behind them.
    char TRIM_IMP[10];
    int n = 0;
    for (int i = 2; i <= 8; ++i)
        if (group[i] != ' ') TRIM_IMP[n++] = group[i];
    TRIM_IMP[n] = '\0';
    trace.impairment_read(group);
    std::memcpy(group, TRIM_IMP, n + 1);
    trace.impairment_normalised(group);
    // The codes are unique, so a binary search over the code order finds the
    // row a scan from row 1 would.
    int lo = 0, hi = kImpairmentRows - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int k = ImpByCode[mid];
        const int cmp = std::strcmp(group, Imp240[k]);
        if (cmp == 0) {
            std::memcpy(ricCode, Ric240[k], 3);
            trace.impairment_row(k, ricCode);
            return k;
        }
        if (cmp < 0) hi = mid - 1; else lo = mid + 1;
    }
    return 0;
}

// RIC cells and RIC_Code are both two digits and a NUL.
inline bool same_ric(const char* cell, const char* ric) {
    return cell[0] == ric[0] && cell[1] == ric[1] && cell[2] == ric[2];
}

// "%d" of v into out (at least 12 bytes); returns the length.
int format_int(int v, char* out) {
    char digits[12];
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    int n = 0;
    do { digits[n++] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
    int len = 0;
    if (v < 0) out[len++] = '-';
    while (n) out[len++] = digits[--n];
    out[len] = '\0';
    return len;
}

inline bool in_band(const char* low, const char* high, int value) {
    return value >= to_int(low) && value <= to_int(high);
}

// Cognitive and age bands: a pair with a blank cell sets no condition, and a
// blank cell is never converted.
inline bool optional_band_holds(const char* low, const char* high, int value) {
    return blank_cell(low) || blank_cell(high) || in_band(low, high, value);
}

// The CMG search of both schemes: the first row, in table order, of the RIC
// whose bands hold the motor search value, the cognitive score (tables with
// cognitive columns) and the age.  Rows of other RICs never match, so the
// search starts at the RIC's run and ends with it.  0 when no row fits.
int find_decision_row(const DecisionTable& t, const char* ric, int motor, int cog, int age) {
    const int first = t.firstRow[ric_number(ric)];
    for (int r = first ? first : t.rows + 1; r <= t.rows && same_ric(t.ric.at(r), ric); ++r) {
        if (!in_band(t.motorLow.at(r), t.motorHigh.at(r), motor)) continue;
        if (t.cogLow.cells && !optional_band_holds(t.cogLow.at(r), t.cogHigh.at(r), cog)) continue;
        if (!optional_band_holds(t.ageLow.at(r), t.ageHigh.at(r), age)) continue;
        return r;
    }
    return 0;
}

// Sum of the recoded, weighted values of a scheme's items.
inline int score_items(const ScoringItem* items, int count, const Items& it, int* read, int* used) {
    int sum = 0;
    for (int k = 0; k < count; ++k) {
        const int v = to_int(it[items[k].item]);
        const int u = items[k].recoding->apply(v);
        sum += u * items[k].weight;
        if (read) {
            read[k] = v;
            used[k] = u;
        }
    }
    return sum;
}

// Scores the record by its scheme, writes the score outputs, and returns the
// CMG number's decision row.
int score(const ScoringScheme& s, const Items& it, const char* ric, int age, char* motorScore, int* cogScore,
          Tracer& trace) {
    const int motor = score_items(s.motor, s.motorCount, it, trace.motor_read(), trace.motor_used());
    char str[16];
    const int len = format_int(motor, str);
    if (s.motorInTenths) {
        // "%d" with a decimal point put before the last digit: 437 -> "43.7",
        // 7 -> ".7", -5 -> "-.5".
        str[len] = str[len - 1];
        str[len - 1] = '.';
        str[len + 1] = '\0';
        std::memcpy(motorScore, str, static_cast<std::size_t>(len) + 2);
    } else {
        std::memcpy(motorScore, str, static_cast<std::size_t>(len) + 1);
    }
    int cog = 0;
    if (s.cognitive) {
        cog = score_items(s.cognitive, s.cognitiveCount, it, trace.cog_read(), trace.cog_used());
        *cogScore = cog;
    }
    const int search = motor * s.searchFactor;
    const int row = find_decision_row(*s.table, ric, search, cog, age);
    trace.scores(s, motor, search, cog, row);
    return row;
}

// The checks of the assessment in their fixed order, with the completion of
// a partial birth date and the age (written to *age before check 7).
// Returns the result code of the first check that fails, 0 when all pass.
int validate(Items& it, long discharge, int* age, Tracer& trace) {
    // 1: assessment system code with every blank removed.
    char IRF_PAI[11];
    int n = 0;
    for (int i = 0; i < 10; ++i)
        if (it[ASMT_SYS_CD][i] != ' ') IRF_PAI[n++] = it[ASMT_SYS_CD][i];
    IRF_PAI[n] = '\0';
    trace.system_code(IRF_PAI);
    if (trace.check(std::strcmp(IRF_PAI, "IRF-PAI") != 0, 1)) return 1;

    // 2: transaction type.
    if (trace.check(it[TRANS_TYPE_CD][0] == '3', 2)) return 2;

    // 3: discharge before the first rule version.
    if (trace.check(discharge < kFirstDischarge, 3)) return 3;

    // 5: a birth date with blanks in the admission year.
    char* birth = it.v[BIRTH_DT];
    const char* admission = it[ADMSN_DT];
    bool birthBlank = false;
    for (int i = 0; i < 8; ++i) birthBlank |= birth[i] == ' ';
    trace.birth_blank(birthBlank);
    if (trace.check(birthBlank && std::memcmp(birth, admission, 4) == 0, 5)) return 5;

    // A missing month becomes June and a missing day the 15th: the middle of
    // the year and of the month, so the age is off by half a year at most.
    // A half-blank pair is left as it is.
    if (birth[4] == ' ' && birth[5] == ' ') { birth[4] = '0'; birth[5] = '6'; }
    if (birth[6] == ' ' && birth[7] == ' ') { birth[6] = '1'; birth[7] = '5'; }
    trace.birth_completed(birth);

    // 6: admission before birth.
    const long admissionValue = to_long(admission), birthValue = to_long(birth);
    trace.date_values(admissionValue, birthValue);
    if (trace.check(admissionValue < birthValue, 6)) return 6;

    // Age in whole years on the admission date: a year less while the
    // birthday has not come.
    auto part = [](const char* date, int from, int len) {
        char text[5];
        std::memcpy(text, date + from, len);
        text[len] = '\0';
        return to_int(text);
    };
    const int adm[3] = {part(admission, 0, 4), part(admission, 4, 2), part(admission, 6, 2)};
    const int bir[3] = {part(birth, 0, 4), part(birth, 4, 2), part(birth, 6, 2)};
    const bool birthdayNotYet = adm[1] < bir[1] || (adm[1] == bir[1] && adm[2] < bir[2]);
    const int years = adm[0] - bir[0] - (birthdayNotYet ? 1 : 0);
    *age = years;
    trace.age(adm, bir, birthdayNotYet, years);

    // 7: an age above kMaxAge (older than anyone has lived) means a wrong
    // birth date.
    if (trace.check(years > kMaxAge, 7)) return 7;
    return 0;
}

}  // namespace

int rule_version_index(long dischargeValue) {
    for (int i = 0; i < kRuleVersionCount; ++i)
        if (dischargeValue >= kRuleVersions[i].low && dischargeValue <= kRuleVersions[i].high) return i;
    return -1;
}

void write_not_grouped(const Outputs& out, int code) {
    put(out.cmgCode, "     ", 6);
    *out.returnCode = code;
    *out.cogScore = 0;
    put(out.motorScore, " 0.0", 5);
    *out.age = 0;
    put(out.ruleVersion, "    ", 5);
    put(out.grouperRelease, kGrouperRelease, 5);
    if (out.ric) out.ric[0] = '\0';
    if (out.flags) *out.flags = 0;
}

int group_record(const char* record, const Outputs& out, Trace* traceOrNull, const CmdTableSet* tables) {
    Tracer trace(traceOrNull);
    write_not_grouped(out, 0);

    // Every item is read before any check.
    Items it;
    read_items(record, it, std::make_integer_sequence<int, kItemCount>{});

    // The rule version is resolved once; the tier stage takes it from here.
    const long discharge = to_long(it[DSCHGR_DT]);
    const int version = rule_version_index(discharge);
    if (version >= 0) put(out.ruleVersion, kRuleVersions[version].version, 5);
    trace.rule_version(discharge, version);

    if (const int code = validate(it, discharge, out.age, trace)) return fail(code, out.returnCode, trace);

    // 9: impairment group not in the table.
    char RIC_Code[3];
    if (trace.check(!find_ric(it.v[IMPRMNT_GRP_ADMSN_CD], RIC_Code, trace), 9))
        return fail(9, out.returnCode, trace);

    const ScoringScheme& scheme = discharge < kSectionGGFrom ? kItem39Scheme : kSectionGGScheme;
    const int row = score(scheme, it, RIC_Code, *out.age, out.motorScore, out.cogScore, trace);

    unsigned flags = 0;
    const char tier = comorbidity_tier(version, RIC_Code, it.codes, trace.tier(), &flags, tables);
    // Grouped, but on what no payment rule covers: marked, so a billing user can filter.
    if (version < 0) flags |= kFlagNoRuleVersion;
    if (!row) flags |= kFlagNoCmgRow;

    out.cmgCode[0] = tier;
    std::memcpy(out.cmgCode + 1, row ? scheme.table->cmg.at(row) : "0000", 5);
    if (out.ric) std::memcpy(out.ric, RIC_Code, 3);
    if (out.flags) *out.flags = flags;
    return 0;
}

}  // namespace kestrava
