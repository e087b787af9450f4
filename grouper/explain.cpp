// The explanation of one grouping result for a person.  Everything it says
// about the rules comes from the engine: the checks in the order they ran,
// the values they compared, the scoring schemes' own descriptions (items,
// weights, recodings) and the rows the searches found.
#include "explain.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmg_decision.h"
#include "comorbidity.h"
#include "comorbidity_lists.h"
#include "engine.h"
#include "record.h"
#include "result_codes.h"
#include "scoring.h"
#include "trace.h"

namespace kestrava {

// Copies as much of `text` as still fits and keeps the buffer NUL-terminated, but always adds the
// full `n` to `length_`. This works like snprintf: once the buffer is full nothing more is
// written, yet the count keeps growing. Example: size 10, length 7, n 5 gives room 2, so 2
// characters are copied and the length becomes 12.
void TextSink::put(const char* text, std::size_t n) {
    if (length_ + 1 < size_) {
        const std::size_t room = size_ - 1 - length_;
        const std::size_t k = n < room ? n : room;
        std::memcpy(buffer_ + length_, text, k);
        buffer_[length_ + k] = '\0';
    }
    // Counting the whole `n`, not just what was copied, lets `length()` report the size the
    // complete text needs. A result at or above the buffer size therefore shows the text was cut.
    length_ += n;
}

void TextSink::put(const char* text) { put(text, std::strlen(text)); }

// Formats into a 1024-byte local line before appending. Output longer than 1023 characters is cut
// there, and an empty result or a formatting error (n <= 0) appends nothing.
void TextSink::printf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it would have written, which can exceed what `line` holds. It
    // is clamped to sizeof line - 1 so that put never reads past the text actually stored.
    if (n > 0) put(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

namespace {

// An item as it stands in the record.
struct ItemText {
    char text[16];
    // Reads the item's field with the position and width from iTems, so the text is the field as
    // stored, blanks kept, not the blank-removed working value.
    ItemText(const char* record, int index) {
        read_field(record, text, iTems[index].position, iTems[index].width);
    }
    operator const char*() const { return text; }
};

// Tenths as "12.3", "-0.5".
struct Tenths {
    char text[24];
    // The sign is printed apart from the digits so that values between -9 and -1 keep it. For
    // example, -5 gives a = 5 and prints "-0.5", and 123 prints "12.3".
    explicit Tenths(int t) {
        const int a = t < 0 ? -t : t;
        std::snprintf(text, sizeof text, "%s%d.%d", t < 0 ? "-" : "", a / 10, a % 10);
    }
    operator const char*() const { return text; }
};

// A band of two cells: "any" when either is blank, else "low to high".
struct Band {
    char text[64];
    Band(const DecisionColumn& low, const DecisionColumn& high, int row, bool tenths) {
        const char* l = low.at(row);
        const char* h = high.at(row);
        // Only the first character of each cell is tested, so a cell that starts with a blank
        // counts as no bound.
        if (l[0] == ' ' || h[0] == ' ') {
            std::snprintf(text, sizeof text, "any");
        } else if (tenths) {
            // Weighted (tenths) motor bands print both ends through Tenths. For example, cells
            // "123" and "456" give "12.3 to 45.6".
            std::snprintf(text, sizeof text, "%s to %s", static_cast<const char*>(Tenths(to_int(l))),
                          static_cast<const char*>(Tenths(to_int(h))));
        } else {
            std::snprintf(text, sizeof text, "%d to %d", to_int(l), to_int(h));
        }
    }
    operator const char*() const { return text; }
};

// A recoding in words: "0 counts 1", "0, 1, 5 count 4; 2 counts 3".
struct RecodingText {
    char text[128];
    // Rules are joined with "; " and their source values with ", ". The verb is "counts" only when
    // a rule has a single source value. `n` adds up snprintf's return values to find the next
    // write position. Example: {0,1,5 -> 4} and {2 -> 3} give "0, 1, 5 count 4; 2 counts 3".
    explicit RecodingText(const Recoding& r) {
        text[0] = '\0';
        std::size_t n = 0;
        for (int k = 0; k < r.ruleCount; ++k) {
            const RecodeRule& rule = r.rules[k];
            for (int i = 0; i < rule.fromCount; ++i)
                n += std::snprintf(text + n, sizeof text - n, "%s%d", i ? ", " : (k ? "; " : ""), rule.from[i]);
            n += std::snprintf(text + n, sizeof text - n, " count%s %d", rule.fromCount == 1 ? "s" : "", rule.to);
        }
    }
    operator const char*() const { return text; }
};

// True for a string of only blanks and also for an empty string.
bool blank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ') return false;
    return true;
}

// Writes one line per validation check the trace recorded. On failure the check's code doubles as
// the result code, which is why the FAILED line prints `c.code` after "result". Codes with no case
// here print just their number.
void explain_check(TextSink& out, const char* rec, const Trace& t, const CheckTrace& c) {
    char what[512];
    switch (c.code) {
        case 1:
            std::snprintf(what, sizeof what, "assessment system code \"%s\", blanks removed \"%s\", %s \"IRF-PAI\"",
                          static_cast<const char*>(ItemText(rec, ASMT_SYS_CD)), t.irfPai, c.failed ? "is not" : "is");
            break;
        case 2:
            // For this check, failing means the transaction type is "3", so the wording flips:
            // "is" when failed and "is not" when passed.
            std::snprintf(what, sizeof what, "transaction type code \"%s\" %s \"3\"",
                          static_cast<const char*>(ItemText(rec, TRANS_TYPE_CD)), c.failed ? "is" : "is not");
            break;
        case 3:
            std::snprintf(what, sizeof what, "discharge date \"%s\" (value %ld) %s below %ld",
                          static_cast<const char*>(ItemText(rec, DSCHGR_DT)), t.dischargeValue, c.failed ? "is" : "is not",
                          kFirstDischarge);
            break;
        case 5:
            // Check 5 has three outcomes: failed (the blank birth date shares its first four
            // characters with the admission date), passed despite a blank because the years
            // differ, and passed with no blank at all.
            if (c.failed)
                std::snprintf(what, sizeof what,
                              "birth date \"%s\" has a blank and its first four characters equal those of the "
                              "admission date \"%s\"",
                              static_cast<const char*>(ItemText(rec, BIRTH_DT)),
                              static_cast<const char*>(ItemText(rec, ADMSN_DT)));
            else if (t.birthHasBlank)
                std::snprintf(what, sizeof what,
                              "birth date \"%s\" has a blank, but its year differs from the admission date's \"%s\"",
                              static_cast<const char*>(ItemText(rec, BIRTH_DT)),
                              static_cast<const char*>(ItemText(rec, ADMSN_DT)));
            else
                std::snprintf(what, sizeof what, "birth date \"%s\" has no blank",
                              static_cast<const char*>(ItemText(rec, BIRTH_DT)));
            break;
        case 6:
            std::snprintf(what, sizeof what,
                          "admission date value %ld against completed birth date \"%s\" (value %ld): %s",
                          t.admissionValue, t.birthCompleted, t.birthValue, c.failed ? "below" : "not below");
            break;
        case 7:
            std::snprintf(what, sizeof what, "age %d %s above %d", t.age, c.failed ? "is" : "is not", kMaxAge);
            break;
        case 9:
            std::snprintf(what, sizeof what, "impairment group \"%s\" %s in the impairment group table",
                          t.impairmentNormalised, c.failed ? "is not" : "is");
            break;
        default:
            std::snprintf(what, sizeof what, "check %d", c.code);
    }
    if (c.failed) out.printf("  FAILED  %s -> result %d\n", what, c.code);
    else out.printf("  passed  %s\n", what);
}

// Shows how the age was derived. The completed birth date is printed only when completion changed
// it, and one year is taken off when the birthday had not yet come. Example: admission 2020, birth
// 1950, birthday not yet reached gives 2020 - 1950 - 1 = 69.
void explain_age(TextSink& out, const char* rec, const Trace& t) {
    out.put("\nAge\n");
    const ItemText birth(rec, BIRTH_DT);
    out.printf("  admission \"%s\": year %d, month %d, day %d\n", static_cast<const char*>(ItemText(rec, ADMSN_DT)),
               t.admYear, t.admMonth, t.admDay);
    char completed[40] = "";
    if (std::strcmp(t.birthCompleted, birth) != 0)
        std::snprintf(completed, sizeof completed, ", completed to \"%s\"", t.birthCompleted);
    out.printf("  birth \"%s\"%s: year %d, month %d, day %d\n", static_cast<const char*>(birth), completed,
               t.birthYear, t.birthMonth, t.birthDay);
    if (t.birthdayNotYet)
        out.printf("  %d - %d - 1 = %d (the birthday had not yet come by the admission date)\n", t.admYear,
                   t.birthYear, t.age);
    else
        out.printf("  %d - %d = %d (the birthday had come by the admission date)\n", t.admYear, t.birthYear, t.age);
}

void explain_impairment(TextSink& out, const Trace& t) {
    out.put("\nImpairment group\n");
    // The printed range is inclusive, position through position + width - 1. For example, position
    // 45 with width 7 reads "45-51".
    out.printf("  as read (positions %d-%d) \"%s\", normalised \"%s\"", t.impairmentPosition,
               t.impairmentPosition + t.impairmentWidth - 1, t.impairmentRaw, t.impairmentNormalised);
    // A table row of 0 means the impairment group matched no row, so no RIC is printed.
    if (t.impairmentRow) out.printf(": table row %d, RIC %s\n", t.impairmentRow, t.ric);
    else out.put(": in no table row\n");
}

// There are two table layouts. Weighted schemes show each item's weight and points (used value
// times weight, in tenths, e.g. 3 x 12 = 36 printed "3.6"). Unweighted schemes show the sum and
// its search value, which is searchFactor times the score.
void explain_scores(TextSink& out, const Trace& t) {
    const ScoringScheme& s = *t.scheme;
    out.printf("\nMotor score (%s scheme: %d items%s)\n", s.name, s.motorCount,
               s.motorInTenths ? ", weights in tenths" : ", no weights");
    if (s.motorInTenths)
        out.printf("  %-10s %5s %5s %7s %7s  %s\n", "item", "read", "used", "weight", "points", "recoding");
    else
        out.printf("  %-10s %5s %5s  %s\n", "item", "read", "used", "recoding");
    for (int k = 0; k < s.motorCount; ++k) {
        const ScoringItem& item = s.motor[k];
        // An item is marked "recoded" whenever the value used differs from the value read, meaning
        // its recoding changed it.
        const char* mark = t.motorRead[k] != t.motorUsed[k] ? "recoded, " : "";
        if (s.motorInTenths)
            out.printf("  %-10s %5d %5d %7s %7s  %s%s\n", iTems[item.item].itemName, t.motorRead[k], t.motorUsed[k],
                       static_cast<const char*>(Tenths(item.weight)),
                       static_cast<const char*>(Tenths(t.motorUsed[k] * item.weight)), mark,
                       static_cast<const char*>(RecodingText(*item.recoding)));
        else
            out.printf("  %-10s %5d %5d  %s%s\n", iTems[item.item].itemName, t.motorRead[k], t.motorUsed[k], mark,
                       static_cast<const char*>(RecodingText(*item.recoding)));
    }
    if (s.motorInTenths)
        out.printf("  motor score %s\n", static_cast<const char*>(Tenths(t.motorSum)));
    else
        out.printf("  motor score %d, search value %d (%d x score)\n", t.motorSum, t.motorSearchValue, s.searchFactor);
    // Schemes with no cognitive items (a null `cognitive` pointer) end after the motor part.
    if (!s.cognitive) return;
    out.printf("\nCognitive score (%d items)\n", s.cognitiveCount);
    out.printf("  %-10s %5s %5s  %s\n", "item", "read", "used", "recoding");
    for (int k = 0; k < s.cognitiveCount; ++k) {
        const ScoringItem& item = s.cognitive[k];
        out.printf("  %-10s %5d %5d  %s%s\n", iTems[item.item].itemName, t.cogRead[k], t.cogUsed[k],
                   t.cogRead[k] != t.cogUsed[k] ? "recoded, " : "", static_cast<const char*>(RecodingText(*item.recoding)));
    }
    out.printf("  cognitive score %d\n", t.cogSum);
}

void explain_cmg(TextSink& out, const Trace& t) {
    const DecisionTable& d = *t.scheme->table;
    out.put("\nCMG number\n");
    const int row = t.decisionRow;
    // A decision row of 0 means no row fits the RIC and scores, and the CMG number is "0000".
    if (!row) {
        out.printf("  no row of the %s decision table for RIC %s fits: CMG number 0000\n", d.name, t.ric);
        return;
    }
    out.printf("  %s table row %d: RIC %s, %s %s", d.name, row, d.ric.at(row),
               t.scheme->motorInTenths ? "motor" : "search value",
               static_cast<const char*>(Band(d.motorLow, d.motorHigh, row, t.scheme->motorInTenths)));
    // A cognitive band is printed only when the decision table has cognitive columns, that is,
    // when `cogLow.cells` is not null.
    if (d.cogLow.cells) out.printf(", cognitive %s", static_cast<const char*>(Band(d.cogLow, d.cogHigh, row, false)));
    out.printf(", age %s -> CMG %s\n", static_cast<const char*>(Band(d.ageLow, d.ageHigh, row, false)), d.cmg.at(row));
}

// Maps entry numbers 0-24 onto record items. Entries 0-9 count from CMRBD_COND_A_CD and entries
// 10-24 from CMRBD_COND_K_CD, so entry 12 is CMRBD_COND_K_CD + 2.
int comorbidity_item(int entry) { return entry < 10 ? CMRBD_COND_A_CD + entry : CMRBD_COND_K_CD + entry - 10; }

void explain_tier(TextSink& out, const char* rec, const Trace& t, const char* cmgCode, const CmdTableSet* tables) {
    const TierTrace& x = t.tier;
    out.put("\nComorbidity tier\n");
    bool any = false;
    // Lists the codes exactly as the record holds them, skipping blank items. The passes
    // themselves compare blank-removed copies.
    for (int e = 0; e < kComorbidityEntries; ++e) {
        const ItemText v(rec, comorbidity_item(e));
        if (blank(v)) continue;
        if (!any) out.put("  codes as read:\n");
        any = true;
        out.printf("    %s (entry %d) \"%s\"\n", iTems[comorbidity_item(e)].itemName, e, static_cast<const char*>(v));
    }
    if (!any) out.put("  no comorbidity code in the record\n");
    // Null when the rule version is -1 (no discharge window). In that case no comorbidity pass ran
    // and the tier stays "A".
    const CmdTableSet* set = tier_tables_of(t.ruleVersion, tables);
    if (!set) {
        out.put("  the discharge date is in no rule version window: no comorbidity pass ran, tier A\n");
    } else {
        out.printf("  lists: single-code %s", x.listSingle);
        if (x.listCombination[0]) out.printf(", combination %s", x.listCombination);
        if (x.listEtiology[0]) out.printf(", etiology %s", x.listEtiology);
        out.put("\n");
        if (set->single->origin == kListFromPack)
            out.printf("  single-code list %s loaded from a tier-list pack: the payer's complete list (%d rows), "
                       "imported from %s on %s, SHA-256 %s\n",
                       set->single->name, set->single->rows, set->single->source, set->single->importedOn,
                       set->single->sha256);
        // The scope line has three cases: an end code "^" cut the list short; the rule version has
        // no end code, so only the first scopeEntries entries were compared, "^" included; or all
        // 25 entries were compared.
        if (x.endCodeEntry >= 0)
            out.printf("  entry %d (%s) starts with \"^\": the end code; it and every later entry are ignored\n",
                       x.endCodeEntry, iTems[comorbidity_item(x.endCodeEntry)].itemName);
        else if (!kRuleVersions[t.ruleVersion].endCode)
            out.printf("  entries 0-%d (%s-%s) compared as they stand, \"^\" included; later entries not read\n",
                       x.scopeEntries - 1, iTems[comorbidity_item(0)].itemName,
                       iTems[comorbidity_item(x.scopeEntries - 1)].itemName);
        else
            out.printf("  entries 0-%d compared (no end code)\n", kComorbidityEntries - 1);
        out.printf("  passes run: %s%s%s\n", x.ranSingle ? "single-code" : "", x.ranCombination ? ", combination" : "",
                   x.ranEtiology ? ", etiology" : "");
        if (x.excludedRowsSkipped)
            out.printf("  %d row%s held a patient code but %s RIC %s in %s exclusion list\n", x.excludedRowsSkipped,
                       x.excludedRowsSkipped == 1 ? "" : "s", x.excludedRowsSkipped == 1 ? "has" : "have", t.ric,
                       x.excludedRowsSkipped == 1 ? "its" : "their");
        // Excluded combination rows are kept as bits of two 64-bit words, where bit b of word w
        // stands for row 64w + b + 1. `rows &= rows - 1` clears the lowest set bit each round, and
        // __builtin_ctzll gives its index. For example, word 1 bit 3 is row 68.
        for (int word = 0; word < 2; ++word)
            for (std::uint64_t rows = x.excludedPairRows[word]; rows != 0; rows &= rows - 1)
                out.printf("  combination list %s row %d holds both its codes but is excluded for RIC %s\n",
                           x.listCombination, 64 * word + __builtin_ctzll(rows) + 1, t.ric);
        if (x.flaggedCount) {
            out.put("  etiology rows flagged (an excluded combination row holds both its codes):");
            for (int i = 0; i < x.flaggedCount; ++i) out.printf(" %d", x.flaggedEtiologyRows[i]);
            out.put("\n");
        }
        if (x.decidingPass) {
            // The deciding pass is 's' for single-code or 'c' for combination, and any other
            // nonzero mark is read as etiology.
            const char* passName = x.decidingPass == 's' ? "single-code" : x.decidingPass == 'c' ? "combination" : "etiology";
            const char* listName = x.decidingPass == 's' ? x.listSingle : x.decidingPass == 'c' ? x.listCombination : x.listEtiology;
            out.printf("  deciding row: %s list %s row %d, code \"%s\"", passName, listName, x.decidingRow,
                       x.decidingCode[0]);
            if (x.decidingCode[1][0]) out.printf(" with \"%s\"", x.decidingCode[1]);
            if (blank(x.decidingExclusion))
                out.printf(", no exclusion list (RIC %s not excluded)\n", t.ric);
            else
                out.printf(", exclusion list \"%s\" (RIC %s not excluded)\n", x.decidingExclusion, t.ric);
        } else {
            out.put("  no row gave a tier\n");
        }
        const CmdSingleList& single = *set->single;
        // When the bundled single-code list has fewer rows than the payer's, codes found on no
        // bundled row could sit on a missing row, which is always tier "D". Only when no such code
        // exists and the tier is "A" is that tier stated to stand.
        if (single.rows < single.rowsExpected) {
            out.printf("  note: the bundled single-code list %s of rule version %s is incomplete (%d of %d rows): "
                       "its missing rows are all tier \"D\"\n",
                       single.name, kRuleVersions[t.ruleVersion].version, single.rows, single.rowsExpected);
            if (x.unlistedCount) {
                out.printf("  tier may be \"D\": %s on no row of the bundled lists and may be on a missing row:",
                           x.unlistedCount == 1 ? "this code is" : "these codes are");
                for (int i = 0; i < x.unlistedCount; ++i)
                    out.printf("%s \"%s\" (%s)", i ? "," : "", x.unlistedCodes[i],
                               iTems[comorbidity_item(x.unlistedEntries[i])].itemName);
                out.put("\n");
            } else if (x.tier == 'A') {
                out.put("  tier \"A\" stands: every patient code in scope is on a bundled row, is known from the "
                        "version changes to be on no row, or is not a code of the list's code system\n");
            }
        }
    }
    // The tier letter is the first character of the CMG result.
    out.printf("  tier %c -> CMG result \"%s\"\n", cmgCode[0], cmgCode);
}

}  // namespace

// Groups the record once with a full trace, then writes the explanation into `buffer` section by
// section in stage order. It returns the length the full text needs, which can exceed `size` when
// the buffer cut it short.
std::size_t explain_record(const char* record, char* buffer, std::size_t size, const CmdTableSet* tables) {
    TextSink out(buffer, size);
    Trace t;
    // The sizes match the output widths with room for the NUL: five-character CMG, four-character
    // rule version and release, and three bytes for the RIC as Outputs requires.
    char cmg[6], motor[7], rule[5], release[5], ric[3];
    int rc, cog, age;
    unsigned flags;
    const int result =
        group_record(record, Outputs{cmg, &rc, motor, &cog, &age, rule, release, ric, &flags}, &t, tables);

    out.printf("Result %d: %s\n", result, result_meaning(result));
    out.printf("  CMG \"%s\", motor score \"%s\", cognitive score %d, age %d, rule version \"%s\", "
               "grouper release \"%s\"%s\n",
               cmg, motor, cog, age, rule, release, flags & kFlagTierMayBeD ? ", tier may be \"D\"" : "");
    if (flags & kFlagNoRuleVersion)
        out.put("  marked: no rule version: the discharge date lies in no rule-version window, so no comorbidity "
                "list applied and no payment rule covers the stay; correct the date before billing\n");
    if (flags & kFlagNoCmgRow)
        out.put("  marked: no CMG row: no decision-table row fits, so CMG number \"0000\" names no payment group "
                "and the stay cannot be paid as grouped\n");
    // A rule version of -1 means the discharge date falls in no window, so no version name is
    // printed.
    if (t.ruleVersion >= 0)
        out.printf("  discharge date value %ld: rule version %s\n", t.dischargeValue, rule);
    else
        out.printf("  discharge date value %ld: in no rule version window\n", t.dischargeValue);

    out.put("\nValidation, in check order\n");
    for (int i = 0; i < t.checkCount; ++i) explain_check(out, record, t, t.checks[i]);
    // A failed check ends grouping, so the stage sections that follow print only what the trace
    // shows was reached.
    if (t.failedCheck) out.put("  (later checks and stages do not run)\n");

    // Each stage the record reached, as the trace shows it.
    if (t.ageComputed) explain_age(out, record, t);
    if (t.impairmentPosition) explain_impairment(out, t);
    // The scheme is set only once scoring ran, so both the score and CMG sections depend on it.
    if (t.scheme) {
        explain_scores(out, t);
        explain_cmg(out, t);
    }
    if (t.tier.ran) explain_tier(out, record, t, cmg, tables);
    return out.length();
}

}  // namespace kestrava
