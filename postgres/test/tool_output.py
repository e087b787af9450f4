"""What the kestrava tool says about the test data, as COPY files (text
format) that the SQL tests load and compare with the extension's results.

    tool_output.py csv TOOL_CSV OUT
        one row per assessment: the input ("-" for records) and line, result,
        cmg_code, return_code, motor_score, cog_score, age, rule_version,
        grouper_release, ric, tier_may_be_d.  Columns the tool does not
        print are \\N (the SQL compares what is there).
    tool_output.py explain TOOL FILE FIRST LAST OUT
        lines FIRST..LAST of FILE: the line and the explanation the tool
        prints for it, without its heading line ("Record: FILE, line N").
        An explanation quotes items as read, so a multi-byte character can
        be cut in two: each byte that is not part of a valid UTF-8 character
        becomes "?", as the extension makes it for the database.
"""
import codecs
import csv
import subprocess
import sys

codecs.register_error("one_question_mark_per_byte", lambda e: ("?" * (e.end - e.start), e.end))

COLUMNS = [  # the tool's CSV header name, or None: always there
    ("result", "result"), ("cmgCode", "cmg_code"), ("returnCode", "return_code"),
    ("motorScore", "motor_score"), ("cogScore", "cog_score"), ("age", "age"),
    ("ruleVersion", "rule_version"), ("grouperRelease", "grouper_release"),
    ("ric", "ric"), ("tierMayBeD", "tier_may_be_d"),
]
REQUIRED = {"input", "line", "result", "cmgCode", "returnCode", "motorScore", "cogScore", "age",
            "ruleVersion", "grouperRelease"}


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def boolean(text):
    return {"1": "t", "true": "t", "yes": "t", "0": "f", "false": "f", "no": "f"}[text.strip().lower()]


def tool_csv(source, out):
    with open(source, newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = csv.DictReader(f)
        missing = REQUIRED - set(rows.fieldnames or [])
        if missing:
            sys.exit("tool_output: the tool's CSV lacks " + ", ".join(sorted(missing)))
        with open(out, "w", encoding="utf-8", errors="surrogateescape", newline="\n") as o:
            for row in rows:
                fields = [row["input"], row["line"]]
                for name, _ in COLUMNS:
                    value = row.get(name)
                    if value is None:
                        fields.append("\\N")
                    elif name == "tierMayBeD":
                        fields.append(boolean(value))
                    else:
                        fields.append(escape(value))
                o.write("\t".join(fields) + "\n")


def explanations(tool, path, first, last, out):
    with open(out, "w", encoding="utf-8", newline="\n") as o:
        for line in range(first, last + 1):
            text = subprocess.run([tool, "explain", "--line", str(line), path], check=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            heading, _, body = text.partition(b"\n")
            if not heading.startswith(b"Record: "):
                sys.exit("tool_output: unexpected explanation heading %r" % heading)
            o.write("%d\t%s\n" % (line, escape(body.replace(b"\0", b"?").decode("utf-8", "one_question_mark_per_byte"))))


def main():
    if sys.argv[1:2] == ["csv"] and len(sys.argv) == 4:
        tool_csv(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["explain"] and len(sys.argv) == 7:
        explanations(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
