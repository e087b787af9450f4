/* kestrava.h -- public interface of the Kestrava case-mix grouper library.

   Kestrava assigns the Case-Mix Group (CMG) of an inpatient rehabilitation
   stay from one IRF-PAI patient assessment, under the IRF payment rules in
   force on the discharge date (rule versions "2.40" to "4.01").

   Two families of calls group an assessment:

   - the kestrava_* calls (from version 1.0): length-checked, they fill one
     kestrava_result, print nothing and report every failure as a value;
   - the legacy calls CMG_401, CMG_401_XML and CMG_401_XML_FILE: eight
     caller-owned buffers, a record of at least 1615 readable bytes, and one
     diagnostic line on standard output when an XML document cannot be read.
     They keep that behaviour exactly.

   Both give the same results for the same assessment.

   The library is reentrant: every call keeps its working state on its own
   stack and the reference tables are constant, so any number of threads may
   call any entry at the same time on distinct buffers.  This includes the
   comorbidity tier stage: its etiology flags live in the call (the lists'
   flag columns keep their built "0" and are never written) and it splits
   exclusion lists without any shared position.  Nothing depends on the
   host process: the XML parser is a private copy whose settings no caller
   can reach.

   Buffers are owned by the caller.  The sizes below count the terminating
   NUL and are the minimum the caller must provide.

   Linux: libKestrava.so (SONAME libKestrava.so.<major>) exports exactly the
   calls declared here, with plain C names.  Windows, 64-bit: Kestrava.dll
   exports the same names.  Windows, 32-bit: Kestrava.dll exports only the
   three legacy calls, as _CMG_401@32, _CMG_401_XML@32 and
   _CMG_401_XML_FILE@32 (standard call); the kestrava_* calls are not
   declared there.
*/
#ifndef KESTRAVA_H
#define KESTRAVA_H

#include <stddef.h>

/* Library version.  The shared library's SONAME carries the major version,
   which changes only when a compiled caller would break. */
#define KESTRAVA_VERSION_MAJOR 1
#define KESTRAVA_VERSION_MINOR 1
#define KESTRAVA_VERSION_PATCH 0
#define KESTRAVA_VERSION "1.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The legacy calls use the standard-call convention on 32-bit Windows.
   64-bit Windows has a single calling convention and undecorated names. */
#if defined(_WIN32) && !defined(_WIN64) && !defined(KESTRAVA_CALL)
#  define KESTRAVA_CALL __stdcall
#elif !defined(KESTRAVA_CALL)
#  define KESTRAVA_CALL
#endif

/* The kestrava_* calls exist wherever the library exports them: everywhere
   but the 32-bit Windows DLL, whose export table is fixed. */
#if !defined(_WIN32) || defined(_WIN64)
#  define KESTRAVA_HAS_RESULT_API 1
#endif

/* Length of a fixed-width assessment record as the XML front ends build it:
   positions 1..2784 carry items, 2785 holds '%', 2786 holds NUL.  Grouping
   reads positions 1..1615 only, so a record given to CMG_401 must have at
   least KESTRAVA_RECORD_MIN readable bytes. */
#define KESTRAVA_RECORD_LEN 2786
#define KESTRAVA_RECORD_MIN 1615

/* Largest XML document, in bytes as given (before any decoding), the XML
   calls read; a larger one gives 99 ("Document larger than 1048576 bytes"). */
#define KESTRAVA_XML_MAX_BYTES 1048576

/* Output buffer sizes, NUL included. */
#define KESTRAVA_CMG_CODE_SIZE 6        /* tier letter + 4-digit CMG, "A0503" */
#define KESTRAVA_MOTOR_SCORE_SIZE 7     /* "36.6" (item-39), "52" (Section GG) */
#define KESTRAVA_RULE_VERSION_SIZE 5    /* "4.01", or four blanks */
#define KESTRAVA_GROUPER_RELEASE_SIZE 5 /* always "4.01" */

