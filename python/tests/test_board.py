"""The Board class over the real images: inputs, runs, waits, looks, errors."""

import threading
from pathlib import Path

import pytest

from vostrel_board import CLOCK_HZ, Board, ImageError, Timeout

ADC0CON, DACCON = 0xFFFF050C, 0xFFFF0600  # from the register map
LINE = (rb"Val0=[0-9a-f]{8} Cap0=[0-9a-f]{8} Val3=[0-9a-f]{8} "
        rb"ADC0 ([0-9a-f]{8}) ([ -]\d\.\d{9}) +([0-9a-f]+)  \n\r")


def test_a_pattern_that_never_comes_times_out_after_exactly_the_timeout(image):
    board = Board(image(), adc0=0.3)
    board.expect(LINE, timeout=0.5)
    start = board.time
    with pytest.raises(Timeout) as raised:
        board.expect(rb"never sent", timeout=0.75)
    # Time is checked where a block of instructions starts: a few cycles late at most.
    assert start + 0.75 <= raised.value.time < start + 0.75 + 1e-5
    assert board.time == raised.value.time
    assert raised.value.reason == "time"
    assert raised.value.output.count(b"Val0=") >= 6  # nothing consumed by the failed wait
    assert raised.value.output == board.read()
    assert "never sent" in str(raised.value) and "Val0=" in str(raised.value)


@pytest.mark.parametrize("pattern", [rb"ADC0 ([0-9a-f]{8})", r"ADC0 ([0-9a-f]{8})"])
def test_expect_consumes_output_up_to_the_end_of_its_match(image, pattern):
    board = Board(image(), adc0=0.45)
    match = board.expect(pattern, timeout=0.5)
    assert match.group(1) in (b"00000000", "00000000")  # the first line has no reading yet
    rest = board.read()
    assert b"ADC0" not in rest
    assert board.read() == b""
    board.run(0.05)  # about 50 bytes more
    assert (rest + board.read()).startswith(b"  0.000000000        0  \n\r")


def test_run_returns_at_the_time_asked(image):
    board = Board(image(), adc0=0.45)
    assert board.run(0.25) == "time"
    assert 0.25 <= board.time < 0.25 + 1e-5
    assert board.run(0) == "time"
    assert 0.25 <= board.time < 0.25 + 1e-5


def test_a_changed_input_counts_from_now(image):
    board = Board(image(), adc0=0.1)
    board.run(1.0)
    board.read()
    board.adc0 = "ramp:0.8:0.8:1"  # a spec string from now on: 0.8 V
    for _ in range(12):
        volts = float(board.expect(LINE, timeout=0.5).group(2))
    assert volts == pytest.approx(0.8, abs=1e-3)
    assert board.adc0 == "ramp:0.8:0.8:1"


def test_registers_read_without_side_effects(image):
    board = Board(image(), adc0=0.45)
    board.expect(LINE, timeout=0.5)
    board.expect(LINE, timeout=0.5)
    board.send(b"2")
    board.run(0.001)  # the byte has landed, the firmware has not read it yet
    for name in ("COMRX", "ADCSTA", "ADC0DAT", "COMSTA0"):
        assert board.register(name) == board.register(name)
    assert board.register("COMSTA0") & 1  # still waiting
    assert board.register("COMRX") & 0xFF == ord("2")


def test_register_by_name_and_by_address_agree(image):
    board = Board(image(), adc0=0.45)
    board.run(0.5)
    assert board.register("ADC0CON") == board.register(ADC0CON)
    assert board.register(ADC0CON) & 0x8000
    assert board.register("DACCON") == board.register(DACCON) == 0x10  # as DacCfg(0, 0, 0) left it
    pc = board.register("pc")
    assert 0x80000 <= pc < 0x90000 and board.register("r15") == pc


def test_memory_is_the_image_as_the_core_sees_it(image):
    board = Board(image())
    vectors = Path(image()).with_suffix(".bin").read_bytes()[:60]
    assert board.memory(0x80000, 60) == vectors
    assert board.memory(0x0, 60) == vectors  # the alias the vectors are fetched from
    assert board.memory(0x40000, 4) == bytes.fromhex("efbeadde")  # SRAM's fill before reset


def test_dac_and_stack_follow_the_firmware(image):
    board = Board(image(), adc0=0.6)
    for _ in range(6):
        volts = float(board.expect(LINE, timeout=0.5).group(2))
    assert board.dac == pytest.approx(volts, abs=1e-6)
    assert 300 < board.stack_high_water <= 512


@pytest.mark.parametrize("name, stop, code, fault", [
    ("ReturnsFive", "exit", 0, None),
    ("UndefinedInstruction", "fault", None, "undefined instruction"),
])
def test_how_the_firmware_stopped(image, name, stop, code, fault):
    board = Board(image(name))
    assert board.run(1.0) == stop
    stopped_at = board.time
    assert board.time < 0.01
    assert board.exit_code == code
    assert (board.fault is None) == (fault is None)
    if fault:
        assert fault in board.fault.lower()
    assert board.run(1.0) == stop  # a stopped board stays where it stopped
    assert board.time == stopped_at
    with pytest.raises(Timeout) as raised:
        board.expect(rb"anything", timeout=1.0)
    assert raised.value.reason == stop


