"""The documentation's link check on small trees, each with one link to judge."""

import pathlib
import subprocess
import sys

import pytest

import check_doc_links

SCRIPT = pathlib.Path(check_doc_links.__file__)

# A tree like the project's: the top README, a page of the manual, and a
# README of a folder, with the headings the links below aim at.
PAGES = {
    "README.md": "# The firmware\n\n## What this is\n\n## The emulator engine\n",
    "docs/board.md": ("# The emulated board\n\n## Options\n\n"
                      "## Outputs of the target build (`build/target/`)\n\n"
                      "## The driver's named codes\n\n## Options\n\n"
                      "```sh\n# not a heading: a comment in a block of code\n```\n"),
    "emu/README.md": "# emu\n",
    "emu/web/board-page.png": "",
}


def make_tree(root, files):
    for path, text in {**PAGES, **files}.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)],
                          capture_output=True, text=True, check=False)


@pytest.mark.parametrize("files, complaint", [
    ({}, None),
    # A page, a folder, a heading of this page or of another.
    ({"docs/web.md": "See [the board](board.md), [the tree](../emu/), [up](#web).\n\n# Web\n"}, None),
    ({"README.md": "See [the engine](#the-emulator-engine).\n\n## The emulator engine\n"}, None),
    ({"docs/web.md": "[options](board.md#options)\n"}, None),
    # Anchors as GitHub makes them: no code marks, no punctuation, and a
    # second heading of one anchor numbered.
    ({"docs/web.md": "[out](board.md#outputs-of-the-target-build-buildtarget)\n"}, None),
    ({"docs/web.md": "[codes](board.md#the-drivers-named-codes)\n"}, None),
    ({"docs/web.md": "[again](board.md#options-1)\n"}, None),
    ({"docs/web.md": "[thrice](board.md#options-2)\n"},
     "docs/web.md:1: board.md#options-2: docs/board.md has no heading with the anchor #options-2"),
    # A comment in a block of code is no heading.
    ({"docs/web.md": "[comment](board.md#not-a-heading-a-comment-in-a-block-of-code)\n"},
     "docs/board.md has no heading with the anchor #not-a-heading-a-comment-in-a-block-of-code"),
    # A file that is not there, from a page in a folder or at the top.
    ({"docs/web.md": "Intro.\n\n![The page](emu/web/board-page.png)\n"},
     "docs/web.md:3: emu/web/board-page.png: no such file or folder"),
    ({"docs/web.md": "![The page](../emu/web/board-page.png)\n"}, None),
    ({"emu/README.md": "# emu\n\nSee [the layers](README.md#layout).\n"},
     "emu/README.md:3: README.md#layout: emu/README.md has no heading with the anchor #layout"),
    # An anchor missing from this page; a link whose text spans lines.
    ({"README.md": "# The firmware\n\nSee [The\nemulator engine](#the-emulator-engine).\n"},
     "README.md:4: #the-emulator-engine: README.md has no heading with the anchor #the-emulator-engine"),
    # An anchor into a file that is no page; an absolute path; out of the tree.
    ({"docs/web.md": "[png](../emu/web/board-page.png#top)\n"}, "which is no Markdown page"),
    ({"docs/web.md": "[abs](/docs/board.md)\n"}, "an absolute path"),
    ({"docs/web.md": "[out](../../elsewhere.md)\n"}, "leads out of the tree"),
    # Links in code are no links; links with a scheme are not followed.
    ({"docs/web.md": "Write `[x](missing.md)`.\n\n```md\n[y](missing.md)\n```\n"}, None),
    ({"docs/web.md": "[RE2](https://github.com/google/re2/wiki/Syntax), [mail](mailto:a@b.c)\n"}, None),
    # A reference definition is a link too.
    ({"docs/web.md": "[the board][b]\n\n[b]: boards.md\n"}, "docs/web.md:3: boards.md: no such file or folder"),
    # Pages in a build tree are not the project's.
    ({"build/host/docs/x.md": "[gone](nowhere.md)\n"}, None),
])
def test_judges_each_link(tmp_path, files, complaint):
    make_tree(tmp_path, files)
    result = run(tmp_path)
    if complaint is None:
        assert result.returncode == 0, result.stdout + result.stderr
    else:
        assert result.returncode == 1
        assert complaint in result.stdout


def test_every_broken_link_is_listed(tmp_path):
    make_tree(tmp_path, {"docs/web.md": "[a](a.md) [b](#b)\n[c](board.md#c)\n"})
    result = run(tmp_path)
    assert result.returncode == 1
    assert len([line for line in result.stdout.splitlines() if line.startswith("docs/web.md:")]) == 3
    assert "3 link(s) of the Markdown pages lead nowhere" in result.stdout


@pytest.mark.parametrize("arguments", [[], ["a", "b"], ["/nonexistent/tree"]])
def test_a_bad_command_line_is_refused(arguments):
    result = subprocess.run([sys.executable, str(SCRIPT), *arguments],
                            capture_output=True, text=True, check=False)
    assert result.returncode == 2
    assert result.stderr.strip()
