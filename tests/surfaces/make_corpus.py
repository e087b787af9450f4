#!/usr/bin/python3
"""Writes the corpus of awkward input files that every surface reads
(tests/surfaces/run_surfaces.py): the sample records with every kind of
line end, byte-order mark and encoding a user's file may have, blank, long
and NUL-holding lines, and XML documents in every encoding.

    make_corpus.py SOURCE_DIR OUT_DIR

Prints the files' names, one a line: NAME<TAB>KIND, KIND "records" for
files given as records files, "xml" for those also given as documents."""
import sys
from pathlib import Path

source, out = Path(sys.argv[1]), Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)
RECORDS = (source / "samples" / "records.txt").read_bytes().split(b"\n")[:-1]  # 13 records
XML = (source / "samples" / "xml" / "section_gg.xml").read_bytes().decode("utf-8")
BOM = b"\xef\xbb\xbf"
TEXT = "\n".join(r.decode("latin-1") for r in RECORDS) + "\n"
LONG = RECORDS[2] + b"9" * 8000  # past the 2784 positions of a record


def lf(lines, end=b"\n"):
    return end.join(lines) + end


corpus = {
    "lf.txt": lf(RECORDS),
    "crlf.txt": lf(RECORDS, b"\r\n"),
    "bom.txt": BOM + lf(RECORDS),
    "cr_only.txt": lf(RECORDS, b"\r"),
    # Old Macintosh text edited elsewhere: CR first, then LF and CR LF.
    "mixed_cr_first.txt": b"\r".join(RECORDS[:5]) + b"\r" + b"\n".join(RECORDS[5:9]) + b"\n" +
                          b"\r\n".join(RECORDS[9:]) + b"\r\n",
    # LF text with some CR LF lines and a CR alone inside a line.
    "mixed_lf_first.txt": lf(RECORDS[:4]) + lf(RECORDS[4:8], b"\r\n") + RECORDS[8][:300] + b"\r" +
                          RECORDS[8][300:] + b"\n" + lf(RECORDS[9:]),
    "utf16le_bom.txt": b"\xff\xfe" + TEXT.encode("utf-16-le"),
    "utf16be_bom.txt": b"\xfe\xff" + TEXT.encode("utf-16-be"),
    "utf16le_no_bom.txt": TEXT.encode("utf-16-le"),
    "utf16be_no_bom.txt": TEXT.encode("utf-16-be"),
    "utf32le_bom.txt": b"\xff\xfe\0\0" + TEXT.encode("utf-32-le"),
    "blank_lines.txt": lf([RECORDS[0], b"", RECORDS[1], b"   \t ", b"", RECORDS[2]]),
    "long_line.txt": lf([RECORDS[0], LONG, RECORDS[1]]),
    "nul_bytes.txt": lf([RECORDS[0][:100] + b"\0" + RECORDS[0][101:], b"\0" * 40, RECORDS[1]]),
    "no_final_newline.txt": b"\n".join(RECORDS),
    "latin1.txt": lf([RECORDS[0][:60] + b"\xe9\xe8" + RECORDS[0][62:], RECORDS[1]]),
    "not_xml.txt": b"This is not XML: a note about the March stays.\n",
    "stay.xml": XML.encode("utf-8"),
    "stay_bom.xml": BOM + XML.encode("utf-8"),
    "stay_crlf.xml": XML.replace("\n", "\r\n").encode("utf-8"),
    "stay_utf16le_bom.xml": b"\xff\xfe" + XML.encode("utf-16-le"),
    "stay_utf16be_no_bom.xml": XML.encode("utf-16-be"),
    "stay_utf32le_bom.xml": b"\xff\xfe\0\0" + XML.encode("utf-32-le"),
    "stay_doctype_subset.xml": XML.replace("<ASSESSMENT>", '<!DOCTYPE ASSESSMENT [<!ENTITY a "b">]>\n<ASSESSMENT>', 1)
                               .encode("utf-8"),
}
# Given to the XML calls too: the documents, and text that is none.
as_documents = {n for n in corpus if n.endswith(".xml")} | {"not_xml.txt"}
for name, data in corpus.items():
    (out / name).write_bytes(data)
    print(f"{name}\t{'xml' if name in as_documents else 'records'}")
