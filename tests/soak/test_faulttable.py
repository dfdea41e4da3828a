#!/usr/bin/env python3
"""The soak's reading of the fault table: a wrong expectation there would show as a mismatch
the program is not to blame for, or hide one it is."""
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing of the soak lands in the source tree
import faulttable  # noqa: E402

PAGE = """# A page

| Fault (drawn values) | What the Base does | Result |
|---|---|---|
| `none` | nothing wrong | `updated` |
| `no-poll-answer` | never answers the poll | `timed-out` (with `--reset-timeout`; without one, the run waits) |
| `version wrong`, `--version lower` | another version | `wrong-boot-loader` |
| `refuse-page P:K` (P 1 to 4, K 1 to 5) | '@' to the first K sends of page P | `updated` for K 1 to 4; `page-refused` for K = 5 |
| `garbage-page P` | '?' to page P | `page-refused` |
| `silent-after-page P` | silent after page P | `no-answer` (3 s) for P before the last page; `updated` for P = the last page (the end marker has no answer: `unplugged after page P`) |
| `unplug-at-page P` | unplugs as page P arrives | `device-gone` |
| `answer-delay MS` (200, 700) | late answers | `updated` (slower) |

| Not this | table |
|---|---|
| `x` | `y` |
"""


class FaultTableTest(unittest.TestCase):
    def setUp(self):
        self.table = faulttable.FaultTable(faulttable.parse(PAGE))

    def test_outcomes(self):
        pages = 3
        cases = [
            ("none", "updated"),
            ("no-poll-answer", "timed-out"),
            ("version wrong", "wrong-boot-loader"),
            ("version lower", "wrong-boot-loader"),
            ("garbage-page 1", "page-refused"),
            ("refuse-page 2:1", "updated"),
            ("refuse-page 2:4", "updated"),
            ("refuse-page 2:5", "page-refused"),
            ("refuse-page 4:5", "updated"),        # past the last page: never fires
            ("silent-after-page 1", "no-answer"),
            ("silent-after-page 3", "updated"),    # the last page
            ("silent-after-page 4", "updated"),
            ("unplug-at-page 3", "device-gone"),
            ("unplug-at-page 4", "updated"),
            ("answer-delay 1500", "updated"),
        ]
        for fault, expected in cases:
            with self.subTest(fault=fault):
                self.assertEqual(self.table.outcome(fault, pages), expected)

    def test_a_fault_it_does_not_know_is_named(self):
        for fault in ("version long", "refuse-page 2", "version", "no-poll-answer 3", "refuse-page 2:6", "x"):
            with self.subTest(fault=fault):
                with self.assertRaises(faulttable.Unknown):
                    self.table.outcome(fault, 3)

    def test_rows_it_cannot_read_are_refused(self):
        for outcome in ("`bricked`", "`updated` mostly", "`updated` for K 1 to 4 or so",
                        "`updated` for K 1 to 4; `bricked` for K = 5"):
            with self.subTest(outcome=outcome):
                with self.assertRaises(faulttable.Unknown):
                    faulttable.FaultTable([("refuse-page P:K", outcome)])

    def test_the_projects_own_page(self):
        page = HERE.parent.parent / "docs" / "simulated-base.md"
        rows = faulttable.parse(page.read_text(encoding="utf-8"))
        self.assertTrue(rows, "docs/simulated-base.md has no table of faults and results")
        table = faulttable.FaultTable(rows)  # every row one the soak can read
        for fault in ("none", "no-poll-answer", "refuse-page 2:5", "silent-after-page 1", "unplug-in-reset-wait"):
            with self.subTest(fault=fault):
                table.outcome(fault, 3)


if __name__ == "__main__":
    unittest.main()
