/* case_runner.c -- runs the shared grouping cases through the library's
   exported calls and prints one line per case on standard output.

   Built from this one source for Linux against libKestrava.so, and by MinGW
   for Windows, where it loads Kestrava.dll with LoadLibrary and finds the
   calls with GetProcAddress.  32-bit: _CMG_401@32, _CMG_401_XML@32 and
   _CMG_401_XML_FILE@32, called through standard-call pointers, checking
   after every call that the callee removed its 32 bytes of arguments (the
   stack pointer is back where it was) and kept the registers the convention
   preserves.  64-bit: the undecorated names of every call.  The outputs of
   the two platforms are compared byte for byte.

   usage: kestrava_case_runner [--all-calls [--tier-lists PACK]...] CASES_FILE WORK_DIR REPEAT [DLL]
     --all-calls  also runs every case through the kestrava_* call of its
               kind (kestrava_group, kestrava_group_xml,
               kestrava_group_xml_file) and its explanation, and through the
               _with call of its kind with a null tier set (which must give
               the same), and prints the library's version, tier lists,
               result meanings and not-grouped outputs at the end;
               not on 32-bit Windows, whose DLL exports the legacy calls only
     --tier-lists PACK  (with --all-calls) opens a tier set from the packs,
               once by path (kestrava_tier_set_open) and once from their
               bytes (kestrava_tier_set_open_memory), runs every case
               through the _with calls with it (the two sets must agree),
               and prints the set's lists and the refusals of a damaged
               pack, a missing one and two packs of one family
     WORK_DIR  where the XML file of an "xmlfile" case is written; it is
               passed to the library as WORK_DIR + separator + case name
     REPEAT    every case is called this many times in a row; each repeat
               must give the same outputs as the first
   The diagnostic line an XML call prints on a failed document goes to
   standard output too, so it is compared as well. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "case_table.h"

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#  define SEP "\\"
#else
#  define SEP "/"
#endif
#if !defined(_WIN32) || defined(_WIN64)
/* The declarations and the result structure; on Windows the calls are
   reached through GetProcAddress only. */
#  include "kestrava.h"
#endif

typedef int(
#ifdef _WIN32
    __stdcall
#endif
        *grouping_call)(char *, char *, int *, char *, int *, int *, char *, char *);

static long long calls;

#if defined(_WIN32) && defined(__i386__)
/* What checked_stdcall8 saw: ESP after the call minus ESP before the eight
   arguments were pushed (0 when the callee removed them), and the
   callee-saved registers after the call. */
typedef struct {
    int esp_delta;
    unsigned ebx, esi, edi;
} call_report;

int checked_stdcall8(grouping_call fn, void *const args[8], call_report *report);

/* cdecl (fn, args, report): pushes args[7]..args[0], loads marker values
   into EBX, ESI and EDI, calls fn, and records ESP and those registers
   after the call; then restores its own frame whatever the callee did. */
__asm__(
    ".text\n"
    ".globl _checked_stdcall8\n"
    "_checked_stdcall8:\n"
    "  pushl %ebp\n"
    "  movl  %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl  $4, %esp\n"
    "  movl  %esp, -16(%ebp)\n"    /* ESP before the arguments */
    "  movl  12(%ebp), %eax\n"
    "  pushl 28(%eax)\n"
    "  pushl 24(%eax)\n"
    "  pushl 20(%eax)\n"
    "  pushl 16(%eax)\n"
    "  pushl 12(%eax)\n"
    "  pushl 8(%eax)\n"
    "  pushl 4(%eax)\n"
    "  pushl 0(%eax)\n"
    "  movl  8(%ebp), %eax\n"
    "  movl  $0x0B0B0B0B, %ebx\n"
    "  movl  $0x05050505, %esi\n"
    "  movl  $0x0D0D0D0D, %edi\n"
    "  call  *%eax\n"               /* EAX: the function's result, kept */
    "  movl  16(%ebp), %ecx\n"
    "  movl  %esp, %edx\n"
    "  subl  -16(%ebp), %edx\n"
    "  movl  %edx, 0(%ecx)\n"
    "  movl  %ebx, 4(%ecx)\n"
    "  movl  %esi, 8(%ecx)\n"
    "  movl  %edi, 12(%ecx)\n"
    "  leal  -12(%ebp), %esp\n"
    "  popl  %edi\n"
    "  popl  %esi\n"
    "  popl  %ebx\n"
    "  popl  %ebp\n"
    "  ret\n");
