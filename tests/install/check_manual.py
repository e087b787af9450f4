"""A manual page written from a program's --help (cmake/make_manual.py) holds
that help whole: groff sets it without a warning, and every paragraph of the
help, as words, and every heading are in the page as groff sets it.  What
help2man drops or runs together would be missing.

usage: check_manual.py PAGE NAME -- COMMAND...
  PAGE the page (NAME.1), COMMAND the program whose --help it is made of."""
import re
import subprocess
import sys

HEADING = re.compile(r"^[A-Z][A-Z ]*[A-Z]$")


def words(text):
    return " ".join(text.split())


def main(page, name, command):
    run = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=10000n", "-ww", page],
                         capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        print(f"FAIL: groff on {page}: exit status {run.returncode}\n{run.stderr}")
        return 1
    # Example lines get a "$ " prompt in the page.
    shown = run.stdout.replace("$ ", "")
    page_text = words(shown)
    page_headings = {line.strip() for line in shown.splitlines() if HEADING.match(line)}

    help_text = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
    # argparse names the program as it was run; the page names the command.
    help_text = re.sub(r"^usage: \S+", name, help_text)
    missing = []
    paragraph = []
    for line in help_text.splitlines() + [""]:
        if line == "options:":  # argparse's heading
            line = "OPTIONS"
        if HEADING.match(line):
            if line not in page_headings:
                missing.append(f"the heading {line}")
            line = ""
        if line.strip():
            paragraph.append(line)
            continue
        if paragraph and words(" ".join(paragraph)) not in page_text:
            missing.append("the paragraph\n    " + "\n    ".join(paragraph))
        paragraph = []
    if missing:
        print(f"FAIL: {page} lacks, of {name} --help:\n  " + "\n  ".join(missing))
        return 1
    print(f"{page}: every heading and paragraph of {name} --help, set by groff without a warning")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[4:]))