/* Result codes of the grouping calls, each with its meaning in the words
   kestrava_result_meaning() gives (the library's table of meanings is built
   from these lines).  1 to 9 name the check that failed; 99 comes from the
   XML calls only (the document could not be read), -1 from the kestrava_*
   calls only (a required pointer is null). */
#define KESTRAVA_OK 0                 /* grouped */
#define KESTRAVA_BAD_SYSTEM_CODE 1    /* assessment system code, blanks removed, is not IRF-PAI */
#define KESTRAVA_TRANSACTION_3 2      /* transaction type code is 3 */
#define KESTRAVA_EARLY_DISCHARGE 3    /* discharge date is before 20100701 */
#define KESTRAVA_PARTIAL_BIRTH_DATE 5 /* birth date has a blank and its year equals the admission year */
#define KESTRAVA_ADMIT_BEFORE_BIRTH 6 /* admission date is before the (completed) birth date */
#define KESTRAVA_AGE_OVER_140 7       /* age is above 140 */
#define KESTRAVA_BAD_IMPAIRMENT 9     /* impairment group is not in the impairment group table */
#define KESTRAVA_XML_UNREADABLE 99    /* XML document could not be read */
#define KESTRAVA_BAD_ARGUMENT (-1)    /* a required argument is null */

/* ------------------------------------------------------------------------
   Legacy calls
   ------------------------------------------------------------------------ */

/* CMG_401 -- group one fixed-width IRF-PAI record.

   irfRecord       in   at least 1615 readable bytes; only read
   cmgCode         out  6 bytes: tier letter ("A".."D") and CMG number,
                        e.g. "A0503"; five blanks when not grouped
   returnCode      out  result code, the same value the function returns
   motorScore      out  7 bytes: item-39 scheme (discharge before 20191001)
                        the weighted score with one decimal ("36.6");
                        Section GG scheme the plain sum ("52"); " 0.0" when
                        not grouped
   cogScore        out  cognitive score (item-39 scheme), else 0
   age             out  age in whole years on the admission date (0 on codes
                        1, 2, 3, 5, 6)
   ruleVersion     out  5 bytes: rule version of the discharge date ("4.01"),
                        four blanks when the date is in no window
   grouperRelease  out  5 bytes: always "4.01"

   Returns 0 when grouped, else 1, 2, 3, 5, 6, 7 or 9 (KESTRAVA_* above).
   The outputs are written on every path: rule version and release always,
   age from code 7 on, scores and CMG only when grouped.  Nothing is checked:
   a shorter record, smaller buffers or null pointers are outside the
   contract (kestrava_group checks them). */
int KESTRAVA_CALL CMG_401(char *irfRecord, char *cmgCode, int *returnCode,
                          char *motorScore, int *cogScore, int *age,
                          char *ruleVersion, char *grouperRelease);

/* CMG_401_XML -- group an assessment given as XML text.

   xmlText is a NUL-terminated document whose top-level ASSESSMENT element
   carries one child element per item, named as the record's items (R40,
   GG0130A1, ...); each item's text (white space condensed, at most 199
   characters) is placed at the item's position of a blank 2786-byte record,
   which is then grouped.  The seven result arguments are those of CMG_401.

   Returns 99 when the text is null, cannot be parsed, holds no top-level
   ASSESSMENT element, or exceeds a limit of the front end (larger than
   1 MiB, elements nested more than 256 deep, more than 1000 attributes on
   one element, a multi-byte character cut off by the end of the text).  One
   line "Error in <name>: <description>" is then printed on standard output
   and none of the result arguments is written.  The bytes reach the parser
   as given: UTF-16 text ends at its first NUL byte and is not read
   (kestrava_group_xml decodes it).  Otherwise returns what CMG_401 returned
   for the record built from the items. */