#endif

/* One call with preset outputs.  On 32-bit Windows a "checked" call goes
   through checked_stdcall8; the others are plain C calls through the
   declared standard-call pointer, as a caller's program makes them. */
static int call(grouping_call fn, char *input, kc_outputs *o, int checked, const char *case_name) {
    kc_preset(o);
    calls++;
#if defined(_WIN32) && defined(__i386__)
    if (checked) {
        void *args[8] = {input,        o->cmgCode, &o->returnCode, o->motorScore,
                         &o->cogScore, &o->age,    o->ruleVersion, o->grouperRelease};
        call_report rep;
        o->result = checked_stdcall8(fn, args, &rep);
        if (rep.esp_delta != 0 || rep.ebx != 0x0B0B0B0Bu || rep.esi != 0x05050505u ||
            rep.edi != 0x0D0D0D0Du) {
            fprintf(stderr,
                    "case %s: calling convention broken: ESP moved by %d bytes, EBX %08x "
                    "ESI %08x EDI %08x after the call\n",
                    case_name, rep.esp_delta, rep.ebx, rep.esi, rep.edi);
            return -1;
        }
        return 0;
    }
#else
    (void)checked;
    (void)case_name;
#endif
    o->result = fn(input, o->cmgCode, &o->returnCode, o->motorScore, &o->cogScore, &o->age,
                   o->ruleVersion, o->grouperRelease);
    return 0;
}

#ifdef KESTRAVA_HAS_RESULT_API
/* The kestrava_* calls this program runs, each once: X(member, call).  Their
   types are the header's declarations; the DLL or the shared library
   provides them. */
#define KESTRAVA_CALLS_RUN(X)                                                              \
    X(group, kestrava_group) X(group_xml, kestrava_group_xml)                              \
    X(group_xml_file, kestrava_group_xml_file) X(explain, kestrava_explain)                \
    X(explain_xml, kestrava_explain_xml) X(not_grouped, kestrava_not_grouped)              \
    X(result_meaning, kestrava_result_meaning) X(version, kestrava_version)                \
    X(tier_lists, kestrava_tier_lists) X(tier_list_status, kestrava_tier_list_status)      \
    X(tier_set_open, kestrava_tier_set_open) X(tier_set_open_memory, kestrava_tier_set_open_memory) \
    X(tier_set_close, kestrava_tier_set_close) X(tier_set_lists, kestrava_tier_set_lists)  \
    X(group_with, kestrava_group_with) X(group_xml_with, kestrava_group_xml_with)          \
    X(group_xml_file_with, kestrava_group_xml_file_with) X(explain_with, kestrava_explain_with) \
    X(explain_xml_with, kestrava_explain_xml_with)
static struct {
#define MEMBER(member, call) __typeof__(call) *member;
    KESTRAVA_CALLS_RUN(MEMBER)
#undef MEMBER
} api;

/* The tier sets of --tier-lists: opened by path and from memory. */
static kestrava_tier_set *by_path, *by_memory;

/* Preset so that a field the call does not write shows: '#' everywhere. */
static int call_new(const kc_case *c, const char *input, size_t length, kestrava_result *out) {
    memset(out, '#', sizeof *out);
    calls++;
    switch (c->call) {
    case KC_RECORD: return api.group(input, length, out);
    case KC_XML_TEXT: return api.group_xml(input, length, out);
    default: return api.group_xml_file(input, out);
    }
}

/* The same through the _with call of the case's kind. */
static int call_with(const kestrava_tier_set *set, const kc_case *c, const char *input, size_t length,
                     kestrava_result *out) {
    memset(out, '#', sizeof *out);
    calls++;
    switch (c->call) {
    case KC_RECORD: return api.group_with(set, input, length, out);
    case KC_XML_TEXT: return api.group_xml_with(set, input, length, out);
    default: return api.group_xml_file_with(set, input, out);
    }
}

static size_t explain_with(const kestrava_tier_set *set, const kc_case *c, const char *input, size_t length,
                           char *text, size_t size) {
    return c->call == KC_RECORD ? api.explain_with(set, input, length, text, size)
                                : api.explain_xml_with(set, input, length, text, size);
}

