"""symbol() takes the names GDB takes: C++ names as the source spells them,
a function's without its parameters, a name in an anonymous namespace
without that namespace; and memory() reads by any of them."""

import os
import re
import shutil
import subprocess

import pytest

from vostrel_board import Board

# Each name, and the linkage name of the symbol it must find.
NAMES = [
    ("app::counter", "_ZN3app7counterE"),
    ("app::Meter::reads", "_ZN3app5Meter5readsE"),  # a static member
    ("(anonymous namespace)::hidden", "_ZN12_GLOBAL__N_16hiddenE"),
    ("hidden", "_ZN12_GLOBAL__N_16hiddenE"),
    ("app::Meter::read() const", "_ZNK3app5Meter4readEv"),
    ("app::Meter::read", "_ZNK3app5Meter4readEv"),
    ("scaled(unsigned long)", "_Z6scaledm"),
    ("scaled(unsigned long, unsigned long)", "_Z6scaledmm"),
    ("main", "main"),
]


@pytest.fixture
def board(image):
    return Board(image("CppNames"))


@pytest.mark.parametrize("name, linkage", NAMES)
def test_a_cpp_name_finds_the_symbol_of_its_linkage_name(board, name, linkage):
    assert board.symbol(name) == board.symbol(linkage)


@pytest.mark.skipif(shutil.which("gdb-multiarch") is None, reason="needs gdb-multiarch")
def test_the_addresses_are_those_gdb_gives(board, image):
    # GDB's own spelling of each: quoted where the name has parentheses.
    spelled = {"app::counter": "app::counter", "app::Meter::reads": "app::Meter::reads",
               "(anonymous namespace)::hidden": "'(anonymous namespace)::hidden'",
               "app::Meter::read() const": "'app::Meter::read() const'",
               "scaled(unsigned long)": "'scaled(unsigned long)'", "main": "main"}
    commands = []
    for expression in spelled.values():
        commands += ["-ex", f"print/x (unsigned)&{expression}"]
    out = subprocess.run(["gdb-multiarch", "-nx", "-batch", *commands, image("CppNames")],
                         capture_output=True, text=True, timeout=60,
                         env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}).stdout
    printed = [int(value, 16) for value in re.findall(r"^\$\d+ = (0x[0-9a-f]+)$", out, re.M)]
    assert printed == [board.symbol(name) for name in spelled], out


def test_memory_reads_each_variable_by_its_cpp_name(board):
    assert board.run(1.0) == "exit"
    names = ("app::counter", "app::Meter::reads", "hidden")
    words = [int.from_bytes(board.memory(name, 4), "little") for name in names]
    # From 3, 7 and 11: read() counts to 8; counter is 3 + 8; hidden 11 + 3 * 11 + 5 * 11.
    assert words == [11, 8, 99]


def test_a_name_two_symbols_have_is_refused_naming_both(board):
    with pytest.raises(ValueError, match=r'"scaled" names 2 symbols: _Z6scaledm at 0x[0-9a-f]{8}, '
                                         r'_Z6scaledmm at 0x[0-9a-f]{8}'):
        board.symbol("scaled")


@pytest.mark.parametrize("name", ["counter", "Meter::reads", "app::hidden", "read", "app::Meter::read()"])
def test_a_name_gdb_would_not_take_finds_nothing(board, name):
    with pytest.raises(KeyError, match="no symbol named"):
        board.symbol(name)