int KESTRAVA_CALL CMG_401_XML(char *xmlText, char *cmgCode, int *returnCode,
                              char *motorScore, int *cogScore, int *age,
                              char *ruleVersion, char *grouperRelease);

/* CMG_401_XML_FILE -- group an assessment held in an XML file.

   xmlPath names the file.  Returns 99 when it cannot be loaded: null path,
   missing, not a regular readable file, or a document CMG_401_XML would
   refuse.  One line "Could not load xml file <path>. Error=<description>.
   Exiting." is then printed on standard output (the process does not exit)
   and none of the result arguments is written.  Otherwise as CMG_401_XML. */
int KESTRAVA_CALL CMG_401_XML_FILE(char *xmlPath, char *cmgCode, int *returnCode,
                                   char *motorScore, int *cogScore, int *age,
                                   char *ruleVersion, char *grouperRelease);

#ifdef KESTRAVA_HAS_RESULT_API

/* ------------------------------------------------------------------------
   kestrava_* calls
   ------------------------------------------------------------------------ */

/* Flags of a result. */
/* Tier "A" here, but a comorbidity code of the stay is on no row of the
   bundled lists, whose single-code list of this rule version is incomplete:
   the payer's complete list may give it tier "D".  Never set when the list
   is complete: a complete list built in, or loaded from a tier-list pack
   (see kestrava_tier_lists, kestrava_tier_set_open and docs/tier-lists.md). */
#define KESTRAVA_TIER_MAY_BE_D 0x1u
/* Grouped (result 0), but the discharge date lies in no rule-version window
   (for example "20180931", not a calendar date): no comorbidity list
   applied, so the tier is "A" whatever the codes, and rule_version is four
   blanks.  No payment rule covers such a date: correct the date. */
#define KESTRAVA_NO_RULE_VERSION 0x2u
/* Grouped (result 0) with CMG number "0000": no row of the decision table
   fits the RIC, scores and age, so the CMG names no payment group. */
#define KESTRAVA_NO_CMG_ROW 0x4u

#define KESTRAVA_RIC_SIZE 3       /* "05", or "" */
#define KESTRAVA_MESSAGE_SIZE 256

/* The outcome of one grouping call.

   Every field is written by every call that gets a non-null result, so a
   result never carries anything from an earlier call.  The layout only
   grows at the end, into `reserved`, so the size of the structure never
   changes: a caller compiled against this header keeps working with later
   versions of the library, and a field added later reads as zero from an
   older one. */
typedef struct kestrava_result {
    int result;           /* what the call returned: 0, 1..9, 99, or -1 */
    /* The seven outputs of CMG_401, NUL-terminated, same sizes. */
    char cmg_code[KESTRAVA_CMG_CODE_SIZE];
    int return_code;      /* as CMG_401 leaves it; 99 and -1 too */
    char motor_score[KESTRAVA_MOTOR_SCORE_SIZE];
    int cog_score;
    int age;
    char rule_version[KESTRAVA_RULE_VERSION_SIZE];
    char grouper_release[KESTRAVA_GROUPER_RELEASE_SIZE];
    /* Rehabilitation impairment category "01".."21" of the impairment
       group when grouped (result 0); "" otherwise. */
    char ric[KESTRAVA_RIC_SIZE];
    unsigned int flags;   /* KESTRAVA_TIER_MAY_BE_D, KESTRAVA_NO_RULE_VERSION,
                             KESTRAVA_NO_CMG_ROW; 0 unless result is 0 */
    /* Why the call could not group: for 99 the reason, in the words the
       legacy XML calls print ("Error reading end tag.") or, where those
       mislead, plainer ones (kestrava_group_xml); for -1 which argument
       was null.  "" otherwise. */
    char message[KESTRAVA_MESSAGE_SIZE];
    unsigned char reserved[64];  /* zero */
} kestrava_result;

