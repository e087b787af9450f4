/* native_results -- what the native library answers, for the WebAssembly
   build's tests to compare with, one line per assessment, tab-separated:

     name  kind  input(hex)  expected  result cmg_code return_code motor_score
     cog_score age rule_version grouper_release ric flags message(hex)
     explanation(hex)

   native_results cases FILE   every case of the shared grouping table that
                               has a document or a record to hand over (a
                               case naming a file path has neither); expected
                               is the table's "expect" line
   native_results records      every line of standard input (split at LF
                               only), "-" for expected; explained when
                               its number is a multiple of EXPLAIN_EVERY
                               (argument 2, default 1), else "-"
   native_results lists        the lists of the set, one rule version a
                               line: rule_version list_name rows_bundled
                               rows_expected complete origin source sha256
                               imported_on

   --pack FILE, anywhere and repeated, groups with the tier set opened from
   those packs (kestrava_tier_set_open).  A set that cannot be opened prints
   one line, refused FILE LINE MESSAGE(hex), and exits 3. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "case_table.h"
#include "kestrava.h"

static const kestrava_tier_set *set;  /* null: the built-in lists */

static void hex(const char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)p[i];
        putchar(digits[c >> 4]);
        putchar(digits[c & 15]);
    }
    if (n == 0) putchar('-');
}

static char *explanation(const char *input, size_t n, int xml, size_t *length) {
    size_t size = 16384;
    char *text = malloc(size);
    *length = xml ? kestrava_explain_xml_with(set, input, n, text, size)
                  : kestrava_explain_with(set, input, n, text, size);
    if (*length >= size) {
        size = *length + 1;
        text = realloc(text, size);
        *length = xml ? kestrava_explain_xml_with(set, input, n, text, size)
                      : kestrava_explain_with(set, input, n, text, size);
    }
    return text;
}

static void answer(const char *name, const char *input, size_t n, int xml, const char *expected, int explain) {
    kestrava_result r;
    if (xml) kestrava_group_xml_with(set, input, n, &r);
    else kestrava_group_with(set, input, n, &r);
    printf("%s\t%s\t", name, xml ? "xml" : "record");
    hex(input, n);
    printf("\t%s\t%d\t%s\t%d\t%s\t%d\t%d\t%s\t%s\t%s\t%u\t", expected, r.result, r.cmg_code, r.return_code,
           r.motor_score, r.cog_score, r.age, r.rule_version, r.grouper_release, r.ric, r.flags);
    hex(r.message, strlen(r.message));
    putchar('\t');
    if (explain) {
        size_t length;
        char *text = explanation(input, n, xml, &length);
        hex(text, length);
        free(text);
    } else {
        putchar('-');
    }
    putchar('\n');
}

static int cases(const char *path) {
    kc_table table;
    char err[512];
    if (kc_load(path, &table, err, sizeof err) != 0) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    for (int i = 0; i < table.n_cases; ++i) {
        const kc_case *c = &table.cases[i];
        char expected[256];
        kc_format(&c->expect, expected, sizeof expected);
        if (c->call == KC_RECORD) {
            char record[KC_RECORD_LEN];
            if (kc_build_record(c, record) != 0) {
                fprintf(stderr, "case %s: unknown item\n", c->name);
                return 1;
            }
            answer(c->name, record, strlen(record), 0, expected, 1);
        } else if (!c->path[0]) {
            static char document[1 << 16];
            kc_build_xml(c, document, sizeof document);
            answer(c->name, document, strlen(document), 1, expected, 1);
        }
    }
    kc_free(&table);
    return 0;
}

static int records(int explainEvery) {
    size_t size = 0, used = 0;
    char *data = NULL;
    for (;;) {
        if (used == size) data = realloc(data, size = size ? size * 2 : 1 << 20);
        const size_t n = fread(data + used, 1, size - used, stdin);
        if (n == 0) break;
        used += n;
    }
    long line = 0;
    for (size_t from = 0; from < used;) {
        const char *nl = memchr(data + from, '\n', used - from);
        const size_t end = nl ? (size_t)(nl - data) : used;
        char name[32];
        snprintf(name, sizeof name, "%ld", ++line);
        answer(name, data + from, end - from, 0, "-", line % explainEvery == 0);
        from = end + 1;
    }
    free(data);
    return 0;
}

static int lists(void) {
    kestrava_tier_list_info info[32];
    const int n = kestrava_tier_set_lists(set, info, 32);
    for (int i = 0; i < n && i < 32; ++i)
        printf("%s\t%s\t%d\t%d\t%d\t%d\t%s\t%s\t%s\n", info[i].rule_version, info[i].list_name, info[i].rows_bundled,
               info[i].rows_expected, info[i].complete, info[i].origin, info[i].source, info[i].sha256,
               info[i].imported_on);
    return 0;
}

int main(int argc, char **argv) {
    const char *packs[8], *args[3];
    int nPacks = 0, nArgs = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--pack") == 0 && i + 1 < argc && nPacks < 8) packs[nPacks++] = argv[++i];
        else if (nArgs < 3) args[nArgs++] = argv[i];
        else nArgs = 4;
    }
    if (nPacks > 0) {
        kestrava_tier_set *opened;
        kestrava_pack_error error;
        if (kestrava_tier_set_open(packs, nPacks, &opened, &error) != 0) {
            printf("refused\t%s\t%d\t", error.file, error.line);
            hex(error.message, strlen(error.message));
            putchar('\n');
            return 3;
        }
        set = opened;
    }
    if (nArgs == 2 && strcmp(args[0], "cases") == 0) return cases(args[1]);
    if ((nArgs == 1 || nArgs == 2) && strcmp(args[0], "records") == 0) return records(nArgs == 2 ? atoi(args[1]) : 1);
    if (nArgs == 1 && strcmp(args[0], "lists") == 0) return lists();
    fprintf(stderr, "usage: native_results [--pack FILE]... cases FILE | records [EXPLAIN_EVERY] | lists\n");
    return 2;
}