static void print_result(const char *name, int returned, const kestrava_result *r) {
    size_t i;
    int reserved_zero = 1;
    for (i = 0; i < sizeof r->reserved; i++) reserved_zero &= r->reserved[i] == 0;
    /* Precision bounds each text by its field, so a missing NUL shows as a
       full field instead of a read past it. */
    printf("%s returned=%d result=%d returnCode=%d cmgCode=\"%.*s\" motorScore=\"%.*s\" "
           "cogScore=%d age=%d ruleVersion=\"%.*s\" grouperRelease=\"%.*s\" ric=\"%.*s\" "
           "flags=%u message=\"%.*s\" reserved=%s\n",
           name, returned, r->result, r->return_code, (int)sizeof r->cmg_code, r->cmg_code,
           (int)sizeof r->motor_score, r->motor_score, r->cog_score, r->age,
           (int)sizeof r->rule_version, r->rule_version, (int)sizeof r->grouper_release,
           r->grouper_release, (int)sizeof r->ric, r->ric, r->flags, (int)sizeof r->message,
           r->message, reserved_zero ? "zero" : "NOT-ZERO");
}

/* A case through its kestrava_* call, REPEAT times, then its explanation.
   A record is passed without its trailing blanks, so the positions past
   the length must read as blanks on both platforms. */
static int run_new(const kc_case *c, const char *input, int repeat) {
    static char text[1 << 16];
    kestrava_result first, again;
    size_t length = 0, n;
    char label[128];
    int returned, r;
    if (c->call == KC_RECORD) {
        length = KESTRAVA_RECORD_MIN;
        while (length > 0 && input[length - 1] == ' ') length--;
    } else if (c->call == KC_XML_TEXT) {
        length = strlen(input);
    }
    returned = call_new(c, input, length, &first);
    for (r = 1; r < repeat; r++) {
        if (call_new(c, input, length, &again) != returned || memcmp(&first, &again, sizeof first) != 0) {
            fprintf(stderr, "case %s: kestrava_* call %d differs from the first\n", c->name, r + 1);
            return -1;
        }
    }
    snprintf(label, sizeof label, "%s kestrava_*", c->name);
    print_result(label, returned, &first);
    /* A null set is the built-in lists: exactly the call without _with. */
    if (call_with(NULL, c, input, length, &again) != returned || memcmp(&first, &again, sizeof first) != 0) {
        fprintf(stderr, "case %s: the _with call with a null set differs from the call without\n", c->name);
        return -1;
    }
    if (by_path) {
        kestrava_result from_memory;
        returned = call_with(by_path, c, input, length, &first);
        if (call_with(by_memory, c, input, length, &from_memory) != returned ||
            memcmp(&first, &from_memory, sizeof first) != 0) {
            fprintf(stderr, "case %s: the sets opened by path and from memory differ\n", c->name);
            return -1;
        }
        snprintf(label, sizeof label, "%s kestrava_*_with", c->name);
        print_result(label, returned, &first);
    }
    if (c->call == KC_XML_FILE) return 0;  /* the explanation takes text */
    n = c->call == KC_RECORD ? api.explain(input, length, text, sizeof text)
                             : api.explain_xml(input, length, text, sizeof text);
    if (n >= sizeof text) {
        fprintf(stderr, "case %s: explanation of %lu bytes cut\n", c->name, (unsigned long)n);
        return -1;
    }
    printf("%s explain %lu bytes\n%s%s", c->name, (unsigned long)n, text,
           n > 0 && text[n - 1] == '\n' ? "" : "\n");
    if (by_path) {
        static char with[1 << 16];
        n = explain_with(by_path, c, input, length, with, sizeof with);
        if (n >= sizeof with) {
            fprintf(stderr, "case %s: explanation with the set of %lu bytes cut\n", c->name, (unsigned long)n);
            return -1;
        }
        if (strcmp(with, text) == 0) printf("%s explain with the set: the same\n", c->name);
        else printf("%s explain with the set %lu bytes\n%s%s", c->name, (unsigned long)n, with,
                    n > 0 && with[n - 1] == '\n' ? "" : "\n");
    }
    return 0;
}

