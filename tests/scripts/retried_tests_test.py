#!/usr/bin/env python3
"""scripts/retried-tests.py on small ctest logs of the shape ctest writes, and
the run's last lines that scripts/run-summary.sh prints from it."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "retried-tests.py")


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


class RunSummary(unittest.TestCase):
    """The last lines of a run, as scripts/test.sh ends: two trees' tests."""

    def summary(self, gcc_log, x64_log):
        with tempfile.TemporaryDirectory() as trees:
            for tree, text in (("gcc", gcc_log), ("x64", x64_log)):
                if text is not None:
                    folder = os.path.join(trees, tree, "Testing", "Temporary")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "LastTest.log"), "w") as log:
                        log.write(text)
            script = ('source "$root/scripts/run-summary.sh"; trap summary EXIT; '
                      'for tree in gcc x64; do begin "tests, $tree" "$trees/$tree"; '
                      'note_retries "$tree" "$trees/$tree"; record 0; done')
            result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True,
                                    env=dict(os.environ, root=ROOT, trees=trees))
        return result.stdout[result.stdout.index("== summary"):].splitlines()

    def test_a_retry_is_named_in_the_last_lines_and_the_run_still_passes(self):
        retried = run_block(1, "e2e.QmFetch", ["ShellExecuteEx failed: Internal error"], False) \
            + run_block(1, "e2e.QmFetch", [], True)
        lines = self.summary(run_block(1, "Decision", [], True), retried)
        self.assertTrue(lines[1].startswith("  passed: tests, gcc"))
        self.assertTrue(lines[2].startswith("  passed: tests, x64"))
        self.assertEqual(lines[3:], ["== 1 test(s) passed only on their second run (the run counts them as passed):",
                                     "  x64: e2e.QmFetch: ShellExecuteEx failed: Internal error"])

    def test_no_retry_gives_no_retry_lines(self):
        lines = self.summary(run_block(1, "Decision", [], True), run_block(1, "Other", [], True))
        self.assertEqual(len(lines), 3)

    def test_a_log_that_cannot_be_read_is_said_so(self):
        lines = self.summary(run_block(1, "Decision", [], True), None)
        unknown = [line for line in lines if line.startswith("  unknown: ")]
        self.assertEqual(len(unknown), 1)
        self.assertIn("x64 tree needed their second run", unknown[0])
        self.assertIn("No such file", unknown[0])


if __name__ == "__main__":
    unittest.main()