/* kestrava_group -- group a fixed-width record of any length.

   Reads only record[0..length-1]; positions past length count as blanks, so
   the outputs equal those of CMG_401 on the same bytes padded with blanks to
   the full record.  Bytes past position 1615 are never read.  A null record
   with length 0 is a blank record.

   The record is one line of a file as a caller may hand it over whole: a
   UTF-8 byte-order mark before it (EF BB BF, as Windows programs write
   ahead of line 1) is not part of it, nor is one line end after it (LF,
   CR LF or CR).  Position 1 is the byte after the mark.

   Returns the result code, also left in out->result: 0 grouped, 1..9 the
   check that failed (outputs as CMG_401 leaves them).  Returns -1 when out
   is null (nothing is written) or when record is null with a length above 0
   (out says so).  Allocates nothing. */
int kestrava_group(const char *record, size_t length, kestrava_result *out);

/* kestrava_group_xml -- group an assessment given as XML text, as
   CMG_401_XML does, without printing anything, and reading more kinds of
   text than it does.

   text[0..length-1] is the document.  Its encoding is told from its first
   bytes:
   - UTF-16, little- or big-endian, with a byte-order mark or without one
     ("<" and a zero byte first): decoded, and grouped as the same document
     in UTF-8.  It is not cut at its first NUL byte (every other byte of
     ASCII text is one); it ends at its first NUL character (two zero bytes
     of one character), as UTF-8 text ends at its first NUL byte.
   - UTF-32 (byte-order mark, or "<" and three zero bytes): not read, 99.
   - Anything else, UTF-8 with or without a byte-order mark included: read
     as CMG_401_XML reads it; it ends early at a NUL byte, as a C string
     would.
   A length above KESTRAVA_XML_MAX_BYTES is refused whatever the text
   holds: the limit counts the bytes as given, before any decoding.

   When the document cannot be read, returns 99 with the reason in
   out->message, and the other outputs hold what kestrava_not_grouped(99,
   out) writes.
   The reason is the description CMG_401_XML would print, except where that
   one misleads:
     "the input is not XML: it does not start with \"<\""
     "the document has a DOCTYPE with an internal subset (\"[...]\"), which
       is not supported: remove the DOCTYPE" (the parser reads no internal
       subset)
     "the document is UTF-32, which is not supported: convert it to UTF-8
       (iconv -f UTF-32 -t UTF-8)"
     "the UTF-16 document ends inside a character (an odd number of bytes)"
     "the UTF-16 document holds an unpaired surrogate at byte <offset>"
   A null text with length 0 is an empty document (99).  Returns -1 as
   kestrava_group. */
int kestrava_group_xml(const char *text, size_t length, kestrava_result *out);

/* kestrava_group_xml_file -- group an assessment held in an XML file, as
   CMG_401_XML_FILE does, without printing anything: the file's bytes are
   read as kestrava_group_xml reads a text, after CMG_401_XML_FILE's checks
   (a regular file of at most KESTRAVA_XML_MAX_BYTES bytes), with its line
   ends as the parser's file loading makes them (CR LF and a lone CR become
   LF).  99 and -1 as kestrava_group_xml; the message never repeats the
   path. */
int kestrava_group_xml_file(const char *path, kestrava_result *out);

/* kestrava_explain -- how the record's result comes about, as text for a
   person: each validation check in the order it ran, the age computation,
   the impairment group and its RIC, every scoring item as read and as used,
   the scores, the decision-table row, and the comorbidity passes with the
   row that decided the tier letter.  This is the text `kestrava explain`
   prints.  The record is read as kestrava_group reads it; a null record is a
   blank one.

   Writes at most size bytes into buffer, NUL-terminated when size > 0, and
   returns the length of the whole text (without its NUL): the rule of
   snprintf, so a return value >= size means the text was cut.  buffer may
   be null when size is 0. */
size_t kestrava_explain(const char *record, size_t length, char *buffer, size_t size);

/* kestrava_explain_xml -- kestrava_explain for the record the XML front end
   builds from a document (text as kestrava_group_xml reads it); for a
   document that cannot be read, the text says why, in the words of
   kestrava_group_xml's message. */
