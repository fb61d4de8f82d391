"""lcov tracefiles merged into one: each line's, function's and branch's
counts summed over the runs, the summary records worked out again."""


def _add(table, key, count):
    if count == "-":  # a branch whose condition never ran
        table.setdefault(key, "-")
    else:
        before = table.get(key, "-")
        table[key] = int(count) + (0 if before == "-" else before)


class _File:
    def __init__(self):
        self.functions = {}   # name: first line
        self.calls = {}       # name: count
        self.branches = {}    # (line, block, branch): count or "-"
        self.lines = {}       # line: count

    def record(self, tag, value):
        if tag == "FN":
            line, name = value.split(",", 1)
            self.functions.setdefault(name, int(line))
        elif tag == "FNDA":
            count, name = value.split(",", 1)
            _add(self.calls, name, count)
        elif tag == "BRDA":
            line, block, branch, taken = value.split(",")
            _add(self.branches, (int(line), int(block), int(branch)), taken)
        elif tag == "DA":
            line, count = value.split(",")[:2]
            _add(self.lines, int(line), count)
        # FNF, FNH, BRF, BRH, LF and LH are worked out again

    def write(self, out, source):
        out.append("TN:")
        out.append(f"SF:{source}")
        for name, line in sorted(self.functions.items(), key=lambda f: (f[1], f[0])):
            out.append(f"FN:{line},{name}")
        for name in sorted(self.functions, key=lambda n: (self.functions[n], n)):
            out.append(f"FNDA:{self.calls.get(name, 0)},{name}")
        out.append(f"FNF:{len(self.functions)}")
        out.append(f"FNH:{sum(1 for n in self.functions if self.calls.get(n, 0))}")
        for key in sorted(self.branches):
            out.append("BRDA:{},{},{},{}".format(*key, self.branches[key]))
        out.append(f"BRF:{len(self.branches)}")
        out.append(f"BRH:{sum(1 for c in self.branches.values() if c not in ('-', 0))}")
        for line in sorted(self.lines):
            out.append(f"DA:{line},{self.lines[line]}")
        out.append(f"LF:{len(self.lines)}")
        out.append(f"LH:{sum(1 for c in self.lines.values() if c)}")
        out.append("end_of_record")


def merge(texts):
    """One tracefile (text) of the tracefiles' texts. Raises ValueError for
    a text that is not a tracefile."""
    files = {}
    for text in texts:
        current = None
        for number, line in enumerate(text.splitlines(), 1):
            if not line or line.startswith("TN:"):
                continue
            tag, _, value = line.partition(":")
            if tag == "SF":
                current = files.setdefault(value, _File())
            elif tag == "end_of_record":
                current = None
            elif current is None:
                raise ValueError(f"line {number}: {tag} outside a file's record")
            else:
                try:
                    current.record(tag, value)
                except ValueError:
                    raise ValueError(f"line {number}: not an lcov record: {line!r}") from None
    out = []
    for source in sorted(files):
        files[source].write(out, source)
    return "\n".join(out) + "\n" if out else ""
