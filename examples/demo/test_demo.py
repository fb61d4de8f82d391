"""Tests of the demonstration firmware, written as a user writes them: the
board in virtual time, judged by what crosses its pins.

The same file runs against the real chip on a serial port
(`pytest --vostrel-port /dev/ttyUSB0 --vostrel-reset-cmd CMD`): the tests
that set the board's inputs or look at its DAC are skipped there, saying
why; the others wait in wall-clock seconds instead of simulated ones."""

import pytest

# One report line: timer 0's count and capture, timer 3's count, then ADC0's
# normalised reading, the voltage and the gain field.
LINE = (rb"Val0=([0-9a-f]{8}) Cap0=([0-9a-f]{8}) Val3=([0-9a-f]{8}) "
        rb"ADC0 ([0-9a-f]{8}) ([ -]\d\.\d{9}) +([0-9a-f]+)  \n\r")


def next_report(board):
    """(volts, gain) of the next report line."""
    match = board.expect(LINE, timeout=0.5)
    return float(match.group(5)), int(match.group(6), 16)


@pytest.mark.board_only  # the start-up input is the board's to set
def test_start_up_waits_for_its_input(vostrel_board):
    board = vostrel_board(gp2="low", adc0=0.3)
    board.run(2.0)
    assert board.read() == b""  # nothing while GP2DAT bit 1 reads 0
    board.gp2 = "high"
    board.expect(rb"^Val0=", timeout=0.2)


def test_first_report_line_has_no_reading_yet(vostrel_board):
    board = vostrel_board(first_output=5.0)  # from reset, whatever the input
    match = board.expect(LINE, timeout=0.5)
    assert match.start() == 0
    assert match.group(4, 5, 6) == (b"00000000", b" 0.000000000", b"0")


# Auto-ranging settles, for a steady input, at the gain at which the reading
# lies between a quarter and a half of full scale.
@pytest.mark.parametrize("volts, gain", [(0.005, 6), (0.05, 3), (0.15, 1), (0.45, 0), (-0.25, 1)])
def test_auto_ranging_settles_for_a_steady_input(vostrel_board, volts, gain):
    board = vostrel_board(adc0=volts)
    reports = [next_report(board) for _ in range(12)]
    assert [g for _, g in reports[-3:]] == [gain] * 3
    assert reports[-1][0] == pytest.approx(volts, abs=1e-6)


def test_gain_command_is_echoed_and_sets_the_gain(vostrel_board):
    board = vostrel_board(adc0=1.0)  # settles at gain 0
    for _ in range(6):
        next_report(board)
    board.send(b"3")
    echoed = board.expect(rb"\r3" + LINE, timeout=0.5)  # the echo, right ahead of a report line
    assert int(echoed.group(6), 16) == 0  # that line was measured before the command
    # From gain 3 the reading is over full scale: auto-ranging steps back down.
    gains = [next_report(board)[1] for _ in range(4)]
    assert gains == [2, 1, 0, 0]


def test_gain_command_is_echoed_whatever_the_input(vostrel_board):
    board = vostrel_board(first_output=5.0)
    next_report(board)
    board.send(b"3")
    board.expect(rb"\r3" + LINE, timeout=0.5)
    # The next line is measured at gain 3, or at auto-ranging's next step from it.
    assert next_report(board)[1] in (2, 3, 4)


def test_dac_follows_the_input(vostrel_board):
    board = vostrel_board(adc0=0.2)
    for _ in range(8):
        next_report(board)
    assert board.dac == pytest.approx(0.2, abs=1e-3)
    board.adc0 = 0.7
    for _ in range(8):
        volts, _ = next_report(board)
    assert board.dac == pytest.approx(0.7, abs=1e-3)
    # The DAC shows the reading that was printed.
    assert board.dac == pytest.approx(volts, abs=1e-6)
