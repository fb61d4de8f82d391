#!/usr/bin/env python3
"""Fails when a layer of the board and its emulator uses a layer above it.

A layer's C++ files may include headers (in quotes or in angle brackets),
and its CMake files may link libraries, only of layers on a lower level
than its own: layers on one level know nothing of each other. Headers of
no layer (the system's, Unicorn's, the driver library's) are not looked
at.

Usage: check_layers.py SOURCE_DIR
"""

import pathlib
import re
import sys

# The layers, lowest first, as docs/architecture.md's layer table lists them:
# (name, folder, level). A folder's files are its own, not its subfolders'.
LAYERS = [
    ("arm", "arm", 0),
    ("base", "base", 0),
    ("board", "board", 1),
    ("engine", "emu/engine", 1),
    ("gdb", "emu/gdb", 1),
    ("trace", "emu/trace", 2),
    ("emu", "emu", 2),
    ("coverage", "emu/coverage", 3),
    ("debug", "emu/debug", 3),
    ("outputs", "emu/outputs", 4),
    ("drive", "emu/drive", 5),
    ("web", "emu/web", 6),
    ("python", "python", 6),
    ("cli", "emu/cli", 7),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
ADD_LIBRARY = re.compile(r"\badd_library\s*\(\s*([A-Za-z0-9_.+-]+)")
LINK = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)", re.DOTALL)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


# The folder names a path to a layer's header may go through.
LAYER_FOLDERS = {part for _, folder, _ in LAYERS for part in pathlib.PurePath(folder).parts}


def included(text):
    """The headers text includes that may be a layer's: each one in quotes,
    and each in angle brackets whose path goes through no folder but a
    layer's (<../BoardRun.h> is the emulator's header; <yaml-cpp/Json.h>
    would be a library's, whatever its name)."""
    for quoted, angled in INCLUDE.findall(text):
        if quoted:
            yield quoted
        elif all(part in (".", "..") or part in LAYER_FOLDERS
                 for part in pathlib.PurePosixPath(angled).parts[:-1]):
            yield angled


def layer_files(root, folder, patterns):
    path = root / folder
    found = []
    for pattern in patterns:
        found.extend(p for p in path.glob(pattern) if p.is_file())
    return sorted(found)


def cmake_text(path):
    # Comments hold words, not dependencies.
    return re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8"))


def index_layers(root, problems):
    """Maps each layer's header names and library names to the layer."""
    headers, libraries = {}, {}
    for name, folder, _ in LAYERS:
        for header in layer_files(root, folder, ["*.h"]):
            other = headers.setdefault(header.name, name)
            if other != name:
                problems.append(f"{header.name} is a header of both {other} and {name}: "
                                "an include of it names no one layer")
        for cmake in layer_files(root, folder, ["CMakeLists.txt", "*.cmake"]):
            for library in ADD_LIBRARY.findall(cmake_text(cmake)):
                libraries[library] = name
    return headers, libraries


def check(root):
    problems = []
    headers, libraries = index_layers(root, problems)
    level = {name: lvl for name, _, lvl in LAYERS}

    def judge(where, layer, what, used):
        if used != layer and level[used] >= level[layer]:
            problems.append(f"{where}: {what} of layer {used}, which is not below "
                            f"layer {layer}")

    for name, folder, _ in LAYERS:
        for source in layer_files(root, folder, ["*.h", "*.cpp"]):
            text = source.read_text(encoding="utf-8", errors="replace")
            for header in included(text):
                used = headers.get(pathlib.PurePath(header).name)
                if used:
                    judge(source.relative_to(root), name, f"includes {header}", used)
        for cmake in layer_files(root, folder, ["CMakeLists.txt", "*.cmake"]):
            for args in LINK.findall(cmake_text(cmake)):
                for library in args.split()[1:]:
                    used = libraries.get(library)
                    if library not in LINK_KEYWORDS and used:
                        judge(cmake.relative_to(root), name, f"links {library}", used)
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    missing = [folder for _, folder, _ in LAYERS if not (root / folder).is_dir()]
    if missing:
        print(f"check_layers.py: {root} has no folder {', '.join(missing)}: "
              "not the source tree, or the layer table is out of date", file=sys.stderr)
        return 2
    try:
        problems = check(root)
    except OSError as error:
        print(f"check_layers.py: {error}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        count = len(problems)
        print(f"{count} {'use' if count == 1 else 'uses'} of a layer not below the user",
              file=sys.stderr)
        return 1
    print(f"{len(LAYERS)} layers, each using only layers below it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
