#!/usr/bin/env python3
"""Checks that a shared library's dynamic symbol table defines exactly the
expected symbols (besides the linker's own version markers): those named,
and with --declared-in HEADER every function the header declares.

usage: check_exports.py LIBRARY [--declared-in HEADER] [SYMBOL...]
       (mangled names allowed)"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
from gen_interface import declared_calls  # noqa: E402


def defined_symbols(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] != "A":  # absolute symbols are version nodes
            names.add(parts[2].split("@")[0])
    return names


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    lib, expected = args.pop(0), set()
    if args[0] == "--declared-in":
        if len(args) < 2:
            sys.exit(__doc__)
        with open(args[1], encoding="utf-8") as f:
            expected.update(declared_calls(args[1], f.read()))
        args = args[2:]
    expected.update(args)
    actual = defined_symbols(lib)
    missing, extra = expected - actual, actual - expected
    for s in sorted(missing):
        print(f"missing export: {s}")
    for s in sorted(extra):
        print(f"unexpected export: {s}")
    if missing or extra:
        sys.exit(1)
    print(f"{lib}: exports exactly {', '.join(sorted(expected))}")


if __name__ == "__main__":
    main()
