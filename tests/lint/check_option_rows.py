"""The set-up options' rows of the options table in docs/board.md are the
ones the board program prints from its one table of options.

    check_option_rows.py VOSTREL_BOARD DOCS_PAGE

Exit 0 when every row `VOSTREL_BOARD --list-options` prints stands in the
page as it is, 1 naming the rows that do not, 2 when either cannot be read.
"""
import subprocess
import sys


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    program, page = argv[1], argv[2]
    try:
        listed = subprocess.run([program, "--list-options"], check=True, capture_output=True,
                                text=True, timeout=30).stdout
        with open(page, encoding="utf-8") as f:
            documented = set(f.read().splitlines())
    except (OSError, subprocess.SubprocessError) as e:
        print(f"check_option_rows: {e}", file=sys.stderr)
        return 2
    rows = [line for line in listed.splitlines() if line.startswith("| `--")]
    if not rows:
        print(f"check_option_rows: {program} --list-options printed no option rows", file=sys.stderr)
        return 2
    missing = [row for row in rows if row not in documented]
    for row in missing:
        print(f"{page}: lacks the row the program prints: {row}")
    if missing:
        print("(paste the output of vostrel-board --list-options into the table)")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
