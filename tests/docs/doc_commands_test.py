#!/usr/bin/env python3
"""doc_commands.py on small checkouts of its own: pages, scripts, a CMake file."""
import importlib.util
import os
import shutil
import stat
import tempfile
import textwrap
import unittest

_spec = importlib.util.spec_from_file_location("doc_commands", os.path.join(os.path.dirname(__file__),
                                                                          "doc_commands.py"))
doc_commands = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(doc_commands)

RUNNER = "#!/usr/bin/env bash\nexec wine \"$@\"\n"
SCRIPT = textwrap.dedent("""\
    #!/usr/bin/env bash
    while [ $# -gt 0 ]; do
        case "$1" in
            --fast) fast=1; shift ;;
            --seconds) seconds=$2; shift 2 ;;
            --seconds=*) seconds=${1#*=}; shift ;;
            *) echo "usage" >&2; exit 2 ;;
        esac
    done
    """)


class Checkout:
    """A checkout in a temporary folder: CMakeLists.txt, scripts, pages."""

    def __init__(self):
        self.root = tempfile.mkdtemp()
        self.write("CMakeLists.txt", "project(Quillmarsh VERSION 2.3.0.1 LANGUAGES CXX)\n")
        self.write("CMakePresets.json", '{"configurePresets": [{"name": "gcc"}, {"name": "x64"}]}')
        self.write("scripts/run.sh", SCRIPT)
        self.write("scripts/outer.sh", '#!/usr/bin/env bash\nbash "$root/scripts/run.sh" "$@"\n')
        self.write("cmake/wine-run.sh", RUNNER, executable=True)
        self.write("cmake/plain.sh", RUNNER)
        self.write("tools/qmfetch/CMakeLists.txt", "add_executable(qmfetch QmFetch.cpp)\n")
        self.write("tests/unit/CMakeLists.txt", "qm_add_test(unit_tests UnitTests.cpp)\n")
        self.write("tests/unit/UnitTests.cpp", "TEST(Suite, KnownCase) {}\n")
        self.write("installer/make-msi.sh", 'cp "$dll" "$dir/Quillmarsh.dll"\n')

    def write(self, path, text, executable=False):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        if executable:
            os.chmod(full, os.stat(full).st_mode | stat.S_IXUSR)

    def check(self, page):
        """(findings, tool lines) of README.md holding the page."""
        self.write("README.md", textwrap.dedent(page))
        checker = doc_commands.Checker(self.root)
        findings, _ = checker.check_pages()
        return findings, checker.tool_lines

    def close(self):
        shutil.rmtree(self.root)


def fenced(language, *lines):
    return "\n```" + language + "\n" + "\n".join(lines) + "\n```\n"


class Blocks(unittest.TestCase):
    def test_fenced_and_indented_blocks_with_their_first_lines(self):
        text = "Intro.\n\n    bash a.sh\n    bash b.sh\n\nText.\n\n```sh\nbash c.sh\n```\n"
        self.assertEqual(doc_commands.code_blocks(text),
                         [(3, "", ["bash a.sh", "bash b.sh"]), (9, "sh", ["bash c.sh"])])

    def test_an_indented_block_inside_a_list_item(self):
        text = "1. Item:\n\n       [Section]\n       key=value\n"
        self.assertEqual(doc_commands.code_blocks(text), [(3, "", ["[Section]", "key=value"])])

    def test_continuations_comments_and_the_lines_of_a_transcript(self):
        self.assertEqual(doc_commands.block_commands("sh", ["# a comment", "wine x.exe \\", "    --flag", "", "ls"]),
                         [(1, "wine x.exe --flag"), (4, "ls")])
        self.assertEqual(doc_commands.block_commands("console", ["$ qmfetch \\", "    --products", "output line"]),
                         [(0, "qmfetch --products")])
        self.assertEqual(doc_commands.block_commands("ini", ["[InstalledProducts]"]), [])
        self.assertEqual(doc_commands.block_commands("xml", ["<IniFile/>"]), [])


