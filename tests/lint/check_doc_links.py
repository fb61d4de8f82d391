#!/usr/bin/env python3
"""Fails when a link of the project's Markdown pages leads nowhere.

Every relative link and image in the pages (the top README.md, docs/*.md,
emu/README.md and any other .md file of the tree) must name a file or
folder that exists, and a `#anchor`, in the same page or in another .md
page, a heading of that page. Anchors are made from a heading as GitHub
makes them: its text without code marks and link targets, lower case,
every character other than a letter, a digit, a space, a hyphen or an
underscore left out, spaces made hyphens; a second heading of the same
anchor gets "-1", a third "-2". Links with a scheme (https:, mailto:) are
not followed. Links in code (fenced blocks, `spans`) are no links.

Usage: check_doc_links.py SOURCE_DIR
"""

import pathlib
import re
import sys

# Folders that hold no page of the project's own: build trees, the web
# page's fetched libraries, version control.
SKIPPED_FOLDERS = {".git", "build", "node_modules"}

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.DOTALL)
# [text](target) and ![alt](target), the text on one or more lines; the
# target maybe in angle brackets, maybe with a "title".
LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s()]+)(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target, a reference definition on a line of its own.
DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(\S+)", re.MULTILINE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def pages(root):
    """Every .md file of the tree, outside the skipped folders."""
    found = []
    for path in sorted(root.rglob("*.md")):
        relative = path.relative_to(root)
        if any(part in SKIPPED_FOLDERS for part in relative.parts[:-1]):
            continue
        found.append(path)
    return found


def outside_fences(text):
    """The text with every line of a fenced code block made empty, so that
    offsets keep their line numbers."""
    lines = text.split("\n")
    fence = None
    for number, line in enumerate(lines):
        opened = FENCE.match(line)
        if fence is None:
            if opened:
                fence = opened.group(1)
                lines[number] = ""
        else:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence) \
                    and not line.strip()[len(opened.group(1)):].strip():
                fence = None
            lines[number] = ""
    return "\n".join(lines)


def without_code_spans(text):
    """Each code span replaced by as many x's, its line feeds kept. A span
    does not cross a blank line."""
    paragraphs = re.split(r"(\n[ \t]*\n)", text)
    blanked = []
    for paragraph in paragraphs:
        blanked.append(CODE_SPAN.sub(
            lambda m: re.sub(r"[^\n]", "x", m.group(0)), paragraph))
    return "".join(blanked)


def slug(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = text.replace("`", "")
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(text):
    """The anchors of a page's headings, in order."""
    found = []
    seen = {}
    for line in outside_fences(text).split("\n"):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.append(base if count == 0 else f"{base}-{count}")
    return set(found)


def links(text):
    """(line, target) of every link and image of a page, outside code."""
    plain = without_code_spans(outside_fences(text))
    for match in LINK.finditer(plain):
        target = match.group(2)
        if target.startswith("<") and target.endswith(">"):
            target = target[1:-1]
        yield plain.count("\n", 0, match.start(2)) + 1, target
    for match in DEFINITION.finditer(plain):
        yield plain.count("\n", 0, match.start(1)) + 1, match.group(1)


def check(root):
    """One complaint for each link that leads nowhere."""
    complaints = []
    known = {}

    def anchors_of(path):
        if path not in known:
            known[path] = anchors(path.read_text(encoding="utf-8"))
        return known[path]

    for page in pages(root):
        name = page.relative_to(root).as_posix()
        for line, target in links(page.read_text(encoding="utf-8")):
            if SCHEME.match(target) or target.startswith("//"):
                continue
            path_part, _, anchor = target.partition("#")
            where = f"{name}:{line}: {target}"
            linked = (page.parent / path_part).resolve() if path_part else page
            if path_part:
                if path_part.startswith("/"):
                    complaints.append(f"{where}: an absolute path; give one relative to the page")
                    continue
                try:
                    linked.relative_to(root.resolve())
                except ValueError:
                    complaints.append(f"{where}: leads out of the tree")
                    continue
                if not linked.exists():
                    complaints.append(f"{where}: no such file or folder")
                    continue
            if not anchor:
                continue
            if linked.is_dir() or linked.suffix != ".md":
                complaints.append(f"{where}: an anchor into {path_part}, which is no Markdown page")
            elif anchor not in anchors_of(linked):
                page_name = linked.relative_to(root.resolve()).as_posix() if path_part else name
                complaints.append(f"{where}: {page_name} has no heading with the anchor #{anchor}")
    return complaints


def main(argv):
    if len(argv) != 2 or not pathlib.Path(argv[1]).is_dir():
        print("usage: check_doc_links.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    complaints = check(root)
    for complaint in complaints:
        print(complaint)
    if complaints:
        print(f"{len(complaints)} link(s) of the Markdown pages lead nowhere")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
