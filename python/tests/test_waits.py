"""Waits on the board: where they leave it, what they accept, what they raise."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from vostrel_board import Board, Timeout, UnexpectedOutput
from vostrel_board._linear import Match

LINE_END = rb"  \n\r"
TICK = 1e-14  # the board trace's time unit
BLOCK = 2e-5  # a run stops where a block of instructions starts: this late at most


def sent_bytes(image, seconds, tmp_path):
    """(completion time, byte) of each UART byte, from the board program's
    trace of the same image: a record the waits do not share."""
    vcd = tmp_path / "run.vcd"
    subprocess.run([os.environ["VOSTREL_BOARD_PROGRAM"], image, "--seconds", str(seconds),
                    "--adc0", "0.45", "--trace", str(vcd)],
                   check=True, capture_output=True, timeout=60)
    text = vcd.read_text()
    tx = re.search(r"^\$var reg 8 (\S+) tx \[7:0\] \$end$", text, re.M).group(1)
    done = re.search(r"^\$var event 1 (\S+) tx_done \$end$", text, re.M).group(1)
    sent, now, value = [], 0, None
    for line in text[text.index("$enddefinitions"):].splitlines():
        if line.startswith("#"):
            now = int(line[1:])
        elif line.startswith("b") and line.endswith(" " + tx) and "x" not in line[:-len(tx)]:
            value = int(line[1:-len(tx) - 1], 2)
        elif line == "1" + done:
            sent.append((now * TICK, value))
    return sent


@pytest.mark.parametrize("wait, matched", [
    (lambda b: b.expect(rb"Cap0=[0-9a-f]{2}"), b"Cap0=00"),  # a regex, mid-line
    (lambda b: b.expect_exact(b"Val3="), b"Val3="),           # a literal
    (lambda b: b.expect([rb"never", rb"ADC0 "]), b"ADC0 "),   # one of a list
    (lambda b: b.expect_line(), b"\n"),                       # the line feed
])
def test_a_wait_leaves_the_board_at_the_end_of_the_matching_byte(image, tmp_path, wait, matched):
    sent = sent_bytes(image(), 0.2, tmp_path)
    text = bytes(b for _, b in sent)
    board = Board(image(), adc0=0.45)
    wait(board)
    last_index = text.index(matched) + len(matched) - 1
    done = sent[last_index][0]
    assert done <= board.time < done + BLOCK
    # The firmware is still in the middle of its line: the next byte, one
    # character time later, has not completed.
    assert sent[last_index + 1][0] > board.time
    assert board.read() == b""
    # And the next wait goes on from there.
    board.expect(rb"\n", timeout=0.5)
    done = sent[text.index(b"\n", last_index + 1)][0]
    assert done <= board.time < done + BLOCK


def test_expect_exact_takes_its_text_literally(image):
    board = Board(image(), adc0=0.45)
    assert board.expect(rb".").group() == b"V"  # any byte
    match = board.expect_exact(b".")
    assert match.group() == b"."
    assert match.string.endswith(b"ADC0 00000000  0.")


def test_a_list_gives_the_index_of_the_pattern_that_matched_first(image):
    board = Board(image(), adc0=0.45)
    index, match = board.expect([rb"ADC0 (\w+)", b"Cap0=", "never"])
    assert (index, match.group()) == (1, b"Cap0=")
    index, match = board.expect_exact(["ADC0 ", "Val3="])
    assert (index, match.group()) == (1, "Val3=")


@pytest.mark.parametrize("keyword", ["not_matching", "fail"])
def test_a_failing_pattern_raises_as_soon_as_it_appears(image, keyword):
    board = Board(image(), adc0=0.45)
    with pytest.raises(UnexpectedOutput) as raised:
        board.expect(rb"ADC0 ", timeout=0.5, **{keyword: [rb"never", rb"Val3=[0-9a-f]{4}"]})
    assert raised.value.match.group().startswith(b"Val3=")
    assert raised.value.output.endswith(raised.value.match.group())  # the board stopped right there
    assert b"ADC0" not in raised.value.output
    assert "Val3=" in str(raised.value)


def test_a_failing_pattern_that_comes_after_the_match_does_not_count(image):
    board = Board(image(), adc0=0.45)
    assert board.expect(rb"Cap0=", not_matching=rb"ADC0").group() == b"Cap0="


def test_expect_line_returns_whole_lines_without_their_ends(image):
    board = Board(image(), adc0=0.45)
    lines = [board.expect_line(timeout=0.5) for _ in range(3)]
    assert all(line.startswith(b"Val0=") and line.endswith(b"0  ") for line in lines), lines
    assert b"ADC0 06000000  0.450000000" in lines[2]


def test_expect_quiet_passes_in_silence_and_fails_at_the_first_byte(image):
    silent = Board(image(), gp2="low")  # start-up waits for its input
    silent.expect_quiet(1.0)
    assert 1.0 <= silent.time < 1.0 + BLOCK
    talking = Board(image(), adc0=0.45)
    with pytest.raises(UnexpectedOutput) as raised:
        talking.expect_quiet(1.0)
    assert raised.value.output == b"V"
    assert talking.time < 0.05


def test_wait_until_checks_at_each_change_of_the_dac(image):
    board = Board(image(), adc0=0.6)
    board.record_dac()
    assert board.wait_until(lambda: board.dac > 0.3, timeout=1.0)
    assert board.dac_changes[-1] == (pytest.approx(board.time, abs=BLOCK), board.dac)
    with pytest.raises(Timeout) as raised:
        board.wait_until(lambda: board.dac > 5.0, timeout=0.3)
    assert raised.value.reason == "time"


def test_wait_until_on_a_register_stops_at_its_change(image):
    board = Board(image(), gp2="low")
    board.run(0.1)
    board.gp2 = "high@0.2"  # the start-up input rises 0.2 s from now
    board.wait_until(lambda: board.register("GP2DAT") & 0x2, timeout=1.0)
    assert 0.3 <= board.time < 0.3 + BLOCK


def test_the_dac_record_keeps_the_newest_changes_within_its_limit(image):
    board = Board(image(), adc0="ramp:0:1.2:1")
    board.run(0.2)
    board.record_dac(limit=3)
    board.run(1.0)
    changes = board.dac_changes
    assert len(changes) == 3 and board.dac_changes_dropped > 0
    assert [t for t, _ in changes] == sorted(t for t, _ in changes)
    assert changes[-1][1] == board.dac
    unlimited = Board(image(), adc0="ramp:0:1.2:1")
    unlimited.run(0.2)
    unlimited.record_dac()
    unlimited.run(1.0)
    assert unlimited.dac_changes[0][0] == pytest.approx(0.2, abs=BLOCK)  # the level at the mark
    assert unlimited.dac_changes[-3:] == changes
    with pytest.raises(RuntimeError, match="record_dac"):
        Board(image()).dac_changes


def test_memory_and_registers_can_be_set_by_name(image):
    board = Board(image(), adc0=0.45)
    board.expect_line()
    address = board.symbol("__FloatingPointEnvironment")
    assert address == board.symbol("__zi_start")
    board.write_memory("__FloatingPointEnvironment", b"\x01\x02\x03\x04")
    assert board.memory(address, 4) == b"\x01\x02\x03\x04"
    board.set_register("sp", 0x3FF00)  # below SRAM: the next push aborts
    board.run(0.2)
    assert "data abort" in board.fault and "0x0003ff" in board.fault


@pytest.mark.parametrize("call, error, words", [
    (lambda b: b.send(3), TypeError, "bytes"),
    (lambda b: b.send(None), TypeError, "bytes"),
    (lambda b: b.expect(None), TypeError, "bytes, str, a compiled re.Pattern"),
    (lambda b: b.expect(5), TypeError, "bytes, str, a compiled re.Pattern"),
    (lambda b: b.expect([]), TypeError, "empty list"),
    (lambda b: b.expect_exact(re.compile(b"x")), TypeError, "bytes or str"),
    (lambda b: b.expect(b"x", timeout="1"), TypeError, "seconds"),
    (lambda b: b.expect(b"x", not_matching=7), TypeError, "bytes, str"),
    (lambda b: b.wait_until(True), TypeError, "callable"),
    (lambda b: b.expect_quiet(-1), ValueError, "not negative"),
    (lambda b: b.symbol("no_such_symbol"), KeyError, "no_such_symbol"),
    (lambda b: b.write_memory(0x80000, b"x"), IndexError, "not all in SRAM"),
    (lambda b: b.write_memory(0x40000, "text"), TypeError, "bytes"),
    (lambda b: b.set_register("ADC0CON", 1), ValueError, 'no core register is named "ADC0CON"'),
    (lambda b: b.set_register("cpsr", 0), ValueError, "mode"),
    (lambda b: b.set_register("r0", -1), ValueError, "32 bits"),
    (lambda b: b.record_dac(0), ValueError, "at least 1"),
])
def test_bad_calls_raise_naming_what_is_accepted(image, call, error, words):
    board = Board(image())
    with pytest.raises(error) as raised:
        call(board)
    assert words in str(raised.value)
    board.run(0.01)  # and the board goes on


def test_no_bytes_or_str_pattern_can_hold_a_wait_past_its_timeout(image):
    # Python's re tries 2^n ways on each line for this pattern; the board
    # module's RE2 reads each byte a bounded number of times. In a child,
    # so that a hang fails the test rather than holding it.
    script = textwrap.dedent(f"""\
        from vostrel_board import Board, Timeout
        board = Board({image()!r}, adc0=0.45)
        for pattern in (rb"(.+)+Q\\n", "(.+)+Q\\n", [rb"never", rb"(.+)+Q\\n"]):
            try:
                board.expect(pattern, timeout=0.2)
                print("matched", pattern)
            except Timeout as e:
                print(e.reason, round(board.time, 1))
        print(board.expect(rb"ADC0 ", not_matching=rb"(.+)+Q\\n").group().decode())
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n") == ["time 0.2", "time 0.4", "time 0.6", "ADC0 ", ""]