static void print_lists(const char *label, const kestrava_tier_list_info *lists, int n) {
    int i;
    for (i = 0; i < n; i++) {
        const kestrava_tier_list_info *l = &lists[i];
        printf("%s \"%s\" \"%s\" rows=%d expected=%d complete=%d origin=%d source=\"%s\" sha256=\"%s\" "
               "imported=\"%s\"\n",
               label, l->rule_version, l->list_name, l->rows_bundled, l->rows_expected, l->complete, l->origin,
               l->source, l->sha256, l->imported_on);
    }
}

static void print_refusal(const char *label, int returned, const kestrava_tier_set *set,
                          const kestrava_pack_error *e, int with_file) {
    printf("%s: returned %d, set %s, file \"%s\" line %d: %s\n", label, returned, set ? "NOT NULL" : "null",
           with_file ? e->file : "(as named)", e->line, e->message);
}

/* A whole file into memory (a pack: at most a few hundred kilobytes). */
static char *read_whole(const char *path, size_t *length) {
    FILE *f = fopen(path, "rb");
    char *data = NULL;
    size_t size = 0, got;
    char chunk[65536];
    if (!f) return NULL;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        char *grown = (char *)realloc(data, size + got);
        if (!grown) break;
        data = grown;
        memcpy(data + size, chunk, got);
        size += got;
    }
    fclose(f);
    *length = size;
    return data;
}

/* Opens the set of the packs by path and from memory; prints its lists and
   the refusals of packs the library must not take.  0, or -1 when a set
   cannot be opened. */
static int open_sets(const char *const *packs, int count) {
    static char *texts[8];
    static size_t lengths[8];
    static const char *names[8], *twice_names[2] = {"first.pack", "second.pack"};
    const char *twice[2];
    size_t twice_lengths[2];
    kestrava_pack_error e;
    kestrava_tier_set *refused;
    kestrava_tier_list_info lists[32];
    const char *missing[1] = {"no-such.pack"};
    int i, n, returned;
    memset(&e, '#', sizeof e);
    if (api.tier_set_open(packs, count, &by_path, &e) != 0) {
        fprintf(stderr, "kestrava_tier_set_open: %s line %d: %s\n", e.file, e.line, e.message);
        return -1;
    }
    for (i = 0; i < count; i++) {
        texts[i] = read_whole(packs[i], &lengths[i]);
        names[i] = "pack";
        if (!texts[i]) {
            fprintf(stderr, "cannot read %s\n", packs[i]);
            return -1;
        }
    }
    memset(&e, '#', sizeof e);
    if (api.tier_set_open_memory((const char *const *)texts, lengths, names, count, &by_memory, &e) != 0) {
        fprintf(stderr, "kestrava_tier_set_open_memory: %s line %d: %s\n", e.file, e.line, e.message);
        return -1;
    }
    n = api.tier_set_lists(by_path, NULL, 0);
    printf("tier set lists %d\n", n);
    memset(lists, '#', sizeof lists);
    print_lists("tier set list", lists, api.tier_set_lists(by_path, lists, n < 32 ? n : 32));
    memset(lists, '#', sizeof lists);
    print_lists("tier set (memory) list", lists, api.tier_set_lists(by_memory, lists, n < 32 ? n : 32));
    memset(lists, '#', sizeof lists);
    print_lists("null tier set list", lists, api.tier_set_lists(NULL, lists, 32));
    /* Refusals: a flipped byte, a missing file, two packs of one family. */
    texts[0][lengths[0] / 2] ^= 0x01;
    refused = by_path;
    memset(&e, '#', sizeof e);
    returned = api.tier_set_open_memory((const char *const *)texts, lengths, names, 1, &refused, &e);
    print_refusal("damaged pack", returned, refused, &e, 1);
    texts[0][lengths[0] / 2] ^= 0x01;
    refused = by_path;
    memset(&e, '#', sizeof e);
    returned = api.tier_set_open(missing, 1, &refused, &e);
    print_refusal("missing pack", returned, refused, &e, 1);
    twice[0] = twice[1] = texts[0];
    twice_lengths[0] = twice_lengths[1] = lengths[0];
    refused = by_path;
    memset(&e, '#', sizeof e);
    returned = api.tier_set_open_memory(twice, twice_lengths, twice_names, 2, &refused, &e);
    print_refusal("two packs of one family", returned, refused, &e, 1);
    for (i = 0; i < count; i++) free(texts[i]);
    return 0;
}

/* What does not depend on a case: the version, the tier lists, the result
   meanings, the outputs of an assessment that is not grouped, and the
   calls' answers to null arguments. */
