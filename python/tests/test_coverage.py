"""Coverage and profile of a driven board, as the board program writes them."""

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
    assert "events: Ir Cycles\n" in text
    assert int(re.search(r"^summary: (\d+) \d+$", text, re.M).group(1)) > 0
    assert re.search(r"fn=\(\d+\) __udivmoddi4$", text, re.M)
    assert re.search(r"^calls=\d+ \d+$", text, re.M)


def test_coverage_needs_asking_for_and_never_overwrites_the_image(image, tmp_path):
    with pytest.raises(RuntimeError, match="without coverage"):
        Board(image()).write_coverage(tmp_path / "run.info")
    board = Board(image(), coverage=True)
    with pytest.raises(RuntimeError, match="is the image"):
        board.write_profile(image())
    with pytest.raises(RuntimeError, match="cannot create"):
        board.write_coverage(tmp_path / "no" / "such" / "dir.info")
