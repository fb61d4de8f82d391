"""Tests that are wrong on purpose, for the plugin's failure report; pytest
does not collect this file by itself (test_failure_report.py runs it)."""


def test_expects_a_gain_the_firmware_never_prints(vostrel_board):
    board = vostrel_board(adc0=0.45)
    board.expect(rb"ADC0 ", timeout=0.5)
    board.expect(rb"gain 9", timeout=0.3)


def test_asserts_a_wrong_dac_level(vostrel_board):
    board = vostrel_board(adc0=0.45)
    for _ in range(3):
        board.expect(rb"\n\r", timeout=0.5)
    assert board.dac > 1.0