static void run_library_facts(void) {
    kestrava_tier_list_info lists[32];
    kestrava_result r;
    char small[8];
    int n, i, present, expected, codes[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 98, 99, 100};
    static const int not_grouped[] = {KESTRAVA_BAD_ARGUMENT, KESTRAVA_OK, KESTRAVA_XML_UNREADABLE};
    printf("version \"%s\"\n", api.version());
    n = api.tier_lists(NULL, 0);
    printf("tier lists %d\n", n);
    memset(lists, '#', sizeof lists);
    n = api.tier_lists(lists, n < 32 ? n : 32);
    for (i = 0; i < n; i++) {
        const kestrava_tier_list_info *l = &lists[i];
        int status = api.tier_list_status(l->rule_version, &present, &expected);
        printf("tier list \"%s\" \"%s\" bundled=%d expected=%d complete=%d status=%d/%d/%d "
               "source=\"%s\" sha256=\"%s\" imported=\"%s\"\n",
               l->rule_version, l->list_name, l->rows_bundled, l->rows_expected, l->complete,
               status, present, expected, l->source, l->sha256, l->imported_on);
    }
    printf("tier list status unknown=%d null=%d\n", api.tier_list_status("9.99", NULL, NULL),
           api.tier_list_status(NULL, NULL, NULL));
    for (i = 0; i < (int)(sizeof codes / sizeof codes[0]); i++)
        printf("meaning %d \"%s\"\n", codes[i], api.result_meaning(codes[i]));
    printf("group null out %d\n", api.group("x", 1, NULL));
    memset(&r, '#', sizeof r);
    print_result("group null record length 1", api.group(NULL, 1, &r), &r);
    memset(&r, '#', sizeof r);
    print_result("group null record length 0", api.group(NULL, 0, &r), &r);
    memset(&r, '#', sizeof r);
    print_result("group_xml null text", api.group_xml(NULL, 0, &r), &r);
    memset(&r, '#', sizeof r);
    print_result("group_xml_file null path", api.group_xml_file(NULL, &r), &r);
    for (i = 0; i < (int)(sizeof not_grouped / sizeof not_grouped[0]); i++) {
        char label[32];
        memset(&r, '#', sizeof r);
        api.not_grouped(not_grouped[i], &r);
        snprintf(label, sizeof label, "not grouped %d", not_grouped[i]);
        print_result(label, not_grouped[i], &r);
    }
    api.not_grouped(0, NULL);
    memset(small, '#', sizeof small);
    n = (int)api.explain(NULL, 0, small, sizeof small);
    printf("explain into 8 bytes: whole %d, kept \"%s\"\n", n, small);
}
#endif

static int write_file(const char *path, const char *text) {
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    fputs(text, f);
    return fclose(f);
}

