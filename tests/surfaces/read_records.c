/* The C API as a surface of the input corpus test (run_surfaces.py): reads
   a file the way a C caller would, in small pieces through the library's
   reader, and prints what it got.

     read_records FILE          records (or, for XML content, one document
                                read from the bytes), as the tool reads a file
     read_records --xml FILE    the file as one document (kestrava_group_xml_file)

   Output, one item a line: "ROW line<TAB>result<TAB>cmg_code<TAB>motor_score
   <TAB>rule_version" for each result, then "MSG text" for each note of the
   reader, its refusal, or the reason a document was not read.  Exit status
   1 when the file holds no records or cannot be read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kestrava.h>

enum { kPiece = 1000, kBuffer = 2 * KESTRAVA_READ_HELD_MAX + kPiece, kViews = 7 };

static void print_result(long long line, const kestrava_result *r) {
    printf("ROW %lld\t%d\t%s\t%s\t%s\n", line, r->result, r->cmg_code, r->motor_score, r->rule_version);
    if (r->result == KESTRAVA_XML_UNREADABLE) printf("MSG %s\n", r->message);
}

/* The whole file, at most one byte more than a document may have. */
static size_t read_document(FILE *f, char *head, size_t have, char **out) {
    size_t cap = KESTRAVA_XML_MAX_BYTES + 1, n = have;
    char *doc = malloc(cap);
    if (!doc) return 0;
    memcpy(doc, head, have);
    n += fread(doc + n, 1, cap - n, f);
    *out = doc;
    return n;
}

static int read_records(FILE *f) {
    static char buffer[kBuffer];
    kestrava_reader reader;
    kestrava_record_view views[kViews];
    size_t have = 0;
    int end = 0, status = 0, detected = KESTRAVA_CONTENT_UNKNOWN;
    kestrava_reader_init(&reader);
    for (;;) {
        if (!end && have + kPiece <= sizeof buffer) {
            size_t n = fread(buffer + have, 1, kPiece, f);
            have += n;
            end = n < kPiece;
        }
        if (detected == KESTRAVA_CONTENT_UNKNOWN) {
            detected = kestrava_detect_content(buffer, have, end);
            if (detected == KESTRAVA_CONTENT_UNKNOWN) continue;
            if (detected == KESTRAVA_CONTENT_XML || detected == KESTRAVA_CONTENT_UTF16_XML ||
                detected == KESTRAVA_CONTENT_UTF32_XML) {
                char *doc = NULL;
                size_t n = read_document(f, buffer, have, &doc);
                kestrava_result r;
                kestrava_group_xml(doc, n, &r);
                print_result(1, &r);
                free(doc);
                return 0;
            }
        }
        size_t count = 0, consumed = 0;
        int got = kestrava_read_records(&reader, buffer, have, end, views, kViews, &count, &consumed);
        if (got == KESTRAVA_READ_REFUSED) {
            printf("MSG %s\n", reader.refusal);
            return 1;
        }
        for (size_t i = 0; i < count; ++i) {
            kestrava_result r;
            kestrava_group(views[i].data, views[i].length, &r);
            print_result(views[i].line, &r);
        }
        memmove(buffer, buffer + consumed, have - consumed);
        have -= consumed;
        if (end && count < kViews) break;
    }
    char notes[1024];
    size_t n = kestrava_reader_notes(&reader, notes, sizeof notes);
    for (char *line = notes; n > 0 && *line;) {
        char *nl = strchr(line, '\n');
        if (nl) *nl = '\0';
        printf("MSG %s\n", line);
        if (!nl) break;
        line = nl + 1;
    }
    return status;
}

int main(int argc, char **argv) {
    int xml = argc == 3 && strcmp(argv[1], "--xml") == 0;
    if (argc != 2 && !xml) {
        fprintf(stderr, "usage: read_records [--xml] FILE\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    if (xml) {
        kestrava_result r;
        kestrava_group_xml_file(path, &r);
        print_result(1, &r);
        return 0;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return 1;
    }
    int status = read_records(f);
    fclose(f);
    return status;
}
