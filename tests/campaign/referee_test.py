#!/usr/bin/python3
"""The referee's reading of a success line's chain, on small fixtures: which
chains stand for three finished backups and which make the line a false
success. Run: python3 tests/campaign/referee_test.py"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import referee  # noqa: E402


def chain(text):
    """'d:ok e:ok f:dropped f:ok' -> the backup statements of a chain."""
    out = []
    for k, item in enumerate(text.split()):
        folder, outcome = item.split(":")
        text = "backup database ZAVAZ to disk='%s:\\camp\\%d'" % (folder.upper(), k)
        out.append(referee.Stmt(1000.0 + k, 1, "rpc:sp_prepexec", outcome, text))
    return out


class FinishedThree(unittest.TestCase):
    # chain, the positions of the three backups the line stands for (None: false success)
    CASES = [
        ("d:ok e:ok f:ok", [0, 1, 2]),
        # the one reconnect of a tick, on whichever folder lost the link
        ("d:dropped d:ok e:ok f:ok", [1, 2, 3]),
        ("d:ok e:reset e:ok f:ok", [0, 2, 3]),
        ("d:ok e:ok f:dropped f:ok", [0, 1, 3]),
        # a chain merged into the next line's: its own start counts
        ("d:ok e:error d:ok e:ok f:ok", [2, 3, 4]),
        ("d:ok e:ok", None),
        ("d:ok e:ok f:dropped", None),
        ("d:ok e:error f:ok", None),
        ("d:ok f:ok", None),
        ("e:ok d:ok f:ok", None),
        ("d:ok e:ok f:ok d:ok", None),
        ("d:ok e:ok f:ok f:error", None),
        ("", None),
    ]

    def test_cases(self):
        for text, expected in self.CASES:
            with self.subTest(chain=text):
                stmts = chain(text)
                three = referee.finished_three(stmts)
                self.assertEqual(expected, None if three is None else [stmts.index(s) for s in three])


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    ok = result.wasSuccessful()
    cases = len(FinishedThree.CASES)
    print("referee_test: %d cases %s" % (cases, "passed" if ok else "FAILED"))
    sys.exit(0 if ok else 1)