@pytest.mark.parametrize("make, error, message", [
    (lambda image: Board("/nonexistent/image.elf"), ImageError, "/nonexistent/image.elf"),
    (lambda image: Board(image(), adc0="sine:1"), ValueError, "--adc0: "),
    (lambda image: Board(image(), adc1="csv:/nonexistent.csv"), ValueError, "--adc1: "),
    (lambda image: Board(image(), gp2="sideways"), ValueError, "--gp2: "),
    (lambda image: Board(image(), powcon1="0x1g"), ValueError, "--powcon1: "),
    (lambda image: Board(image(), gp2_bounce="3"), ValueError, "--gp2-bounce: "),
    (lambda image: Board(image(), gp2_bounce=(3.0, 0.005)), ValueError, '"3.0" is not a whole number'),
    (lambda image: Board(image(), gp2_bounce=(3, 5)), ValueError, "longer than a bounce lasts"),
    (lambda image: Board(image(), gp2_bounce=(3,)), TypeError, "gp2_bounce: a tuple of two numbers"),
    (lambda image: Board(image(), gp2_bounce=(True, 0.005)), TypeError, "gp2_bounce"),
    (lambda image: Board(image(), gp2_bounce=3), TypeError, "gp2_bounce"),
    (lambda image: Board(image(), adc2=0.5), TypeError, "unexpected keyword argument 'adc2'"),
    (lambda image: Board(image()).register("NOPE"), ValueError, 'no register is named "NOPE"'),
    (lambda image: Board(image()).register(0x1000), ValueError, "not in the register window"),
    (lambda image: Board(image()).memory(0x30000, 4), IndexError, "not all in flash or SRAM"),
    (lambda image: Board(image()).memory(0x40000, 1 << 30), IndexError, "more than any memory"),
    (lambda image: Board(image()).run(-1), ValueError, "not negative"),
    (lambda image: Board(image()).expect(b"x", timeout=float("nan")), ValueError, "not negative"),
    (lambda image: setattr(Board(image()), "adc0", True), TypeError, "adc0"),
    (lambda image: setattr(Board(image()), "adc1", float("inf")), ValueError, "--adc1: "),
    (lambda image: setattr(Board(image()), "adc0", 1e308), ValueError, "beyond +-100 V"),
    (lambda image: setattr(Board(image()), "gp2", "high@x"), ValueError, "--gp2: "),
])
def test_errors_are_exceptions_with_the_board_programs_messages(image, make, error, message):
    with pytest.raises(error) as raised:
        make(image)
    assert message in str(raised.value)


def test_a_bad_image_names_its_problem(tmp_path):
    junk = tmp_path / "junk.elf"
    junk.write_bytes(b"not an ELF file at all")
    with pytest.raises(ImageError) as raised:
        Board(junk)
    assert "junk.elf" in str(raised.value)


def run_alone(image, volts):
    board = Board(image, adc0=volts)
    board.run(2.0)
    return board.read()


def test_boards_in_threads_run_in_parallel_and_independently(image):
    volts = [0.1, 0.3, 0.5, 0.7]
    outputs = [None] * len(volts)

    def work(i):
        outputs[i] = run_alone(image(), volts[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(volts))]
    spins = 0
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        spins += 1  # the runs leave the interpreter to this thread
    for t in threads:
        t.join()
    assert spins > 1000
    assert outputs == [run_alone(image(), v) for v in volts]
    assert len(set(outputs)) == len(volts)


def test_a_running_board_refuses_another_thread(image):
    board = Board(image())
    refused = []
    started = threading.Event()

    def run():
        started.set()
        board.run(20.0)

    worker = threading.Thread(target=run)
    worker.start()
    started.wait()
    while worker.is_alive() and not refused:
        try:
            board.time
        except RuntimeError as e:
            refused.append(str(e))
    worker.join()
    assert refused == ["this board is running in another thread"]
    assert board.time >= 20.0


@pytest.mark.parametrize("bounce", [(3, 0.003), "3:0.003"])
def test_a_change_of_the_start_up_input_bounces_from_when_it_is_made(image, bounce):
    board = Board(image(), gp2=False, gp2_bounce=bounce)
    board.run(0.1)
    start = board.time
    board.gp2 = True
    edges = [start]
    for _ in range(6):
        level = board.register("GP2DAT") & 0x2
        board.wait_until(lambda: board.register("GP2DAT") & 0x2 != level, timeout=0.01)
        edges.append(board.time)
    # Seen where the board can stop: at the end of the instruction the edge falls in.
    assert [round((t - start) * CLOCK_HZ) for t in edges] == pytest.approx([k * 5120 for k in range(7)], abs=8)
    assert board.register("GP2DAT") & 0x2
    with pytest.raises(Timeout):
        board.wait_until(lambda: not board.register("GP2DAT") & 0x2, timeout=0.1)
