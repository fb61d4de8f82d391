"""Tests of the waveform generator (Waveform.cpp) on the board."""

import pytest


def sample(board, seconds, step=0.0005):
    """The DAC output every `step` simulated seconds."""
    levels = []
    for _ in range(round(seconds / step)):
        board.run(step)
        levels.append(board.dac)
    return levels


def jumps(levels, volts):
    """How often the output rose, and fell, by more than `volts` at once."""
    pairs = list(zip(levels, levels[1:]))
    return sum(b - a > volts for a, b in pairs), sum(a - b > volts for a, b in pairs)


def rising_crossings(levels, volts):
    return sum(a < volts <= b for a, b in zip(levels, levels[1:]))


def test_starts_as_a_square_wave_at_10_hz(generator):
    levels = sample(generator, 1.0)
    assert {round(v, 6) for v in levels} == {0.0, 1.2}
    assert rising_crossings(levels, 0.6) in (9, 10)


# Per shape: rises and falls by more than half the scale in 0.3 s (three
# periods at 10 Hz), and whether the output has only two levels.
@pytest.mark.parametrize("command, name, rises, falls, two_levels", [
    (b"s", "square", 3, 3, True),
    (b"t", "triangle", 0, 0, False),
    (b"w", "sawtooth", 0, 3, False),
])
def test_shape_command(generator, command, name, rises, falls, two_levels):
    generator.send(command)
    generator.expect(f"{name} 10 Hz\n", timeout=0.1)
    levels = sample(generator, 0.3)
    assert jumps(levels, 0.6) in {(rises, falls), (max(rises - 1, 0), max(falls - 1, 0)),
                                  (rises, max(falls - 1, 0)), (max(rises - 1, 0), falls)}
    assert (len({round(v, 6) for v in levels}) == 2) == two_levels
    assert min(levels) < 0.05 and max(levels) > 1.15


@pytest.mark.parametrize("digit, hertz", [(b"2", 20), (b"5", 50), (b"9", 90)])
def test_rate_command(generator, digit, hertz):
    generator.send(digit)
    generator.expect(f"square {hertz} Hz\n", timeout=0.1)
    # The period is a whole number of 25 us timer ticks: 90 Hz is 90.09 Hz.
    assert abs(rising_crossings(sample(generator, 1.0, step=0.0002), 0.6) - hertz) <= 1


def test_other_characters_are_refused(generator):
    generator.send(b"x")
    generator.expect(rb"\?\n", timeout=0.1)
    generator.send(b"t")
    generator.expect(rb"triangle 10 Hz\n", timeout=0.1)  # and the setting is kept