size_t kestrava_explain_xml(const char *text, size_t length, char *buffer, size_t size);

/* kestrava_not_grouped -- the outputs of an assessment that is not grouped,
   without grouping anything: out->result and out->return_code result,
   cmg_code five blanks, motor_score " 0.0", cog_score and age 0,
   rule_version four blanks, grouper_release the grouper release ("4.01"),
   ric "", flags 0, message "", reserved zero.  These are what every call
   that cannot read its assessment returns (99, -1), and the grouper release
   every call reports.  Nothing is written when out is null. */
void kestrava_not_grouped(int result, kestrava_result *out);

/* kestrava_result_meaning -- the result code in words ("grouped", "transaction
   type code is 3", ...); "unknown result code" for any other value.  The
   text is static. */
const char *kestrava_result_meaning(int result);

/* kestrava_version -- KESTRAVA_VERSION of the library actually loaded. */
const char *kestrava_version(void);

/* Where a rule version's single-code list comes from (kestrava_tier_list_info.origin). */
#define KESTRAVA_LIST_BUILT_IN 0  /* the lists bundled with the source */
#define KESTRAVA_LIST_IMPORTED 1  /* imported before the library was built (tools/import_tier_list.py) */
#define KESTRAVA_LIST_PACK 2      /* loaded at run time from a tier-list pack (kestrava_tier_set_open) */

/* Comorbidity tier lists, per rule version: as built into this library, or
   as a tier set (kestrava_tier_set_lists) holds them. */
typedef struct kestrava_tier_list_info {
    char rule_version[KESTRAVA_RULE_VERSION_SIZE]; /* "2.40" .. "4.01" */
    char list_name[8];      /* its single-code list: "240" .. "401s1" */
    int rows_bundled;       /* data rows the library groups with: built in, or loaded */
    int rows_expected;      /* data rows of the payer's published list */
    int complete;           /* 1 when rows_bundled == rows_expected */
    char source[256];       /* file the list was imported from (as the import or
                               the pack records it), "" if none */
    char sha256[65];        /* SHA-256 of that file, hex, "" if none */
    char imported_on[11];   /* date of the import, "YYYY-MM-DD", "" if none */
    int origin;             /* KESTRAVA_LIST_BUILT_IN, _IMPORTED or _PACK */
    unsigned char reserved[60];  /* zero */
} kestrava_tier_list_info;

/* kestrava_tier_lists -- fills lists[0..capacity-1] with the tier-list
   status of every rule version, in window order, and returns how many rule
   versions there are (10), so that a call with capacity 0 sizes the array. */
int kestrava_tier_lists(kestrava_tier_list_info *lists, int capacity);

/* kestrava_tier_list_status -- completeness of one rule version's
   comorbidity single-code list as built into this library.

   ruleVersion     in   "2.40" .. "4.01" (NUL-terminated)
   rowsPresent     out  data rows bundled
   rowsExpected    out  data rows of the payer's published list

   Returns 1 when the list is complete, 0 when rows are missing (a stay whose
   only comorbidities are on missing rows groups with tier "A" where the
   payer's list gives "D"), -1 for an unknown rule version or a null
   ruleVersion (outputs 0).  rowsPresent and rowsExpected may be null. */
int kestrava_tier_list_status(const char *ruleVersion, int *rowsPresent, int *rowsExpected);

/* ------------------------------------------------------------------------
   Tier-list packs: complete comorbidity lists loaded at run time
   ------------------------------------------------------------------------

   A tier-list pack (docs/tier-list-packs.md; made by
   tools/import_tier_list.py --pack) holds the payer's complete single-code
   lists of one code family, with where they came from.  A caller opens a
   set from the packs it names and passes the set to the _with calls; no
   pack is ever loaded unless named, and the calls without _with always
   group with the built-in lists.  The library keeps no state of its own:
   the set is the caller's. */