class Commands(unittest.TestCase):
    def setUp(self):
        self.checkout = Checkout()

    def tearDown(self):
        self.checkout.close()

    def assertFinds(self, page, *pieces):
        findings, _ = self.checkout.check(page)
        self.assertEqual(len(findings), 1, findings)
        for piece in pieces:
            self.assertIn(piece, findings[0])

    def assertClean(self, page):
        findings, _ = self.checkout.check(page)
        self.assertEqual(findings, [])

    def test_a_script_with_options_its_parser_takes(self):
        self.assertClean(fenced("sh", "bash scripts/run.sh --fast --seconds 5 --seconds=7",
                                "bash scripts/outer.sh --fast"))

    def test_an_option_no_parser_takes(self):
        self.assertFinds(fenced("sh", "bash scripts/run.sh --fsat"), "README.md:3", "takes no option --fsat",
                         "--fast, --seconds")
        self.assertFinds(fenced("sh", "bash scripts/outer.sh --slow"), "takes no option --slow")
        self.assertFinds(fenced("sh", "bash scripts/run.sh --fast=1"), "takes no option --fast=")

    def test_an_option_that_takes_a_value_takes_the_next_word(self):
        self.assertFinds(fenced("sh", "bash scripts/run.sh --seconds"), "--seconds needs a value")
        self.assertClean(fenced("sh", "bash scripts/run.sh --seconds --fsat"))

    def test_a_missing_script_one_that_does_not_parse_and_one_that_may_not_be_run(self):
        self.assertFinds(fenced("sh", "bash scripts/gone.sh"), "scripts/gone.sh: no such script")
        self.checkout.write("scripts/broken.sh", "if then\n")
        self.assertFinds(fenced("sh", "bash scripts/broken.sh"), "bash -n fails")
        self.assertFinds(fenced("sh", "cmake/plain.sh x.exe"), "may not be run")

    def test_tool_lines_through_wine_the_runner_and_cmd(self):
        page = (fenced("sh", "WINEPREFIX=~/p wine build/tools/qmfetch/qmfetch.exe --explain quillmarsh://P/a.js",
                       "cd build/tests/unit && ../../../cmake/wine-run.sh qmlist.exe show")
                + fenced("bat", '"C:\\Program Files (x86)\\Quillmarsh\\qmlist.exe" --wait 5 add "Acme Help"'))
        findings, tools = self.checkout.check(page)
        self.assertEqual(findings, [])
        self.assertEqual(tools, [("qmfetch", "README.md:3", ["--explain", "quillmarsh://P/a.js"]),
                                 ("qmlist", "README.md:4", ["show"]),
                                 ("qmlist", "README.md:8", ["--wait", "5", "add", "Acme Help"])])

    def test_paths_in_the_checkout_in_build_trees_and_in_dist(self):
        self.assertClean(fenced("sh", "cmake -S . -B build-x -DCMAKE_TOOLCHAIN_FILE=cmake/wine-run.sh",
                                "wine build/tools/qmfetch/qmfetch.exe --products",
                                "osslsigncode verify -in dist/x86/Quillmarsh.dll",
                                "wine msiexec /i dist/Quillmarsh-*-x64.msi /qn"))
        self.assertFinds(fenced("sh", "cmake -DCMAKE_TOOLCHAIN_FILE=cmake/gone.cmake"), "cmake/gone.cmake: no such")
        self.assertFinds(fenced("sh", "wine build/tools/qmfetch/other.exe"), "no target of one")
        self.assertFinds(fenced("sh", "osslsigncode verify -in dist/x86/other.dll"), "puts no other.dll")
        self.assertFinds(fenced("sh", "wine msiexec /i dist/Other-*-x64.msi"), "no file of that pattern")

    def test_a_package_by_the_projects_version(self):
        self.assertClean(fenced("bat", "msiexec /i Quillmarsh-2.3.0.1-x64.msi /qn"))
        self.assertFinds(fenced("bat", "msiexec /i Quillmarsh-2.3.0.0-x64.msi /qn"),
                         "Quillmarsh-2.3.0.1-x64.msi")

    def test_a_placeholder_does_not_paste(self):
        self.assertFinds(fenced("bat", "msiexec /i Quillmarsh-<version>-x64.msi /qn"), "<version>: a placeholder")

    def test_a_command_the_checker_does_not_know(self):
        self.assertFinds(fenced("sh", "frobnicate --all"), "frobnicate: a command this test does not know")
        self.assertFinds("Text.\n\n    [InstalledProducts]\n", "[InstalledProducts]: a command")

    def test_presets_and_test_cases(self):
        self.assertClean(fenced("sh", "env -u X cmake --preset x64"))
        self.assertFinds(fenced("sh", "cmake --preset x86"), "CMakePresets.json has gcc, x64")
        self.assertClean(fenced("sh", "cd build/tests/unit && ../../../cmake/wine-run.sh unit_tests.exe "
                                      "--gtest_filter=Suite.KnownCase"))
        self.assertFinds(fenced("sh", "cd build/tests/unit && ../../../cmake/wine-run.sh unit_tests.exe "
                                      "--gtest_filter=Suite.OtherCase"), "defines Suite.OtherCase")

    def test_cd_moves_the_rest_of_the_block_and_a_subshell_only_itself(self):
        self.assertFinds(fenced("sh", "cd tools && bash scripts/run.sh"), "scripts/run.sh: no such script")
        self.assertClean(fenced("sh", "(cd tools && ls qmfetch) && bash scripts/run.sh"))


if __name__ == "__main__":
    unittest.main()
