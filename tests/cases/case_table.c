/* case_table.c -- reader of the shared grouping cases; see case_table.h. */
#include "case_table.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The record layout, generated from tables/data/items.tsv for C programs
   (the Windows test program cannot see the library's internal item table). */
#include "kestrava_layout.h"

/* Every lookup below walks the generated layout table in order, so kc_item_position returns the
   first entry with a matching name. */
#define kc_items kestrava_layout_items
#define KC_N_ITEMS KESTRAVA_LAYOUT_ITEM_COUNT

int kc_item_count(void) { return KC_N_ITEMS; }

/* Returns NULL for an index outside 0..count-1; position and width are each written only when
   their pointer is non-null. */
const char *kc_item_name(int index, int *position, int *width) {
    if (index < 0 || index >= KC_N_ITEMS) return NULL;
    if (position) *position = kc_items[index].position;
    if (width) *width = kc_items[index].width;
    return kc_items[index].name;
}

/* Linear search by exact name. The result 0 means no such item, which works as a sentinel because
   positions are 1-based: kc_build_record writes at position - 1. */
int kc_item_position(const char *name) {
    int i;
    for (i = 0; i < KC_N_ITEMS; i++)
        if (strcmp(kc_items[i].name, name) == 0) return kc_items[i].position;
    return 0;
}

/* ---- reading the table ---- */

typedef struct {
    /* Reader state shared by every parse step: path and line prefix each message, and err/err_size
       is the caller's message buffer. */
    const char *path;
    int line;
    char *err;
    int err_size;
} kc_reader;

/* Writes "path:line: " and then the formatted message into err, and always returns -1 so callers
   can write return fail(...). If the prefix alone fills the buffer, the message part is left out. */
static int fail(kc_reader *r, const char *fmt, ...) {
    va_list ap;
    int n = snprintf(r->err, (size_t)r->err_size, "%s:%d: ", r->path, r->line);
    va_start(ap, fmt);
    if (n >= 0 && n < r->err_size) vsnprintf(r->err + n, (size_t)(r->err_size - n), fmt, ap);
    va_end(ap);
    return -1;
}

/* Splits "KEY=VALUE" at *p; VALUE is "quoted" (anything but a quote) or runs
   to the next blank.  Advances *p past it. */
static int next_pair(kc_reader *r, char **p, char *key, int key_size, char *value, int value_size) {
    char *s = *p, *eq, *end;
    int klen, vlen;
    while (*s == ' ' || *s == '\t') s++;
    /* Returns 0 at the end of the text, 1 after a pair and -1 (via fail) on a malformed one;
       callers loop while the result is 1. */
    if (*s == '\0') return 0;
    eq = strchr(s, '=');
    if (!eq) return fail(r, "expected KEY=VALUE at \"%s\"", s);
    klen = (int)(eq - s);
    /* An empty key (text starting with =) is refused, and so is one that would not fit with its
       NUL; for key[32] the limit is 31 characters. */
    if (klen <= 0 || klen >= key_size) return fail(r, "bad key at \"%s\"", s);
    memcpy(key, s, (size_t)klen);
    key[klen] = '\0';
    s = eq + 1;
    if (*s == '"') {
        end = strchr(s + 1, '"');
        if (!end) return fail(r, "unterminated quote after %s=", key);
        /* For "a b" the quotes are dropped: vlen counts only the 3 bytes between them, and *p
           moves past the closing quote. A quoted value can hold blanks but no quote. */
        vlen = (int)(end - s - 1);
        s++;
        *p = end + 1;
    } else {
        end = s;
        while (*end && *end != ' ' && *end != '\t') end++;
        vlen = (int)(end - s);
        *p = end;
    }
    /* The check leaves room for the NUL, so value_size 64 takes at most 63 bytes. */
    if (vlen >= value_size) return fail(r, "value of %s too long", key);
    memcpy(value, s, (size_t)vlen);
    value[vlen] = '\0';
    return 1;
}

/* Adds or replaces one item by name. A name already present keeps its slot and only gets the new
   value, so a case that copied its base's items overrides them in place; new names are appended in
   the order they appear. Both lengths are checked before anything is copied. */
static int set_item(kc_reader *r, kc_case *c, const char *name, const char *value) {
    int i;
    if (strlen(name) >= sizeof c->items[0].name) return fail(r, "item name %s too long", name);
    if (strlen(value) >= KC_VALUE_SIZE) return fail(r, "value of %s too long", name);
    for (i = 0; i < c->n_items; i++)
        if (strcmp(c->items[i].name, name) == 0) break;  /* a case's value replaces its base's */
    if (i == c->n_items) {
        if (c->n_items == KC_MAX_ITEMS) return fail(r, "too many items");
        c->n_items++;
        strcpy(c->items[i].name, name);
    }
    strcpy(c->items[i].value, value);
    return 0;
}

/* An item line: NAME=VALUE, NAME="VALUE", or xml=TEXT / path=TEXT (the rest
   of the line, as written). */
static int item_line(kc_reader *r, kc_case *c, char *s) {
    char *eq, *v, *end;
    while (*s == ' ' || *s == '\t') s++;
    /* The first = splits name from value, so a value may itself contain =; the name is cut in
       place by overwriting that =. */
    eq = strchr(s, '=');
    if (!eq) return fail(r, "expected NAME=VALUE");
    *eq = '\0';
    v = eq + 1;
    if (strcmp(s, "xml") == 0) {
        size_t have = strlen(c->xml);
        /* Successive xml= lines are joined with a newline. The 2 leaves room for that newline and
           the NUL, and has_xml makes kc_build_xml use this text verbatim. */
        if (have + strlen(v) + 2 > sizeof c->xml) return fail(r, "xml text too long");
        if (have) strcat(c->xml, "\n");
        strcat(c->xml, v);
        c->has_xml = 1;
        return 0;
    }
    if (strcmp(s, "path") == 0) {
        if (strlen(v) >= sizeof c->path) return fail(r, "path too long");
        strcpy(c->path, v);
        return 0;
    }
    if (*v == '"') {
        /* strrchr takes the last quote on the line, so a quoted value may contain quotes; anything
           after it is dropped. */
        end = strrchr(v + 1, '"');
        if (!end) return fail(r, "unterminated quote");
        *end = '\0';
        v++;
    } else {
        end = v + strlen(v);
        while (end > v && (end[-1] == ' ' || end[-1] == '\t')) *--end = '\0';
    }
    /* Only record cases are checked against the layout, since kc_build_record needs a position for
       each item; call= comes on the header line, so it is already known here. */
    if (c->call == KC_RECORD && kc_item_position(s) == 0)
        return fail(r, "no item %s in the record layout", s);
    return set_item(r, c, s, v);
}

/* Copies one text output, refusing a value that would not fit in the field with its NUL. */
static int text_field(kc_reader *r, const char *key, const char *value, char *field, size_t size) {
    if (strlen(value) >= size) return fail(r, "%s longer than its %d-byte buffer", key, (int)size);
    strcpy(field, value);
    return 0;
}

/* Each output sets its own bit in seen, so 255 means all eight were named; a repeated key takes
   the later value. Numbers go through atoi, so a non-numeric value reads as 0. */
static int expect_line(kc_reader *r, kc_outputs *o, char *s) {
    char key[32], value[64];
    int got, seen = 0;
    while ((got = next_pair(r, &s, key, sizeof key, value, sizeof value)) == 1) {
        int rc = 0;
        if (strcmp(key, "result") == 0) o->result = atoi(value), seen |= 1;
        else if (strcmp(key, "returnCode") == 0) o->returnCode = atoi(value), seen |= 2;
        else if (strcmp(key, "cogScore") == 0) o->cogScore = atoi(value), seen |= 4;
        else if (strcmp(key, "age") == 0) o->age = atoi(value), seen |= 8;
        else if (strcmp(key, "cmgCode") == 0) rc = text_field(r, key, value, o->cmgCode, sizeof o->cmgCode), seen |= 16;
        else if (strcmp(key, "motorScore") == 0) rc = text_field(r, key, value, o->motorScore, sizeof o->motorScore), seen |= 32;
        else if (strcmp(key, "ruleVersion") == 0) rc = text_field(r, key, value, o->ruleVersion, sizeof o->ruleVersion), seen |= 64;
        else if (strcmp(key, "grouperRelease") == 0) rc = text_field(r, key, value, o->grouperRelease, sizeof o->grouperRelease), seen |= 128;
        else return fail(r, "unknown output %s", key);
        if (rc) return rc;
    }
    if (got < 0) return got;
    if (seen != 255) return fail(r, "an expect line names all eight outputs");
    return 0;
}

/* Unindented lines are keywords (base NAME settings ... end, or case NAME settings ... expect
   OUTPUTS), and indented lines are items of the one open block. Bases live in a local array that
   is freed at the end, while cases go into table->cases. Any error empties the table, returns -1
   and leaves the message in err. */
int kc_load(const char *path, kc_table *table, char *err, int err_size) {
    kc_reader r = {path, 0, err, err_size};
    kc_case *bases = NULL, *cur = NULL;
    int n_bases = 0, cap = 0, in_base = 0, rc = 0;
    char line[KC_TEXT_SIZE + 64];
    FILE *f = fopen(path, "rb");
    table->n_cases = 0;
    table->cases = NULL;
    if (!f) return fail(&r, "cannot open");
    /* rc stops the loop at the first error. r.line counts every physical line, comments and blanks
       included, so messages and kc_case.line match the file. */
    while (rc == 0 && fgets(line, sizeof line, f)) {
        char *s = line, word[32], arg[64];
        size_t len = strlen(line);
        r.line++;
        while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        while (*s == ' ' || *s == '\t') s++;
        /* Blank lines, and lines whose first non-blank is #, are skipped whether indented or not. */
        if (*s == '\0' || *s == '#') continue;
        if (s != line) {  /* indented: an item of the open base or case */
            rc = cur ? item_line(&r, cur, s) : fail(&r, "item outside a base or case");
            continue;
        }
        word[0] = arg[0] = '\0';
        /* word and arg are cleared first, so a line holding only a keyword leaves arg empty, which
           the name check below catches. */
        sscanf(line, "%31s %63s", word, arg);
        if (strcmp(word, "base") == 0 || strcmp(word, "case") == 0) {
            if (cur) { rc = fail(&r, "previous base or case not closed"); break; }
            in_base = word[0] == 'b';
            if (in_base) {
                bases = (kc_case *)realloc(bases, sizeof *bases * (size_t)(n_bases + 1));
                cur = &bases[n_bases++];
            } else {
                if (table->n_cases == cap) {
                    /* Case storage doubles from 64 (64, 128, 256 ...). cur is taken only after the
                       realloc, because realloc may move the array. */
                    cap = cap ? cap * 2 : 64;
                    table->cases = (kc_case *)realloc(table->cases, sizeof *cur * (size_t)cap);
                }
                cur = &table->cases[table->n_cases++];
            }
            /* Every field starts at zero, so a block without from= starts with no items. */
            memset(cur, 0, sizeof *cur);
            cur->line = r.line;
            if (!arg[0] || strchr(arg, '=')) { rc = fail(&r, "%s needs a name", word); break; }
            strcpy(cur->name, arg);
            s = line + strlen(word);
            s = strstr(s, arg) + strlen(arg);
            for (;;) {
                char key[32], value[64];
                int got = next_pair(&r, &s, key, sizeof key, value, sizeof value);
                if (got <= 0) { rc = got; break; }
                if (strcmp(key, "from") == 0) {
                    int b;
                    /* The slot just added for a base is left out of this search, so from= names
                       only bases defined above, never the base itself. A match copies the items
                       array and its count, and later item lines override or append through
                       set_item. */
                    for (b = 0; b < n_bases - (in_base ? 1 : 0); b++)
                        if (strcmp(bases[b].name, value) == 0) break;
                    if (b == n_bases - (in_base ? 1 : 0)) { rc = fail(&r, "no base %s above", value); break; }
                    cur->n_items = bases[b].n_items;
                    memcpy(cur->items, bases[b].items, sizeof cur->items);
                } else if (strcmp(key, "call") == 0) {
                    if (strcmp(value, "record") == 0) cur->call = KC_RECORD;
                    else if (strcmp(value, "xml") == 0) cur->call = KC_XML_TEXT;
                    else if (strcmp(value, "xmlfile") == 0) cur->call = KC_XML_FILE;
                    else { rc = fail(&r, "call is record, xml or xmlfile"); break; }
                } else {
                    rc = fail(&r, "unknown setting %s", key);
                    break;
                }
            }
        } else if (strcmp(word, "end") == 0) {
            /* end is accepted only inside a base and expect only inside a case; each closes its
               block by clearing cur. */
            if (!cur || !in_base) rc = fail(&r, "end closes a base only");
            cur = NULL;
        } else if (strcmp(word, "expect") == 0) {
            if (!cur || in_base) { rc = fail(&r, "expect closes a case only"); break; }
            rc = expect_line(&r, &cur->expect, line + strlen(word));
            cur = NULL;
        } else {
            rc = fail(&r, "unknown keyword %s", word);
        }
    }
    /* An open block at end of file is an error; the line number is advanced so the message points
       just past the last line. */
    if (rc == 0 && cur) { r.line++; rc = fail(&r, "last base or case not closed"); }
    if (rc == 0 && table->n_cases == 0) rc = fail(&r, "no cases");
    fclose(f);
    free(bases);
    /* On failure the caller gets an empty table, never a half-filled one. */
    if (rc) kc_free(table);
    return rc;
}

void kc_free(kc_table *table) {
    free(table->cases);
    table->cases = NULL;
    table->n_cases = 0;
}

/* ---- building inputs ---- */

int kc_build_record(const kc_case *c, char record[KC_RECORD_LEN]) {
    int i;
    /* Every position starts blank, the second-last byte is '%' and the last is the NUL. Items are
       then copied in at position - 1; for example, an item at position 5 with value "AB" fills
       bytes 4 and 5. */
    memset(record, ' ', KC_RECORD_LEN - 2);
    record[KC_RECORD_LEN - 2] = '%';
    record[KC_RECORD_LEN - 1] = '\0';
    for (i = 0; i < c->n_items; i++) {
        int pos = kc_item_position(c->items[i].name);
        size_t len = strlen(c->items[i].value);
        /* An item missing from the layout makes the call return -1, leaving the record only partly
           built. */
        if (pos == 0) return -1;
        memcpy(record + pos - 1, c->items[i].value, len);
    }
    return 0;
}

/* Copies s until out holds out_size - 1 characters, dropping the rest without notice, and always
   terminates. used carries the length across calls, so pieces are joined without rescanning. */
static void append(char *out, int out_size, int *used, const char *s) {
    while (*s && *used < out_size - 1) out[(*used)++] = *s++;
    out[*used] = '\0';
}

void kc_build_xml(const kc_case *c, char *out, int out_size) {
    int used = 0, i;
    const char *v;
    out[0] = '\0';
    /* Text given through xml= lines is passed through as written. Otherwise a document is
       generated with one element per item, in item order. */
    if (c->has_xml) {
        append(out, out_size, &used, c->xml);
        return;
    }
    append(out, out_size, &used, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ASSESSMENT>\n");
    for (i = 0; i < c->n_items; i++) {
        append(out, out_size, &used, "  <");
        append(out, out_size, &used, c->items[i].name);
        append(out, out_size, &used, ">");
        for (v = c->items[i].value; *v; v++) {
            char one[2] = {*v, '\0'};
            /* Only &, < and > are escaped, which covers element text; every other byte is copied
               as a one-character string. */
            append(out, out_size, &used, *v == '&' ? "&amp;" : *v == '<' ? "&lt;" : *v == '>' ? "&gt;" : one);
        }
        append(out, out_size, &used, "</");
        append(out, out_size, &used, c->items[i].name);
        append(out, out_size, &used, ">\n");
    }
    append(out, out_size, &used, "</ASSESSMENT>\n");
}

/* ---- outputs ---- */

void kc_preset(kc_outputs *o) {
    memset(o, 0, sizeof *o); /* padding too: repeats are compared with memcmp */
    /* Numbers start at -1 and texts are filled with #, so a field the grouping call leaves
       unwritten shows in the formatted line as these markers rather than as a leftover value. */
    o->result = o->returnCode = o->cogScore = o->age = -1;
    memset(o->cmgCode, '#', sizeof o->cmgCode - 1);
    o->cmgCode[sizeof o->cmgCode - 1] = '\0';
    memset(o->motorScore, '#', sizeof o->motorScore - 1);
    o->motorScore[sizeof o->motorScore - 1] = '\0';
    memset(o->ruleVersion, '#', sizeof o->ruleVersion - 1);
    o->ruleVersion[sizeof o->ruleVersion - 1] = '\0';
    memset(o->grouperRelease, '#', sizeof o->grouperRelease - 1);
    o->grouperRelease[sizeof o->grouperRelease - 1] = '\0';
}

void kc_format(const kc_outputs *o, char *out, int out_size) {
    /* Precision bounds each text by its buffer, so a missing NUL shows as a
       full buffer instead of a read past it. */
    snprintf(out, (size_t)out_size,
             "result=%d returnCode=%d cmgCode=\"%.*s\" motorScore=\"%.*s\" cogScore=%d age=%d "
             "ruleVersion=\"%.*s\" grouperRelease=\"%.*s\"",
             o->result, o->returnCode, (int)sizeof o->cmgCode, o->cmgCode,
             (int)sizeof o->motorScore, o->motorScore, o->cogScore, o->age,
             (int)sizeof o->ruleVersion, o->ruleVersion, (int)sizeof o->grouperRelease,
             o->grouperRelease);
}
