/* case_dump.c -- writes the shared grouping cases (tests/cases/grouping_cases.txt)
   as data for the PostgreSQL extension's tests: what each case groups, in
   files the kestrava tool reads, and in a COPY file that a table loads.

   usage: pg_case_dump CASES_FILE OUT_DIR
     OUT_DIR/case_records.txt  the record of every "record" case, one per line
                               (positions 1..2784)
     OUT_DIR/xml/NAME.xml      the document of every XML case
     OUT_DIR/cases.copy        one row per case (COPY text format): name,
                               call ("record" or "xml"), where the tool reads
                               it (line number or file name), the record or
                               document, and the eight expected outputs
   A case that names its own path (a file call on a missing file) is left
   out: there is no document to give the SQL function. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "case_table.h"

/* Positions 1..2784 of a record: the items, without the '%' and NUL. */
#define ITEM_POSITIONS (KC_RECORD_LEN - 2)

static void copy_field(FILE *f, const char *s, size_t n) {
    size_t i;
    for (i = 0; i < n; i++) {
        switch (s[i]) {
        case '\\': fputs("\\\\", f); break;
        case '\t': fputs("\\t", f); break;
        case '\n': fputs("\\n", f); break;
        case '\r': fputs("\\r", f); break;
        default: fputc(s[i], f);
        }
    }
}

static FILE *open_out(const char *dir, const char *name) {
    char path[4096];
    FILE *f;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "pg_case_dump: cannot write %s: %s\n", path, strerror(errno));
        exit(1);
    }
    return f;
}

int main(int argc, char **argv) {
    kc_table table;
    char err[512], record[KC_RECORD_LEN], xml_name[128];
    static char document[KC_TEXT_SIZE * 2];
    FILE *records, *cases;
    int i, line = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: pg_case_dump CASES_FILE OUT_DIR\n");
        return 2;
    }
    if (kc_load(argv[1], &table, err, sizeof err) != 0) {
        fprintf(stderr, "pg_case_dump: %s\n", err);
        return 1;
    }
    snprintf(document, sizeof document, "%s/xml", argv[2]);
    if (mkdir(document, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "pg_case_dump: cannot create %s: %s\n", document, strerror(errno));
        return 1;
    }
    records = open_out(argv[2], "case_records.txt");
    cases = open_out(argv[2], "cases.copy");
    for (i = 0; i < table.n_cases; i++) {
        const kc_case *c = &table.cases[i];
        const kc_outputs *e = &c->expect;
        char source[160];
        const char *text;
        size_t length;

        if (c->call == KC_XML_FILE && c->path[0]) continue;
        if (c->call == KC_RECORD) {
            if (kc_build_record(c, record) != 0) {
                fprintf(stderr, "pg_case_dump: case %s (line %d): unknown item\n", c->name, c->line);
                return 1;
            }
            fwrite(record, 1, ITEM_POSITIONS, records);
            fputc('\n', records);
            snprintf(source, sizeof source, "%d", ++line);
            text = record;
            length = ITEM_POSITIONS;
        } else {
            FILE *x;
            kc_build_xml(c, document, sizeof document);
            snprintf(xml_name, sizeof xml_name, "xml/%s.xml", c->name);
            x = open_out(argv[2], xml_name);
            fputs(document, x);
            fclose(x);
            snprintf(source, sizeof source, "%s", xml_name);
            text = document;
            length = strlen(document);
        }
        fprintf(cases, "%s\t%s\t%s\t", c->name, c->call == KC_RECORD ? "record" : "xml", source);
        copy_field(cases, text, length);
        fprintf(cases, "\t%d\t%d\t", e->result, e->returnCode);
        copy_field(cases, e->cmgCode, strlen(e->cmgCode));
        fputc('\t', cases);
        copy_field(cases, e->motorScore, strlen(e->motorScore));
        fprintf(cases, "\t%d\t%d\t", e->cogScore, e->age);
        copy_field(cases, e->ruleVersion, strlen(e->ruleVersion));
        fputc('\t', cases);
        copy_field(cases, e->grouperRelease, strlen(e->grouperRelease));
        fputc('\n', cases);
    }
    if (fclose(records) != 0 || fclose(cases) != 0) {
        fprintf(stderr, "pg_case_dump: cannot write into %s\n", argv[2]);
        return 1;
    }
    kc_free(&table);
    return 0;
}