/* A set of comorbidity tier lists to group with: the lists built into the
   library, with the single-code lists of a code family replaced by those of
   a pack the caller names (at most one pack per family: ICD-9-CM, ICD-10-CM).
   Immutable once opened, safe to share between threads, closed by the caller. */
typedef struct kestrava_tier_set kestrava_tier_set;

/* Why a set could not be opened. */
typedef struct kestrava_pack_error {
    char file[256];      /* the pack at fault, as the caller named it; "" when none */
    int line;            /* its line at fault, 1-based; 0 when no one line is */
    char message[256];   /* the rule the pack breaks */
    unsigned char reserved[64];  /* zero */
} kestrava_pack_error;

/* Largest tier-list pack, in bytes, a set is opened from; a larger file is
   refused unread. */
#define KESTRAVA_PACK_MAX_BYTES 1048576

/* kestrava_tier_set_open -- opens the set from count packs
   (paths[0..count-1]).  Each pack is read once (at most
   KESTRAVA_PACK_MAX_BYTES) and checked
   in full: format version, checksum, every row against the payer's counts
   and the rows this library bundles.  Returns 0 and *set, or -1 with *set
   null and error filled (error may be null): a file that cannot be read, a
   damaged or inconsistent pack, two packs of one family, a null argument,
   a negative count, or memory exhausted.  count 0 gives the built-in lists.
   Prints nothing.  On Windows a path is opened as fopen opens it, in the
   process's ANSI code page (as kestrava_group_xml_file's); a program that
   holds its paths in UTF-8 or UTF-16 reads the packs itself and calls
   kestrava_tier_set_open_memory, as kestrava.exe does. */
int kestrava_tier_set_open(const char *const *paths, int count,
                           kestrava_tier_set **set, kestrava_pack_error *error);

/* kestrava_tier_set_open_memory -- the same from packs held in memory
   (texts[i] of lengths[i] bytes, names[i] for messages; names may be null,
   and so may names[i]: "pack N" then), for callers without files (a
   browser).  The texts may be freed once the call returns. */
int kestrava_tier_set_open_memory(const char *const *texts, const size_t *lengths,
                                  const char *const *names, int count,
                                  kestrava_tier_set **set, kestrava_pack_error *error);

/* kestrava_tier_set_close -- frees the set; null: nothing.  No call may be
   using it. */
void kestrava_tier_set_close(kestrava_tier_set *set);

/* kestrava_tier_set_lists -- as kestrava_tier_lists, for the lists of the
   set (null set: built-in): a list loaded from a pack has origin
   KESTRAVA_LIST_PACK, every row of the payer's list (complete 1), and the
   pack's source, sha256 and imported_on. */
int kestrava_tier_set_lists(const kestrava_tier_set *set,
                            kestrava_tier_list_info *lists, int capacity);

/* The grouping and explanation calls with a set (null set: the built-in
   lists, exactly the calls without _with).  Only the comorbidity tier can
   differ from the built-in lists' result, and KESTRAVA_TIER_MAY_BE_D is
   never set for a rule version whose list the set holds complete. */
int kestrava_group_with(const kestrava_tier_set *set, const char *record, size_t length, kestrava_result *out);
int kestrava_group_xml_with(const kestrava_tier_set *set, const char *text, size_t length, kestrava_result *out);
int kestrava_group_xml_file_with(const kestrava_tier_set *set, const char *path, kestrava_result *out);
size_t kestrava_explain_with(const kestrava_tier_set *set, const char *record, size_t length, char *buffer,
                             size_t size);
size_t kestrava_explain_xml_with(const kestrava_tier_set *set, const char *text, size_t length, char *buffer,
                                 size_t size);

