"""Tests of the thermostat (Thermostat.cpp) on the board, and the coverage
of its error paths: a line that never ran counts 0."""

import os
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SOURCE = HERE / "Thermostat.cpp"
BUILT = HERE.parents[1] / "build/target/examples/thermostat/Thermostat.elf"
IMAGE = os.environ.get("THERMOSTAT_IMAGE", BUILT)
FULL_SCALE = 1.2  # the DAC's full scale: the heater on


@pytest.fixture
def thermostat(vostrel_board):
    """A factory: the thermostat at the sensor's voltage, past its start-up line."""
    def make(volts, **options):
        board = vostrel_board(image=IMAGE, adc0=volts, **options)
        board.expect(rb"thermostat\n", timeout=0.1)
        return board
    return make


def line_of(text):
    """The number of the line of Thermostat.cpp that holds `text`."""
    lines = [n for n, line in enumerate(SOURCE.read_text().splitlines(), 1) if text in line]
    assert len(lines) == 1, text
    return lines[0]


def line_counts(tracefile):
    """DA records of Thermostat.cpp in an lcov tracefile: {line: count}."""
    counts, mine = {}, False
    for record in Path(tracefile).read_text().splitlines():
        if record.startswith("SF:"):
            mine = Path(record[3:]).resolve() == SOURCE
        elif mine and record.startswith("DA:"):
            line, count = record[3:].split(",")[:2]
            counts[int(line)] = int(count)
    return counts


@pytest.mark.parametrize("volts, heater", [(0.200, "ON"), (0.230, "OFF")])
def test_reports_once_a_second(thermostat, volts, heater):
    board = thermostat(volts)
    board.expect(f"T={volts * 100:.1f} SP=22.0 {heater}\n", timeout=1.01)
    assert board.dac == pytest.approx(FULL_SCALE if heater == "ON" else 0.0)


def test_set_point_commands(thermostat):
    board = thermostat(0.200)
    for command in b"++-+":
        board.send(bytes([command]))
        board.run(0.005)
    board.expect(rb"T=20\.0 SP=23\.0 ON\n", timeout=1.01)
    board.send(b"x")
    board.expect(rb"\?\n", timeout=0.01)


def test_over_temperature_turns_the_heater_off(thermostat):
    board = thermostat(0.200)
    board.run(0.01)
    assert board.dac == pytest.approx(FULL_SCALE)
    board.adc0 = 0.650
    board.expect(rb"ERR OVERTEMP\n", timeout=0.05)
    board.run(0.01)
    assert board.dac == 0.0
    board.expect(rb"T=65\.0 SP=22\.0 OFF\n", timeout=1.01)


# The error lines compile to condition-coded instructions only (ldrne,
# blne): on a healthy run they are issued on every pass and never pass
# their condition, so never run.
def test_a_never_run_error_line_counts_zero(thermostat, tmp_path):
    board = thermostat(0.200, coverage=True)
    board.expect(rb"T=20\.0 SP=22\.0 ON\n", timeout=1.01)
    board.expect(rb"T=20\.0 SP=22\.0 ON\n", timeout=1.01)
    board.write_coverage(tmp_path / "run.info")
    counts = line_counts(tmp_path / "run.info")
    for error in ('printf("ERR OVERRUN\\n");', 'printf("ERR OVERTEMP\\n");', 'printf("?\\n");'):
        assert counts[line_of(error)] == 0, error
    assert counts[line_of('printTenths("T=", temperature);')] == 2
    assert counts[line_of("if (uart & URT_STA_OVERRUN)")] > 1000  # every pass tests the bit


def test_error_lines_that_ran_count_their_runs(thermostat, tmp_path):
    board = thermostat(0.200, coverage=True)
    for _ in range(2):
        board.send(b"x")
        board.expect(rb"\?\n", timeout=0.01)
    board.adc0 = 0.650
    board.expect(rb"ERR OVERTEMP\n", timeout=0.05)
    board.write_coverage(tmp_path / "run.info")
    counts = line_counts(tmp_path / "run.info")
    assert counts[line_of('printf("?\\n");')] == 2
    assert counts[line_of('printf("ERR OVERTEMP\\n");')] == 1
    assert counts[line_of('printf("ERR OVERRUN\\n");')] == 0
