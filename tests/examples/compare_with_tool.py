"""Holds the outputs of the examples to the kestrava tool's CSV of the same
records: each output is tab-separated under a header naming its columns,
one row per record; every column it has of line, result, cmg_code,
motor_score, rule_version and meaning must equal the tool's, row by row.

usage: compare_with_tool.py TOOL_CSV OUTPUT..."""
import csv
import sys

TOOL_COLUMNS = {"line": "line", "result": "result", "cmg_code": "cmgCode", "motor_score": "motorScore",
                "rule_version": "ruleVersion", "meaning": "meaning"}


def main(tool_csv, outputs):
    with open(tool_csv, newline="", encoding="utf-8") as f:
        tool = list(csv.DictReader(f))
    if not tool:
        sys.exit(f"{tool_csv}: no rows")
    failed = False
    for path in outputs:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        header, rows = lines[0].split("\t"), [line.split("\t") for line in lines[1:]]
        compared = [c for c in header if c in TOOL_COLUMNS]
        if "line" not in compared or "cmg_code" not in compared:
            sys.exit(f"{path}: header {header!r} lacks line or cmg_code")
        problems = []
        if len(rows) != len(tool):
            problems.append(f"{len(rows)} rows, the tool {len(tool)}")
        for row, expected in zip(rows, tool):
            got = dict(zip(header, row))
            for column in compared:
                if got.get(column) != expected[TOOL_COLUMNS[column]]:
                    problems.append(f"line {expected['line']}: {column} {got.get(column)!r}, "
                                    f"the tool {expected[TOOL_COLUMNS[column]]!r}")
        if problems:
            failed = True
            print(f"FAIL: {path} differs from the tool:\n  " + "\n  ".join(problems[:20]))
        else:
            print(f"{path}: {len(rows)} rows, {', '.join(compared)} as the tool's")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
