"""The stack bound of each image against what the board observes: the
bound is never below the high-water of a run, and the run follows the
bound's chain as far as the inputs lead it; below that the chain goes where
the run does not (a path the firmware has but these inputs never take)."""

import json
import os
import re
from pathlib import Path

import pytest

from vostrel_board import Board

IMAGES = {Path(p).stem: Path(p) for p in os.environ["STACK_IMAGES"].split(":")}

# Inputs that drive each image through its printing: the demonstration over
# its whole input range with gain commands, the waveform through every
# command and an unknown one.
SCENARIOS = {
    "VostrelEx": dict(inputs=dict(adc0="sine:0.7:0.5:0.6"), sends=[b"3", b"0", b"7"], seconds=20.0),
    "Waveform": dict(inputs={}, sends=[b"s", b"t5", b"w9", b"x"], seconds=5.0),
}


def reset_bound(image):
    report = json.loads(image.with_suffix(".stack.json").read_text())
    [entry] = [e for e in report["entries"] if e["entry"] == "reset" and e["stack"] == "system"]
    return entry


def called_edges(profile):
    """(caller, callee) pairs of a callgrind profile; names by number after
    their first mention."""
    names, edges, caller = {}, set(), None
    for line in profile.read_text().splitlines():
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if not m:
            continue
        kind, number, name = m.groups()
        if name:
            names[number] = name
        if kind == "fn":
            caller = names[number]
        else:
            edges.add((caller, names[number]))
    return edges


@pytest.mark.parametrize("name", sorted(SCENARIOS))
def test_bound_covers_the_observed_high_water(name, tmp_path):
    image, scenario = IMAGES[name], SCENARIOS[name]
    entry = reset_bound(image)
    assert entry["fits"] and entry["bound"] <= 512
    board = Board(str(image), coverage=True, **scenario["inputs"])
    step = scenario["seconds"] / (len(scenario["sends"]) + 1)
    for data in scenario["sends"]:
        board.run(step)
        board.send(data)
    board.run(step)
    observed = board.stack_high_water
    assert 0 < observed <= entry["bound"]

    board.write_profile(tmp_path / "run.callgrind")
    edges = called_edges(tmp_path / "run.callgrind")
    callees = {callee for _, callee in edges}
    chain = [link["function"] for link in entry["chain"]]
    names = [{link["function"], *link["aliases"]} for link in entry["chain"]]
    taken = 1
    while taken < len(chain) and any((a, b) in edges for a in names[taken - 1] for b in names[taken]):
        taken += 1
    # From main down through printf into the formatter at least, the board
    # makes the calls of the chain; where the run leaves it, the chain's next
    # function is one the run never enters at all.
    assert chain[1] == "main" and taken >= 4, chain
    if taken < len(chain):
        assert not names[taken] & callees, (chain[taken], "called, but not from", chain[taken - 1])
    untaken = sum(link["frame"] for link in entry["chain"][taken - 1:])
    print(f"{name}: bound {entry['bound']}, observed {observed} (+{entry['bound'] - observed}); "
          f"the run stops following the chain at {chain[taken - 1]}, whose part of the bound is {untaken}")