int main(int argc, char **argv) {
    kc_table table;
    grouping_call entry[3];
    static char record[KC_RECORD_LEN], xml[KC_TEXT_SIZE + 8192], path[1024], err[512];
    int repeat, i, r, all_calls = 0, n_packs = 0;
    const char *packs[8];
    (void)all_calls;  /* read only where the kestrava_* calls exist */
    (void)packs;
    if (argc > 1 && strcmp(argv[1], "--all-calls") == 0) {
#ifndef KESTRAVA_HAS_RESULT_API
        fprintf(stderr, "--all-calls: this library exports the legacy calls only\n");
        return 2;
#else
        all_calls = 1;
        argv++;
        argc--;
        while (argc > 2 && strcmp(argv[1], "--tier-lists") == 0 && n_packs < 8) {
            packs[n_packs++] = argv[2];
            argv += 2;
            argc -= 2;
        }
#endif
    }
    if (argc < 4 || (repeat = atoi(argv[3])) < 1) {
        fprintf(stderr, "usage: %s [--all-calls [--tier-lists PACK]...] CASES_FILE WORK_DIR REPEAT [DLL]\n",
                argv[0]);
        return 2;
    }
#ifdef _WIN32
    /* Byte-for-byte comparison with Linux: no CR before each LF.  The DLL
       shares this process's C runtime, so its diagnostic lines too. */
    _setmode(_fileno(stdout), _O_BINARY);
    {
#  ifdef _WIN64
        static const char *const names[3] = {"CMG_401", "CMG_401_XML", "CMG_401_XML_FILE"};
#  else
        static const char *const names[3] = {"_CMG_401@32", "_CMG_401_XML@32",
                                             "_CMG_401_XML_FILE@32"};
#  endif
        const char *dll = argc > 4 ? argv[4] : "Kestrava.dll";
        HMODULE lib = LoadLibraryA(dll);
        if (!lib) {
            fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", dll, GetLastError());
            return 1;
        }
        for (i = 0; i < 3; i++) {
            FARPROC p = GetProcAddress(lib, names[i]);
            if (!p) {
                fprintf(stderr, "GetProcAddress(%s) failed: error %lu\n", names[i], GetLastError());
                return 1;
            }
            memcpy(&entry[i], &p, sizeof p);
        }
#  ifdef KESTRAVA_HAS_RESULT_API
        /* One GetProcAddress per call, by its undecorated name. */
#    define LOAD(member, call)                                                                \
        {                                                                                    \
            FARPROC p = GetProcAddress(lib, #call);                                          \
            if (!p) {                                                                        \
                fprintf(stderr, "GetProcAddress(%s) failed: error %lu\n", #call, GetLastError()); \
                return 1;                                                                    \
            }                                                                                \
            memcpy(&api.member, &p, sizeof p);                                               \
        }
        KESTRAVA_CALLS_RUN(LOAD)
#    undef LOAD
#  endif
    }
#else
    entry[0] = CMG_401;
    entry[1] = CMG_401_XML;
    entry[2] = CMG_401_XML_FILE;
#  define LINK(member, call) api.member = call;
    KESTRAVA_CALLS_RUN(LINK)
#  undef LINK
#endif
    if (kc_load(argv[1], &table, err, sizeof err) != 0) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
#ifdef KESTRAVA_HAS_RESULT_API
    if (n_packs > 0 && open_sets(packs, n_packs) != 0) return 1;
#endif
    for (i = 0; i < table.n_cases; i++) {
        const kc_case *c = &table.cases[i];
        char *input;
        kc_outputs first, again;
        char line[512];
        switch (c->call) {
        case KC_RECORD:
            if (kc_build_record(c, record) != 0) {
                fprintf(stderr, "case %s: unknown item\n", c->name);
                return 1;
            }
            input = record;
            break;
        case KC_XML_TEXT:
            kc_build_xml(c, xml, sizeof xml);
            input = xml;
            break;
        default:
            if (c->path[0]) {
                snprintf(path, sizeof path, "%s", c->path);
            } else {
                snprintf(path, sizeof path, "%s" SEP "%s.xml", argv[2], c->name);
                kc_build_xml(c, xml, sizeof xml);
                if (write_file(path, xml) != 0) {
                    fprintf(stderr, "case %s: cannot write %s\n", c->name, path);
                    return 1;
                }
                fprintf(stderr, "case %s: XML file %s\n", c->name, path);
            }
            input = path;
            break;
        }
        if (call(entry[c->call], input, &first, 1, c->name) != 0) return 1;
        /* Many calls in a row: all checked but the last, a plain C call. */
        for (r = 1; r < repeat; r++) {
            if (call(entry[c->call], input, &again, r != repeat - 1, c->name) != 0) return 1;
            if (memcmp(&first, &again, sizeof first) != 0) {
                char a[512], b[512];
                kc_format(&first, a, sizeof a);
                kc_format(&again, b, sizeof b);
                fprintf(stderr, "case %s: call %d gave %s, the first gave %s\n", c->name, r + 1, b, a);
                return 1;
            }
        }
        kc_format(&first, line, sizeof line);
        printf("%s %s\n", c->name, line);
#ifdef KESTRAVA_HAS_RESULT_API
        if (all_calls && run_new(c, input, repeat) != 0) return 1;
#endif
    }
#ifdef KESTRAVA_HAS_RESULT_API
    if (all_calls) run_library_facts();
    api.tier_set_close(by_path);
    api.tier_set_close(by_memory);
    api.tier_set_close(NULL);
#endif
    fflush(stdout);
    fprintf(stderr, "%d cases, %lld calls%s, every repeat identical\n", table.n_cases, calls,
#if defined(_WIN32) && defined(__i386__)
            ", stack pointer and EBX/ESI/EDI unchanged across every checked stdcall call"
#else
            ""
#endif
    );
    kc_free(&table);
    return 0;
}
