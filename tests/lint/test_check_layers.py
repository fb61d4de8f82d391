"""The layering check on small trees, each with one use to judge."""

import pathlib
import subprocess
import sys

import pytest

import check_layers

SCRIPT = pathlib.Path(check_layers.__file__)


def make_tree(root, files):
    for _, folder, _ in check_layers.LAYERS:
        (root / folder).mkdir(parents=True, exist_ok=True)
    (root / "base" / "Time.h").write_text("#pragma once\n")
    (root / "arm" / "ArmInstruction.h").write_text("#pragma once\n")
    (root / "arm" / "CMakeLists.txt").write_text("add_library(VostrelArm STATIC ArmDecoder.cpp)\n")
    (root / "base" / "CMakeLists.txt").write_text("add_library(VostrelBase STATIC TraceFile.cpp)\n")
    (root / "board" / "Board.h").write_text('#include "Time.h"\n')
    (root / "emu" / "engine" / "Machine.h").write_text('#include "Time.h"\n')
    (root / "emu" / "cli" / "main.cpp").write_text('#include "Machine.h"\n')
    (root / "emu" / "engine" / "CMakeLists.txt").write_text(
        "add_library(VostrelEngine STATIC Machine.cpp)\n")
    (root / "emu" / "trace" / "CMakeLists.txt").write_text(
        "add_library(VostrelTrace STATIC Trace.cpp)\n")
    for path, text in files.items():
        (root / path).write_text(text)


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)],
                          capture_output=True, text=True, check=False)


@pytest.mark.parametrize("files, complaint", [
    ({}, None),
    # The instruction set is below the engine and the board, and beside
    # base: it uses nothing of the project's.
    ({"emu/engine/InstructionEffects.h": '#include "ArmInstruction.h"\n'}, None),
    ({"arm/ArmBits.h": '#include "Time.h"\n'}, "arm/ArmBits.h: includes Time.h of layer base"),
    ({"arm/CMakeLists.txt": "add_library(VostrelArm STATIC ArmDecoder.cpp)\n"
      "target_link_libraries(VostrelArm PUBLIC VostrelBase)\n"},
     "links VostrelBase of layer base, which is not below layer arm"),
    ({"arm/ArmDecoder.cpp": '#include "Machine.h"\n'}, "arm/ArmDecoder.cpp: includes Machine.h of layer engine"),
    # A layer on the same level is not below.
    ({"emu/engine/Peripherals.h": '#include "Board.h"\n'},
     "emu/engine/Peripherals.h: includes Board.h of layer board"),
    # Nor is one above, by a path or across lines of a link.
    ({"base/Clock.h": '#  include "engine/Machine.h"\n'},
     "base/Clock.h: includes engine/Machine.h of layer engine"),
    ({"emu/engine/CMakeLists.txt":
      "add_library(VostrelEngine STATIC Machine.cpp)\n"
      "target_link_libraries(VostrelEngine\n    PUBLIC VostrelTrace)\n"},
     "links VostrelTrace of layer trace, which is not below layer engine"),
    # Angle brackets name a layer's header too, by a path or not.
    ({"emu/BoardRun.h": "#pragma once\n",
      "emu/engine/Machine.cpp": "#include <vector>\n#include <../BoardRun.h>\n"},
     "emu/engine/Machine.cpp: includes ../BoardRun.h of layer emu"),
    ({"emu/engine/Peripherals.h": "#include<Board.h>\n"},
     "emu/engine/Peripherals.h: includes Board.h of layer board"),
    ({"base/Clock.h": "# include <engine/Machine.h>\n"},
     "base/Clock.h: includes engine/Machine.h of layer engine"),
    # A library's header in angle brackets is not a layer's, even by the
    # name of one.
    ({"emu/engine/Machine.cpp": "#include <vector>\n#include <yaml-cpp/Board.h>\n"}, None),
    # Words in a comment are no link; headers of no layer are not judged.
    ({"emu/engine/CMakeLists.txt":
      "add_library(VostrelEngine STATIC Machine.cpp)\n"
      "# not target_link_libraries(VostrelEngine VostrelTrace)\n",
      "emu/engine/Machine.cpp": '#include <unicorn/unicorn.h>\n#include "ioVostrel.h"\n'},
     None),
])
def test_judges_each_use(tmp_path, files, complaint):
    make_tree(tmp_path, files)
    result = run(tmp_path)
    if complaint is None:
        assert result.returncode == 0, result.stdout + result.stderr
    else:
        assert result.returncode == 1
        assert complaint in result.stdout


def test_a_header_of_two_layers_is_refused(tmp_path):
    make_tree(tmp_path, {"emu/gdb/Time.h": "#pragma once\n"})
    result = run(tmp_path)
    assert result.returncode == 1
    assert "Time.h is a header of both base and gdb" in result.stdout


@pytest.mark.parametrize("arguments", [[], ["a", "b"], ["/nonexistent/tree"]])
def test_a_bad_command_line_is_refused(arguments):
    result = subprocess.run([sys.executable, str(SCRIPT), *arguments],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 2
    assert result.stderr.strip()
