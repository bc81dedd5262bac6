"""The built deciding tool: whole reports and exit status for its command lines.

Usage: python3 analyzer_program_test.py ANALYZER [wine]
"""

import subprocess
import sys
import unittest

ANALYZER = sys.argv[1]
PREFIX = sys.argv[2:]
del sys.argv[1:]


def run(*args):
    done = subprocess.run([*PREFIX, ANALYZER, *args], capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8")


class Analyzer(unittest.TestCase):
    def test_whole_report_for_a_cleaner(self):
        code, out = run("C:\\Program Files\\Tool\\tool.exe", "CLEAN", "CLEAN", "CLEAN",
                        "UNSIGNED", "POSSIBLE_CLEANER")
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines(), [
            'File: "C:\\Program Files\\Tool\\tool.exe"',
            'Travesk1 = "CLEAN"                        0  no sign of packing',
            'Travesk2 = "CLEAN"                        0  none of the seven function names',
            'Travesk3 = "CLEAN"                        0  no writable and executable section',
            'Signature = "UNSIGNED"                    0  not signed',
            'Dorsik = "POSSIBLE_CLEANER"               +3  imports process, cleanup and'
            ' service control',
            "Score: 3 (suspicious from 3, clean up to 1 with 3 of 4 analyzers answering)",
            "Decision: The findings add up to 3 points, at least 3.",
            "Kelvarotha:",
            "SUSPICIOUS",
        ])
        # LF only, also from the Windows build.
        self.assertNotIn("\r", out)

    def test_verdicts_through_the_command_line(self):
        cases = [
            (("CLEAN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), "Kelvarotha:\nCLEAN\n"),
            (("CLEAN", "CLEAN", "CLEAN", "VALID", "POSSIBLE_CLEANER"), "Kelvarotha:\nCLEAN\n"),
            (("UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN"), None),
            # The unsigned injector: two of the seven names decide on their own.
            (("CLEAN", "SUSPICIOUS", "CLEAN", "UNSIGNED", "NOT_DETECTED"),
             "Kelvarotha:\nSUSPICIOUS\n"),
            # No Travesk1 answer and travesk2's UNKNOWN, and the file cannot be read for a
            # look of the analyzer's own: two answers are too few.
            (("UNKNOWN", "UNKNOWN", "CLEAN", "UNSIGNED", "NOT_DETECTED"), None),
            # An empty finding arrives as "" and is no answer.
            (("", "", "CLEAN", "UNSIGNED", "NOT_DETECTED"), None),
        ]
        for findings, tail in cases:
            with self.subTest(findings):
                code, out = run("C:\\x.exe", *findings)
                self.assertEqual(code, 0)
                if tail is None:
                    self.assertNotIn("Kelvarotha:", out)
                else:
                    self.assertTrue(out.endswith(tail), out)

    def test_wrong_argument_counts(self):
        # A finding with a double quote in it splits into more arguments: no verdict then.
        for args in (("C:\\x.exe",), ("C:\\x.exe", "CLEAN", "CLEAN", "CLEAN", "UNSIGNED"),
                     ("C:\\x.exe", "CLE", "AN", "CLEAN", "CLEAN", "UNSIGNED", "NOT_DETECTED")):
            with self.subTest(len(args)):
                code, out = run(*args)
                self.assertEqual(code, 0)
                self.assertNotIn("Kelvarotha:", out)
                self.assertIn("No verdict.", out)
        code, out = run()
        self.assertEqual(code, 1)
        self.assertNotIn("Kelvarotha:", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