/* ------------------------------------------------------------------------
   Reading inputs: the rules every surface shares
   ------------------------------------------------------------------------

   The tool, Python, PostgreSQL and any other caller read an input with
   these calls, so that the same bytes give the same records, line numbers,
   notes and refusals wherever they are read.  They do no I/O, print
   nothing and allocate nothing: the caller reads its bytes as it likes (a
   file descriptor, a Python file object, a stream's chunks) and hands them
   in as they arrive. */

/* Positions of a record line: a longer line is cut to them (the record's
   positions 1..2784; see KESTRAVA_RECORD_LEN). */
#define KESTRAVA_RECORD_WIDTH (KESTRAVA_RECORD_LEN - 2)

/* What an input holds, told from its first bytes by kestrava_detect_content. */
#define KESTRAVA_CONTENT_UNKNOWN 0    /* not yet: more bytes are needed */
#define KESTRAVA_CONTENT_RECORDS 1    /* fixed-width records, one per line */
#define KESTRAVA_CONTENT_XML 2        /* "<" first, after white space and a UTF-8 byte-order mark */
#define KESTRAVA_CONTENT_UTF16_XML 3  /* UTF-16 (byte-order mark, or "<" and a zero byte), "<" first */
#define KESTRAVA_CONTENT_UTF16_TEXT 4 /* UTF-16 (byte-order mark, or two ASCII characters each with a zero byte), anything else first */
#define KESTRAVA_CONTENT_UTF32_XML 5  /* UTF-32 (byte-order mark, or "<" and three zero bytes), "<" first */
#define KESTRAVA_CONTENT_UTF32_TEXT 6 /* UTF-32 with a byte-order mark, anything else first */

/* kestrava_detect_content -- what the input that starts with
   bytes[0..length-1] holds, one of KESTRAVA_CONTENT_*.

   White space (blank, tab, CR, LF) before the first other character is
   looked past, so the answer may need more bytes: KESTRAVA_CONTENT_UNKNOWN
   asks for them.  final 1 says that no more will come (the end of the
   input, or as much as the caller will look at): the answer is then never
   UNKNOWN, and an input of white space alone holds records (blank lines).
   Returns -1 when bytes is null and length is not 0. */
int kestrava_detect_content(const char *bytes, size_t length, int final);

/* One record of an input: a line, cut to KESTRAVA_RECORD_WIDTH positions. */
typedef struct kestrava_record_view {
    const char *data;   /* its first byte, inside the bytes the caller handed in */
    size_t length;      /* 0..KESTRAVA_RECORD_WIDTH; no line end, no byte-order mark */
    long long line;     /* line number in the input, from 1; blank lines count */
    unsigned int flags; /* KESTRAVA_LINE_BLANK, KESTRAVA_LINE_CUT */
} kestrava_record_view;

#define KESTRAVA_LINE_BLANK 0x1u /* empty, or blanks and tabs only: a blank record (result 1) */
#define KESTRAVA_LINE_CUT 0x2u   /* the line was longer than a record and is cut to it */

/* The reader's bytes kept back (see kestrava_read_records) never exceed
   this while the caller gives room for records. */
#define KESTRAVA_READ_HELD_MAX 4096

/* Results of kestrava_read_records. */
#define KESTRAVA_READ_OK 0      /* records (perhaps none) handed out */
#define KESTRAVA_READ_REFUSED 1 /* the input holds no records; reader->refusal says why */

/* The state of reading one input of records, and what reading reshaped.

   The caller owns it (on the stack, inside its own object, in WebAssembly
   memory) and starts it with kestrava_reader_init; a reader set to all
   zero bytes is a started one too.  The counts below are the reader's, the
   caller only reads them; the fields after them are the reader's own.  The
   size of the structure never changes (later fields come out of
   `reserved`). */
