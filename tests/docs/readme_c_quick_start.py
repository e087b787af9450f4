#!/usr/bin/env python3
"""Runs the README's quick start for C and C++ as a reader pastes it, in a
copy of the source tree with a home folder of its own: the library-only
build with CMake's default generator, the install into $HOME/kestrava, the
example built through the installed CMake package and through pkg-config.
Each example program's rows must equal the tool's for the bundled sample.

The lines that install Debian packages are left out (the tests do not
change the machine); KESTRAVA_TINYXML_SOURCE_DIR names the build's TinyXML
tree, so the copy's configure fetches nothing.

usage: readme_c_quick_start.py SOURCE_DIR TOOL WORK_DIR"""
import contextlib
import os
import shutil
import subprocess
import sys

HEADING = "### C and C++"
SKIPPED = ("./scripts/install-deps.sh", "sudo ")


def quick_start_blocks(readme):
    """The indented code blocks of the section, each a list of commands
    (continuation lines joined)."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index(HEADING) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("#")), len(lines))
    blocks, current = [], None
    for line in lines[start:end] + [""]:
        if line.startswith("    "):
            current = current if current is not None else []
            current.append(line[4:])
        elif current is not None and line.strip():
            blocks.append(current)
            current = None
    if current:
        blocks.append(current)
    result = []
    for block in blocks:
        commands = []
        for line in block:
            if commands and commands[-1].endswith("\\"):
                commands[-1] = commands[-1][:-1] + line
            else:
                commands.append(line)
        result.append([c for c in commands if not c.startswith(SKIPPED)])
    return result


def copy_tree(source, target):
    def ignored(folder, names):
        top = os.path.samefile(folder, source)
        return {n for n in names if n in (".git", "node_modules", "__pycache__") or n.endswith(".egg-info")
                or (top and n.startswith("build"))
                or (os.path.basename(folder) == "python" and n in ("build", "dist"))}
    shutil.copytree(source, target, ignore=ignored, symlinks=True)


def main(source, tool, work):
    shutil.rmtree(work, ignore_errors=True)
    src, home = os.path.join(work, "src"), os.path.join(work, "home")
    copy_tree(source, src)
    os.makedirs(home)
    env = dict(os.environ, HOME=home)
    env.pop("CMAKE_GENERATOR", None)  # CMake's own default, as a reader gets it
    blocks = quick_start_blocks(os.path.join(source, "README.md"))
    if len(blocks) != 2:
        sys.exit(f"README.md: {HEADING} has {len(blocks)} command blocks, not the two this test runs")

    outputs = []
    log = open(os.path.join(work, "commands.log"), "w")
    for number, block in enumerate(blocks, 1):
        for k, command in enumerate(block):
            last = k == len(block) - 1
            print(f"$ {command}", flush=True)
            out = os.path.join(work, f"block{number}.out") if last else None
            with open(out, "w") if out else contextlib.nullcontext(log) as stdout:
                r = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=src, env=env,
                                   stdout=stdout, stderr=subprocess.STDOUT if not out else None)
            if r.returncode != 0:
                log.close()
                with open(os.path.join(work, "commands.log")) as f:
                    print(f.read()[-4000:])
                sys.exit(f"README.md, {HEADING}: {command!r} failed (exit status {r.returncode})")
            if out and os.path.getsize(out):
                outputs.append(out)
    log.close()
    # The second block builds ./group_file through pkg-config: run it too.
    pkg_config_program = os.path.join(work, "group_file.pkg-config.out")
    with open(pkg_config_program, "w") as f:
        subprocess.run(["./group_file", "samples/records.txt"], cwd=src, env=env, stdout=f, check=True)
    outputs.append(pkg_config_program)

    tool_csv = os.path.join(work, "tool.csv")
    with open(tool_csv, "w") as f:
        subprocess.run([tool, "group", "--no-progress", "samples/records.txt"], cwd=src, stdout=f,
                       stderr=subprocess.DEVNULL, check=True)
    compare = os.path.join(source, "tests", "examples", "compare_with_tool.py")
    return subprocess.run([sys.executable, compare, tool_csv] + outputs).returncode


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
