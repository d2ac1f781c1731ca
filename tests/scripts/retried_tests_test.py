#!/usr/bin/env python3
"""scripts/retried-tests.py on small ctest logs of the shape ctest writes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "retried-tests.py")


def run_block(index, name, output, passed):
    lines = [f"{index}/3 Testing: {name}", f"{index}/3 Test: {name}", 'Command: "x"', "Directory: /d",
             f'"{name}" start time: Jan 02 19:20 UTC', "Output:", "-" * 58, *output, "<end of output>",
             "Test time =   0.01 sec", "-" * 58, "Test Passed." if passed else "Test Failed.",
             f'"{name}" end time: Jan 02 19:20 UTC', "-" * 58, ""]
    return "\n".join(lines) + "\n"


class RetriedTests(unittest.TestCase):
    def retried(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as log:
            log.write("Start testing: Jan 02 19:20 UTC\n" + "-" * 58 + "\n" + text)
        try:
            result = subprocess.run([sys.executable, SCRIPT, log.name], capture_output=True, text=True, check=True)
        finally:
            os.unlink(log.name)
        return result.stdout.splitlines()

    def test_names_each_test_that_passed_only_on_its_second_run_with_why(self):
        log = (run_block(1, "e2e.QmFetch", ["[ RUN ] x", "ShellExecuteEx failed: Internal error"], False)
               + run_block(2, "Decision", ["ok"], True)
               + run_block(3, "QmList", ["step 1", "cannot replace: error 5: Access denied"], False)
               + run_block(1, "e2e.QmFetch", ["all good"], True)
               + run_block(3, "QmList", ["all good"], True))
        self.assertEqual(self.retried(log), ["e2e.QmFetch: ShellExecuteEx failed: Internal error",
                                             "QmList: cannot replace: error 5: Access denied"])

    def test_a_test_that_failed_twice_or_passed_at_once_is_not_named(self):
        log = (run_block(1, "Twice", ["Failure"], False) + run_block(1, "Twice", ["Failure again"], False)
               + run_block(2, "Once", [], True))
        self.assertEqual(self.retried(log), [])

    def test_a_failed_run_without_a_telling_line_gives_its_last_line(self):
        log = run_block(1, "Quiet", ["first", "last words"], False) + run_block(1, "Quiet", [], True)
        log += run_block(2, "Mute", [], False) + run_block(2, "Mute", [], True)
        self.assertEqual(self.retried(log), ["Quiet: last words", "Mute: (no output)"])


if __name__ == "__main__":
    unittest.main()
