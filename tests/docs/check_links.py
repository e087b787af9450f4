#!/usr/bin/env python3
"""Checks the Markdown files of the repository for references that lead
nowhere: every relative link resolves to a file or folder of the tree and,
with "#anchor", to a heading of the Markdown file it names; and every path
of the tree quoted in the text or in a command (a token that starts with a
top-level folder, such as tools/import_tier_list.py) exists.

usage: check_links.py SOURCE_DIR

Prints one line per broken reference (file:line: what) and exits 1 when
there is any."""
import os
import re
import sys

# Folders that are built or installed, never part of the tree.
SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}
# Paths the manuals name as outputs of a build, not as files of the tree.
OUTPUT_PATHS = ("python/build/", "python/dist/")

LINK = re.compile(r"(?<!!)\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


def markdown_files(top):
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.endswith(".egg-info")
                         and not (rel == "." and d.startswith("build"))
                         and not (rel == "python" and d in ("build", "dist")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def slug(heading):
    """The anchor a heading gets on GitHub: lower case, punctuation dropped
    (letters, digits, blanks, "-" and "_" kept), blanks as "-"."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, seen, fenced = set(), {}, False
        with open(path, encoding="utf-8") as f:
            for line in f:
                if FENCE.match(line):
                    fenced = not fenced
                    continue
                m = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
                if m:
                    base = slug(m.group(1))
                    n = seen.get(base, 0)
                    seen[base] = n + 1
                    found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def main(top):
    top = os.path.abspath(top)
    top_dirs = sorted(d for d in os.listdir(top) if os.path.isdir(os.path.join(top, d))
                      and not d.startswith((".", "build")) and d not in SKIPPED_DIRS)
    tree_path = re.compile(r"(?<![\w./~$-])(?:\./)?((?:%s)/[\w./@+-]*)" % "|".join(map(re.escape, top_dirs)))
    problems = []
    checked = 0
    for md in markdown_files(top):
        here = os.path.dirname(md)
        name = os.path.relpath(md, top)
        fenced = False
        with open(md, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            where = f"{name}:{number}"
            if FENCE.match(line):
                fenced = not fenced
                continue
            # Links, in text only (a code span or block shows a link, it is none).
            if not fenced:
                for target in LINK.findall(CODE_SPAN.sub("", line)):
                    checked += 1
                    if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                        continue  # a URL: not checked here
                    path, _, anchor = target.partition("#")
                    full = os.path.normpath(os.path.join(here, path)) if path else md
                    if not (full == top or full.startswith(top + os.sep)):
                        problems.append(f"{where}: link {target} leaves the repository")
                    elif not os.path.exists(full):
                        problems.append(f"{where}: link {target}: no {os.path.relpath(full, top)}")
                    elif anchor and full.endswith(".md") and anchor not in anchors(full):
                        problems.append(f"{where}: link {target}: {os.path.relpath(full, top)} has no heading "
                                        f"whose anchor is #{anchor}")
            # Paths of the tree, wherever they are quoted.
            for m in tree_path.finditer(line):
                token = m.group(1).rstrip(".")
                following = line[m.end():m.end() + 1]
                if following in ("<", "{", "*") or token.startswith(OUTPUT_PATHS):
                    continue  # a pattern or a build's output
                checked += 1
                if not os.path.exists(os.path.join(top, token)):
                    problems.append(f"{where}: path {token} does not exist")
    for p in problems:
        print(p)
    print(f"check_links: {checked} references checked, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
