"""The plugin's merge of lcov tracefiles."""

import pytest

from vostrel_board import _lcov

FIRST = """\
TN:
SF:/src/a.cpp
FN:3,f
FNDA:1,f
FNF:1
FNH:1
BRDA:4,0,0,1
BRDA:4,0,1,-
BRF:2
BRH:1
DA:3,1
DA:4,1
DA:9,0
LF:3
LH:2
end_of_record
"""

SECOND = """\
SF:/src/b.cpp
DA:1,5
end_of_record
SF:/src/a.cpp
FN:3,f
FN:8,g
FNDA:2,f
FNDA:1,g
BRDA:4,0,0,-
BRDA:4,0,1,-
DA:3,2
DA:9,4
end_of_record
"""


def records(text):
    """{source: lines of its record}."""
    out = {}
    for block in text.split("end_of_record\n")[:-1]:
        lines = [line for line in block.splitlines() if line != "TN:"]
        out[lines[0][3:]] = lines[1:]
    return out


def test_counts_are_summed_and_the_summaries_worked_out_again():
    merged = records(_lcov.merge([FIRST, SECOND]))
    assert list(merged) == ["/src/a.cpp", "/src/b.cpp"]
    assert merged["/src/a.cpp"] == [
        "FN:3,f", "FN:8,g", "FNDA:3,f", "FNDA:1,g", "FNF:2", "FNH:2",
        "BRDA:4,0,0,1", "BRDA:4,0,1,-", "BRF:2", "BRH:1",  # a branch that never ran stays "-"
        "DA:3,3", "DA:4,1", "DA:9,4", "LF:3", "LH:3",
    ]
    assert merged["/src/b.cpp"][-3:] == ["DA:1,5", "LF:1", "LH:1"]


def test_nothing_merges_to_nothing():
    assert _lcov.merge([]) == ""


@pytest.mark.parametrize("text, words", [
    ("DA:1,1\n", "line 1: DA outside a file's record"),
    ("SF:/a\nDA:x,1\nend_of_record\n", "line 2: not an lcov record"),
])
def test_a_text_that_is_no_tracefile_is_refused(text, words):
    with pytest.raises(ValueError, match=words):
        _lcov.merge([text])
