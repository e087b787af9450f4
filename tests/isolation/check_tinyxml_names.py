#!/usr/bin/env python3
"""Checks that a static archive with a private TinyXML can be linked into a
program together with the system's libtinyxml: every global symbol it defines
that names a TinyXML class carries the kestrava_ prefix, and no symbol it
defines strongly is defined by the system library.

usage: check_tinyxml_names.py ARCHIVE SYSTEM_LIBTINYXML"""
import re
import subprocess
import sys


def nm(args):
    return subprocess.run(["nm"] + args, check=True, capture_output=True, text=True).stdout


def defined(lines):
    """(type, name) of each defined global symbol."""
    out = []
    for line in lines.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] not in "UwvNn" and (parts[1].isupper() or parts[1] in "uvw"):
            out.append((parts[1], parts[2].split("@")[0]))
    return out


def demangle(names):
    text = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                          capture_output=True, text=True).stdout
    return text.splitlines()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    archive, system = sys.argv[1], sys.argv[2]
    ours = defined(nm(["--defined-only", "-g", archive]))
    theirs = {name for _, name in defined(nm(["-D", "--defined-only", system]))}
    names = sorted({name for _, name in ours})
    bare = [d for d in demangle(names) if re.search(r"(?<!kestrava_)TiXml", d)]
    # Weak definitions (template and inline code of the C++ library) may
    # meet: the linker keeps one of identical copies.
    clashes = sorted({name for kind, name in ours if kind not in "WVwv" and name in theirs})
    for d in bare:
        print(f"TinyXML name without the kestrava_ prefix: {d}")
    for name in clashes:
        print(f"also defined by {system}: {name}")
    if bare or clashes:
        sys.exit(1)
    tinyxml = sum(1 for d in demangle(names) if "kestrava_TiXml" in d)
    print(f"{archive}: {len(names)} global symbols, {tinyxml} of the private TinyXML, "
          f"all renamed; none also defined by {system}")


if __name__ == "__main__":
    main()
