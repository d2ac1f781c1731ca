#!/usr/bin/env python3
"""scripts/debian-source.sh's choice of a Debian source version, with an
apt-cache of our own on the PATH that lists the versions a case gives."""
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class DebianSourceVersion(unittest.TestCase):
    def chosen(self, listed, wanted):
        with tempfile.TemporaryDirectory() as bin_dir:
            fake = os.path.join(bin_dir, "apt-cache")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\n" + "".join(f"echo 'Version: {v}'\n" for v in listed))
            os.chmod(fake, 0o755)
            # As the build scripts run it: set -euo pipefail.
            script = 'set -euo pipefail; source "$root/scripts/debian-source.sh"; ' \
                     'v=$(debian_source_version pkg "$wanted"); echo "chosen:$v"'
            done = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                                  env=dict(os.environ, root=ROOT, wanted=wanted,
                                           PATH=bin_dir + os.pathsep + os.environ["PATH"]))
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip().removeprefix("chosen:")

    def test_the_upstream_part_is_matched_without_epoch_revision_or_repack(self):
        cases = [
            (["2.0.8-1"], "2.0.8", "2.0.8-1"),
            (["0.10.1+dfsg-5"], "0.10.1", "0.10.1+dfsg-5"),
            (["1:2.0.8-3", "2.0.7-1"], "2.0.8", "1:2.0.8-3"),
            (["2.0.9-1", "2.0.8-2", "2.0.8-1"], "2.0.8", "2.0.8-2"),
        ]
        for listed, wanted, expected in cases:
            with self.subTest(listed=listed, wanted=wanted):
                self.assertEqual(self.chosen(listed, wanted), expected)

    def test_no_match_is_empty_and_leaves_the_script_running_to_say_so(self):
        for listed in ([], ["0.10.1+dfsg-5"], ["2.0.8-1", "2.0.9-1"]):
            with self.subTest(listed=listed):
                self.assertEqual(self.chosen(listed, "9.9"), "")


if __name__ == "__main__":
    unittest.main()
