#!/usr/bin/env python3
"""Names each test of a ctest log (Testing/Temporary/LastTest.log) that
failed and then passed when ctest ran it again (--repeat until-pass), with
the first line of its failed run that says why: one line a test, nothing
when every test passed at once.
Usage: retried-tests.py LOG"""
import re
import sys

# The words of a line that tells why a run failed, in Wine's and the tests' output.
_WHY = re.compile(r"fail|error|timeout|timed out|exception|abort|denied|internal", re.IGNORECASE)


def runs_of(lines):
    """(name, passed, output lines) for each run, in the log's order."""
    name, output, in_output = None, [], False
    for line in lines:
        line = line.rstrip("\n")
        start = re.match(r"^\d+/\d+ Test: (.*)$", line)
        if start:
            name, output, in_output = start.group(1), [], False
        elif line == "Output:":
            in_output = True
        elif line == "<end of output>":
            in_output = False
        elif in_output:
            if not re.fullmatch(r"-{20,}", line):
                output.append(line)
        elif name is not None and line.startswith("Test Passed"):
            yield name, True, output
            name = None
        elif name is not None and line.startswith("Test Failed"):
            yield name, False, output
            name = None


def why(output):
    for line in output:
        if _WHY.search(line):
            return line.strip()[:200]
    tail = [line.strip() for line in output if line.strip()]
    return tail[-1][:200] if tail else "(no output)"


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as log:
        first_failure, passed = {}, set()
        for name, ok, output in runs_of(log):
            if ok:
                passed.add(name)
            elif name not in first_failure:
                first_failure[name] = why(output)
    for name, reason in first_failure.items():
        if name in passed:
            print(f"{name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
