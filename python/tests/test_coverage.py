"""Coverage and profile of a driven board, as the board program writes them."""

import os
import re

import pytest

from vostrel_board import Board


def main_records(path):
    """The path of main.cpp and its DA and FNDA records in an lcov tracefile."""
    text = path.read_text()
    start = re.search(r"^SF:(.*/VostrelEx/main\.cpp)$", text, re.M)
    block = text[start.end():text.index("end_of_record", start.end())]
    lines = {int(n): int(c) for n, c in re.findall(r"^DA:(\d+),(\d+)$", block, re.M)}
    functions = {name: int(c) for c, name in re.findall(r"^FNDA:(\d+),(.+)$", block, re.M)}
    return start.group(1), lines, functions


def line_of(source, text):
    with open(source) as lines:
        return next(n for n, line in enumerate(lines, 1) if text in line)


def test_coverage_counts_the_passes_the_board_ran(image, tmp_path):
    board = Board(image(), adc0=0.3, coverage=True)
    board.run(0.5)
    passes = board.read().count(b"\n")
    assert passes >= 3
    board.write_coverage(tmp_path / "run.info")
    source, lines, functions = main_records(tmp_path / "run.info")
    assert functions["main"] == 1 and functions["_Z5delaym"] == 1
    assert lines[line_of(source, "while (length-- != 0)")] == 101  # delay(100)'s loop test
    # Each report line is one pass; the run may have stopped inside the next.
    assert lines[line_of(source, "iStatus = AdcRd(")] in (passes, passes + 1)


def test_the_profile_is_written_in_callgrinds_format(image, tmp_path):
    board = Board(image(), coverage=True)
    board.run(0.3)
    board.write_profile(tmp_path / "run.callgrind")
    text = (tmp_path / "run.callgrind").read_text()
    assert text.startswith("# callgrind format\n")
    assert "events: Ir Cycles Ex\n" in text
    issued, executed = map(int, re.search(r"^summary: (\d+) \d+ (\d+)$", text, re.M).groups())
    assert 0 < executed < issued  # some conditions failed
    assert re.search(r"fn=\(\d+\) __udivmoddi4$", text, re.M)
    assert re.search(r"^calls=\d+ \d+$", text, re.M)


def test_coverage_needs_asking_for_and_never_overwrites_the_image(image, tmp_path):
    with pytest.raises(RuntimeError, match="without coverage"):
        Board(image()).write_coverage(tmp_path / "run.info")
    board = Board(image(), coverage=True)
    with pytest.raises(RuntimeError, match="is also the image file"):
        board.write_profile(image())
    with pytest.raises(RuntimeError, match="cannot create"):
        board.write_coverage(tmp_path / "no" / "such" / "dir.info")


def test_no_output_goes_over_an_input_or_the_other_output(image, tmp_path):
    """The board program's own check: by identity, through links, and
    against the other output's file; a refused file keeps its bytes."""
    first, later = tmp_path / "first.csv", tmp_path / "later.csv"
    for csv in (first, later):
        csv.write_text("0,0.1\n1,0.9\n")
    (tmp_path / "link.csv").symlink_to(first)
    os.link(later, tmp_path / "hard.csv")
    board = Board(image(), adc0=f"csv:{first}", coverage=True)
    board.adc1 = f"csv:{later}"
    board.run(0.2)
    board.write_coverage(tmp_path / "run.info")
    cases = [
        (board.write_coverage, first, "is also the adc0 file"),
        (board.write_profile, tmp_path / "link.csv", "is also the adc0 file"),
        (board.write_coverage, tmp_path / "hard.csv", "is also the adc1 file"),
        (board.write_profile, tmp_path / "run.info", "is also the write_coverage file"),
    ]
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    for write, path, says in cases:
        with pytest.raises(RuntimeError, match=says):
            write(path)
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
    # The same output may write its own file again.
    board.run(0.2)
    board.write_coverage(tmp_path / "run.info")
    assert (tmp_path / "run.info").read_bytes() != before["run.info"]