@pytest.mark.parametrize("pattern", [
    rb"ADC0 (?P<value>[0-9a-f]{8})  (\d)\.(\d+)",
    "ADC0 (?P<value>[0-9a-f]{8})",                 # str: str groups
    rb"(Cap0)=|(never)",                             # a group that took no part
    rb"Val3=(x*)",                                   # one that matched nothing
    rb"(?i)adc0 ([0-9A-F]+)",
])
def test_a_match_answers_as_pythons_re_would(image, pattern):
    board = Board(image(), adc0=0.45)
    match = board.expect(pattern)
    assert isinstance(match, Match)
    python = re.search(pattern, match.string)  # the same output, searched by Python's re
    assert (match.span(), match.group(), match.groups(), match.groupdict()) == \
        (python.span(), python.group(), python.groups(), python.groupdict())
    for group in range(python.re.groups + 1):
        assert (match[group], match.start(group), match.end(group)) == (python[group], python.start(group),
                                                                        python.end(group))
    assert match.group(0, *range(1, python.re.groups + 1)) == python.group(0, *range(1, python.re.groups + 1))
    assert match.groups(default="-") == python.groups(default="-")
    assert (match.pos, match.endpos, match.re.pattern) == (0, len(match.string), pattern)
    with pytest.raises(IndexError):
        match.group(python.re.groups + 1)
    with pytest.raises(IndexError):
        match.group("nosuch")


@pytest.mark.parametrize("pattern, says", [
    (rb"(0)\1", "invalid escape sequence"),   # a backreference
    (rb"ADC0(?= )", "invalid perl operator"),  # lookahead
    (r"ADC0 \u20ac", "invalid escape"),       # an escape of Python's re alone
    ("ADC0 \N{EURO SIGN}", "is no byte"),
])
def test_a_pattern_re2_cannot_take_is_refused_and_runs_compiled(image, pattern, says):
    board = Board(image(), adc0=0.45)
    with pytest.raises(re.error) as raised:
        board.expect(pattern)
    assert says in str(raised.value)
    assert "re.compile" in str(raised.value) or "Latin-1" in str(raised.value)
    assert board.time == 0  # refused before the board ran
    # Compiled, it is Python's re's: "0000" after a "0" is eight zeros.
    assert board.expect(re.compile(rb"ADC0 (0)\1{7}")).group() == b"ADC0 00000000"
