#!/usr/bin/env python3
"""Writes a program's manual page with help2man from the program's own --help,
so that the help, written once with the program, is the manual too.

usage: make_manual.py OUT NAME VERSION -- COMMAND...

COMMAND --help is run and its text laid out the way help2man reads help
text; help2man then writes OUT (the page NAME(1), version VERSION).  Two
layouts of help are read:
  - a manual's (the kestrava tool): headings in capitals at the margin
    (NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXAMPLES and others), their text
    indented by four;
  - argparse's (the tier-list importer): "usage:", a description, and
    "options:".
The one-line description of the page's NAME is the help's own: the NAME
section, or argparse's description.  HELP2MAN names the help2man to run
(default: the one on PATH); SOURCE_DATE_EPOCH, when set, dates the page
(help2man reads it)."""
import os
import re
import shlex
import subprocess
import sys
import tempfile

HEADING = re.compile(r"^[A-Z][A-Z ]*[A-Z]$")
# A table row: a first word (a tag such as an exit status) and three or more
# blanks before its text.
TABLE_ROW = re.compile(r"^ *\S+ {3,}\S")


class LayoutError(Exception):
    pass


def dedent(line, n):
    return line[n:] if line[:n].strip() == "" else line.lstrip()


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []
    if block:
        yield block


def manual_layout(text):
    """(description, help2man text) of a help laid out as a manual."""
    sections = []
    for line in text.splitlines():
        if HEADING.match(line):
            sections.append((line, []))
        elif sections:
            sections[-1][1].append(line)
        elif line.strip():
            raise LayoutError(f"text before the first heading: {line!r}")
    names = dict(sections)
    for required in ("NAME", "SYNOPSIS"):
        if required not in names:
            raise LayoutError(f"no {required} section")
    name_line = " ".join(line.strip() for line in names["NAME"] if line.strip())
    if " - " not in name_line:
        raise LayoutError(f"the NAME section is not 'program - description': {name_line!r}")
    description = name_line.split(" - ", 1)[1]

    out = []
    synopsis = [line.strip() for line in names["SYNOPSIS"] if line.strip()]
    out.append("Usage: " + synopsis[0])
    out += ["  or: " + line for line in synopsis[1:]]
    out.append("")
    for heading, body in sections:
        if heading in ("NAME", "SYNOPSIS"):
            continue
        if heading == "OPTIONS":
            out.append("Options:")
            for line in body:
                if not line.strip():
                    continue
                # An option at four, its text at eight: help2man takes an
                # option with its text when the text stands at twenty or more.
                out.append("  " + line.strip() if dedent(line, 4) == line.strip() else " " * 24 + line.strip())
            out.append("")
            continue
        if heading == "EXAMPLES":
            out.append("Examples:")
            # Indented command lines behind "$ " are help2man's examples,
            # each on its own line in a fixed-width font.
            out += ["  $ " + line.strip() for line in body if line.strip()]
            out.append("")
            continue
        if heading != "DESCRIPTION":  # the section help2man starts in
            out.append(f"*{heading}*")
        for block in paragraphs(body):
            # A table's rows keep an indent, so that help2man sets each row's
            # first word as its tag; other text goes to the margin.
            cut = 2 if TABLE_ROW.match(block[0]) else 4
            previous = None
            for line in block:
                line = dedent(line, cut)
                # A line at the margin followed by an indented one would be
                # taken for a sub-section heading: a paragraph break instead.
                if previous is not None and not previous.startswith(" ") and line.startswith(" "):
                    out.append("")
                out.append(line)
                previous = line
            out.append("")
    return description, "\n".join(out) + "\n"


def argparse_layout(text, name):
    """(description, help2man text) of an argparse help."""
    lines = text.splitlines()
    usage = []
    while lines and (not usage or lines[0].startswith(" ")):
        usage.append(lines.pop(0).strip())
    program, _, arguments = usage[0][len("usage:"):].strip().partition(" ")
    if not program:
        raise LayoutError("no program in the usage line")
    blocks = list(paragraphs(lines))
    if not blocks or blocks[0][0].startswith(" ") or blocks[0][0].endswith(":"):
        raise LayoutError("no description after the usage lines")
    description = " ".join(line.strip() for line in blocks[0])
    description = description[0].lower() + description[1:].rstrip(".")
    out = ["Usage: " + " ".join([name, arguments] + usage[1:]).strip(), ""]
    for block in blocks:
        out += ["Options:" if line == "options:" else line for line in block]
        out.append("")
    return description, "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 6 or argv[4] != "--":
        if len(argv) == 4 and argv[1] == "--print":  # help2man runs this to read the laid-out help
            sys.stdout.write(open(argv[2], encoding="utf-8").read())
            return 0
        print(__doc__, file=sys.stderr)
        return 2
    out, name, version, command = argv[1], argv[2], argv[3], argv[5:]
    run = subprocess.run(command + ["--help"], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout.strip():
        print(f"make_manual: {shlex.join(command)} --help failed (exit status {run.returncode}):\n{run.stderr}",
              file=sys.stderr)
        return 1
    try:
        if run.stdout.startswith("usage:"):
            description, text = argparse_layout(run.stdout, name)
        else:
            description, text = manual_layout(run.stdout)
    except LayoutError as e:
        print(f"make_manual: {shlex.join(command)} --help: {e}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        laid_out = os.path.join(tmp, "help.txt")
        with open(laid_out, "w", encoding="utf-8") as f:
            f.write(text)
        printer = shlex.join([sys.executable, os.path.abspath(__file__), "--print", laid_out])
        help2man = subprocess.run([os.environ.get("HELP2MAN", "help2man"), "--no-info",
                                   f"--name={description}", f"--version-string={name} {version}",
                                   f"--output={out}", printer],
                                  capture_output=True, text=True)
    if help2man.returncode != 0:
        print(f"make_manual: help2man failed for {name}:\n{help2man.stderr}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
