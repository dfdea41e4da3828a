"""The simulated Base's random faults and the outcome the updater gives for each, read from
the table in docs/simulated-base.md, so that the soak and the page people read say the same.

A row names one fault or several, each in backticks as the simulator prints it, its numbers as
capital letters (`refuse-page P:K`); its outcome is one outcome, or outcomes for ranges of a
letter, parted by semicolons:
    `device-gone` (no firmware sent)
    `updated` for K 1 to 4; `page-refused` for K = 5
    `no-answer` (3 s) for P before the last page; `updated` for P = the last page
What stands in brackets is for people. A fault whose page P lies past the firmware's last page
never fires: the Base is updated.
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


def _without_brackets(text):
    out, depth = "", 0
    for c in text:
        depth += c == "("
        if depth == 0:
            out += c
        depth -= c == ")" and depth > 0
    return out


CONDITION = re.compile(r"([a-z-]+) for ([A-Z]+) (?:(?:from )?(\d+) to (\d+)|= (\d+)|(before|=) the last page)")


def _rule(text, where):
    """A function (values, pages) -> outcome for a row's outcome text."""
    text = " ".join(_without_brackets(text).replace("`", "").split())
    parts = [p.strip() for p in re.split(r"[;,]", text) if p.strip()]
    if len(parts) == 1 and " " not in parts[0]:
        only = _outcome(parts[0], where)
        return lambda v, pages: only
    cases = []
    for part in parts:
        m = CONDITION.fullmatch(part)
        if not m:
            raise Unknown(f"{where}: the soak cannot read the outcome {text!r}")
        outcome, letter = _outcome(m.group(1), where), m.group(2)
        if m.group(6) == "before":
            test = (lambda n: lambda v, pages: v[n] < pages)(letter)
        elif m.group(6) == "=":
            test = (lambda n: lambda v, pages: v[n] == pages)(letter)
        else:
            low, high = int(m.group(3) or m.group(5)), int(m.group(4) or m.group(5))
            test = (lambda n, lo, hi: lambda v, pages: lo <= v[n] <= hi)(letter, low, high)
        cases.append((outcome, test))

    def pick(v, pages):
        for outcome, test in cases:
            if test(v, pages):
                return outcome
        raise Unknown(f"{where}: no outcome for {v}")
    return pick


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
        """rows: (fault cell, outcome cell)."""
        self.rows = []
        for cell, text in rows:
            names = re.findall(r"`([^`]+)`", _without_brackets(cell)) or [cell]
            for name in names:
                name = name.strip().removeprefix("--")
                where = f"fault {name}"
                pattern, letters = _pattern(name)
                self.rows.append((name, pattern, letters, _rule(text, where)))

    def outcome(self, fault, pages):
        """The outcome the updater gives a Base drawn with `fault` ("none", or the simulator's
        name with its values) when the firmware has `pages` pages."""
        for name, pattern, names, rule in self.rows:
            m = pattern.match(fault)
            if not m:
                continue
            values = {n: int(v) for n, v in zip(names, m.groups())}
            if values.get("P", 0) > pages:
                return "updated"  # its page never comes
            return rule(values, pages)
        if fault == "none":
            return "updated"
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
                rows.append((cells[fault_col], cells[outcome_col]))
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