typedef struct kestrava_reader {
    long long lines;            /* lines handed out, blank ones included */
    long long blank_lines;      /* of them blank (KESTRAVA_LINE_BLANK) */
    long long first_blank_line; /* line number of the first, 0 when none */
    long long long_lines;       /* of them cut (KESTRAVA_LINE_CUT) */
    long long first_long_line;  /* line number of the first, 0 when none */
    int byte_order_mark;        /* 1: a UTF-8 byte-order mark before line 1 was skipped */
    int cr_line_ends;           /* 1: the lines end in CR alone (old Macintosh text) */
    /* Why the input holds no records (static text, in the words every
       surface gives: "UTF-16 text holds no fixed-width records; convert it
       first (iconv -f UTF-16 -t UTF-8)"), or null. */
    const char *refusal;
    /* The reader's own state. */
    int phase_;
    int skipping_;   /* inside a cut line: its rest is skipped */
    int cr_pending_; /* the last byte handed in ended a line with CR: an LF next belongs to it */
    unsigned char reserved[68]; /* zero */
} kestrava_reader;

/* kestrava_reader_init -- starts (or restarts) reader for a new input.
   Does nothing when reader is null. */
void kestrava_reader_init(kestrava_reader *reader);

/* kestrava_read_records -- the records of the input's next bytes.

   bytes[0..length-1] are the bytes the caller has not yet seen consumed:
   first those the previous call left unconsumed, then those that arrived
   since.  The call writes views of the complete lines among them into
   records[0..capacity-1], in order, sets *count to how many, and sets
   *consumed to how many leading bytes it is done with.  The caller keeps
   bytes[*consumed..length-1] and hands them in again, at the start of its
   next bytes.  The views point into bytes[0..*consumed-1]: no byte is
   copied, and a view stays valid as long as the caller keeps those bytes
   where they are (so it may group one batch while it reads the next into
   another buffer).

   final 1 says that no byte follows these: the last line, even without its
   line end, is then a record too, and everything is consumed once *count is
   below capacity.  While *count is below capacity, fewer than
   KESTRAVA_READ_HELD_MAX bytes stay unconsumed, whatever the length of a
   line, so a buffer larger than that always has room for new bytes; when
   *count reaches capacity, call again with the unconsumed bytes.

   The rules, the same for every caller:
   - a UTF-8 byte-order mark before line 1 is skipped (byte_order_mark);
   - lines end in LF, and a CR right before the LF is not part of the line;
     when the first line is longer than a record and holds a CR that no LF
     follows, the lines end in CR alone (old Macintosh text; cr_line_ends):
     then CR, LF and CR LF each end one line;
   - every line is a record, so records and lines stay one to one: a blank
     line (KESTRAVA_LINE_BLANK) is a blank record; a line longer than
     KESTRAVA_RECORD_WIDTH is cut to it (KESTRAVA_LINE_CUT) and its rest is
     skipped as it arrives, so memory stays bounded for any line;
   - UTF-16 and UTF-32 text (see kestrava_detect_content) holds no records:
     KESTRAVA_READ_REFUSED, with nothing consumed and reader->refusal set.

   Returns KESTRAVA_READ_OK, KESTRAVA_READ_REFUSED, or -1 when reader, count
   or consumed is null, bytes is null with length above 0, or records is
   null with capacity above 0 (*count and *consumed are then 0 where they
   can be written). */
int kestrava_read_records(kestrava_reader *reader, const char *bytes, size_t length, int final,
                          kestrava_record_view *records, size_t capacity, size_t *count, size_t *consumed);

/* kestrava_reader_notes -- what reading reshaped, as text for a person: one
   line, ending in LF, for each way it did ("3 blank lines (first: line 2)
   grouped as blank records, result 1"), none when it read the input as it
   was.  A caller puts the input's name and its own prefix in front of each
   line.  Written by the snprintf rule, as kestrava_explain writes: returns
   the length of the whole text; buffer may be null when size is 0. */
size_t kestrava_reader_notes(const kestrava_reader *reader, char *buffer, size_t size);

#endif /* KESTRAVA_HAS_RESULT_API */

#ifdef __cplusplus
}
#endif

#endif /* KESTRAVA_H */
