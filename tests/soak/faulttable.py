"""The simulated Base's random faults and the outcome the updater gives for each, read from
the table in docs/simulated-base.md, so that the soak and the page people read say the same.

A row names a fault as the simulator prints it, its numbers as capital letters
(`refuse-page P:K`), and the outcome in one of three forms:
    OUTCOME
    OUTCOME for K from 1 to 4, OTHER for K = 5
    OUTCOME (OTHER when P is the last page)
A fault whose page P lies past the firmware's last page never fires: the Base is updated.
"""
import re
from pathlib import Path

OUTCOMES = {"updated", "open-failed", "port-not-found", "package-invalid", "image-failed",
            "wrong-boot-loader", "no-answer", "page-refused", "link-lost", "device-gone", "timed-out",
            "cancelled", "stopped"}


class Unknown(Exception):
    """A fault the table does not name, or a row the soak cannot read."""


def _outcome(word, where):
    word = word.strip().strip("`")
    if word not in OUTCOMES:
        raise Unknown(f"{where}: {word!r} is no outcome of the updater")
    return word


def _rule(text, where):
    """A function (values, pages) -> outcome for a row's outcome text."""
    text = " ".join(text.replace("`", "").split())
    m = re.fullmatch(r"([a-z-]+) \(([a-z-]+) when P is the last page\)", text)
    if m:
        usual, last = _outcome(m.group(1), where), _outcome(m.group(2), where)
        return lambda v, pages: last if v["P"] == pages else usual
    parts = [p.strip() for p in text.split(",")]
    if len(parts) > 1:
        cases = []
        for part in parts:
            m = re.fullmatch(r"([a-z-]+) for ([A-Z]+) (?:from (\d+) to (\d+)|= (\d+))", part)
            if not m:
                raise Unknown(f"{where}: the soak cannot read the outcome {text!r}")
            low = int(m.group(3) or m.group(5))
            high = int(m.group(4) or m.group(5))
            cases.append((_outcome(m.group(1), where), m.group(2), low, high))

        def pick(v, pages):
            for outcome, name, low, high in cases:
                if low <= v[name] <= high:
                    return outcome
            raise Unknown(f"{where}: no outcome for {v}")
        return pick
    only = _outcome(text, where)
    return lambda v, pages: only


def _pattern(name):
    """The regular expression of a fault's name: its capital letters become numbers."""
    names = []
    out = ""
    for token in re.split(r"([A-Z]+)", name):
        if re.fullmatch(r"[A-Z]+", token):
            names.append(token)
            out += r"(\d+)"
        else:
            out += re.escape(token)
    return re.compile(out + r"$"), names


class FaultTable:
    def __init__(self, rows):
        """rows: (fault name with its letters, outcome text)."""
        self.rows = []
        for name, text in rows:
            where = f"fault {name}"
            pattern, names = _pattern(name)
            self.rows.append((name, pattern, names, _rule(text, where)))

    def outcome(self, fault, pages):
        """The outcome the updater gives a Base drawn with `fault` ("none", or the simulator's
        name with its values) when the firmware has `pages` pages."""
        if fault == "none":
            return "updated"
        for name, pattern, names, rule in self.rows:
            m = pattern.match(fault)
            if not m:
                continue
            values = {n: int(v) for n, v in zip(names, m.groups())}
            if values.get("P", 0) > pages:
                return "updated"  # its page never comes
            return rule(values, pages)
        raise Unknown(f"the fault table of docs/simulated-base.md has no row for {fault!r}")


def parse(text):
    """The rows of the first table whose header has a fault column and an outcome column."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        cells = _cells(line)
        if not cells:
            continue
        lower = [c.lower() for c in cells]
        fault_col = next((k for k, c in enumerate(lower) if "fault" in c), None)
        outcome_col = next((k for k, c in enumerate(lower) if "outcome" in c or "result" in c), None)
        if fault_col is None or outcome_col is None or i + 1 >= len(lines) or "---" not in lines[i + 1]:
            continue
        rows = []
        for row in lines[i + 2:]:
            cells = _cells(row)
            if not cells:
                break
            if len(cells) > max(fault_col, outcome_col):
                rows.append((cells[fault_col].strip("`").removeprefix("--"), cells[outcome_col]))
        return rows
    return []


def _cells(line):
    line = line.strip()
    if not line.startswith("|"):
        return None
    return [c.strip() for c in line.strip("|").split("|")]


def load(path):
    rows = parse(Path(path).read_text(encoding="utf-8"))
    if not rows:
        raise SystemExit(f"soak: {path} has no table of faults and outcomes")
    try:
        return FaultTable(rows)
    except Unknown as e:
        raise SystemExit(f"soak: {path}: {e}")
