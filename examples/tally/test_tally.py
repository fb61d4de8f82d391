import re

import pytest

FULL_SCALE_VOLTS = 1.2  # DACDAT 0x10000000


def test_echoes_upper_cased(tally):
    tally.send(b"ab1")
    assert tally.expect(rb"AB1", timeout=0.1)


def test_tallies_start_at_zero_and_count(tally):
    first = tally.expect(rb"second (\d+): letters (\d+) digits (\d+) other (\d+)", timeout=1.1)
    assert first.groups() == (b"1", b"0", b"0", b"0")
    # One at a time, each after the echo of the one before: the firmware's
    # echo takes a character time of its own, so a burst would overrun its
    # receiver, on the chip as on the board.
    for c in b"xy7?":
        tally.send(bytes([c]))
        tally.expect(re.escape(bytes([c]).upper()), timeout=0.1)
    line = tally.expect(rb"second (\d+): letters (\d+) digits (\d+) other (\d+)", timeout=1.1)
    assert line.groups() == (b"2", b"2", b"1", b"1")


@pytest.mark.parametrize("digit", [0, 5, 9])
def test_a_digit_sets_the_dac_from_the_table(tally, digit):
    tally.send(str(digit).encode())
    tally.run(0.01)
    assert tally.dac == pytest.approx(digit / 10 * FULL_SCALE_VOLTS, abs=1e-3)


def test_plus_raises_every_level(tally):
    tally.send(b"+")
    tally.run(0.01)
    tally.send(b"0")
    tally.run(0.01)
    assert tally.dac == pytest.approx(0x00100000 / 0x10000000 * FULL_SCALE_VOLTS, abs=1e-4)
