#!/usr/bin/env python3
"""The commands in the code blocks of README.md and docs/*.md against what they name.

A code block is indented by four blanks, or fenced. A fenced block marked
`ini`, `xml`, `json` or `text` is no command; every other block holds commands
(`console`: only the lines after a `$ ` prompt). Lines ending in a backslash
go on; a line starting with `#` is a comment. Each line is split into simple
commands at `&&`, `||`, `;`, `|` and parentheses, and `cd` moves the folder of
the rest of the block, as in a shell into which the block is pasted from the
checkout's top folder.

Each simple command must be one of those known here:
- `bash SCRIPT ...` and a script run by its path: the script exists, `bash -n`
  passes, a script run by its path may be run, and each option given is one
  the script's own argument parser (a `case` on `$1`, and the scripts it hands
  its arguments to with `"$@"`) accepts;
- `qmfetch`, `qmlist` (so named, or by a path, `.exe` or not, run directly or
  through `wine` or `cmake/wine-run.sh`): written to the tool lines, which
  the tools' own parsers read under Wine (DocToolLinesTests.cpp);
- a test program run through `wine` or `cmake/wine-run.sh`: a target of its
  folder, and the case of a `--gtest_filter` one of its sources defines;
- `cmake --preset NAME`: a preset of CMakePresets.json;
- every other known command: each path it names in the checkout exists; a
  path in a build tree is a folder of the sources, a target of one, or what
  the tree makes; a path in dist/ is what the release puts there; a package's
  name carries the project's version.
Placeholders such as `<version>` are refused: every command pastes as printed.

Usage: doc_commands.py SOURCE_DIR [--tool-lines FILE]
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys

NOT_COMMANDS = {"ini", "xml", "json", "text"}
TOOLS = {"qmfetch", "qmlist"}
# Commands with nothing of their own to check beyond the paths they name.
PLAIN_COMMANDS = {"ctest", "msiexec", "reg", "regsvr32", "wineserver", "wineboot", "wixl", "msibuild", "msiinfo",
                  "osslsigncode", "cscript", "export", "mkdir", "cp", "ls", "cat", "gdb", "python3"}
# Windows programs that Wine runs, known by name.
WINDOWS_PROGRAMS = {"msiexec", "reg", "regsvr32", "cscript", "cmd", "wineboot"}
# What a build tree holds besides the sources' folders and targets.
BUILD_TREE_ITEMS = {"wineprefix", "e2e-template", "e2e-prefix", "Testing", "compile_commands.json"}
BUILD_TREE = re.compile(r"^build(-[A-Za-z0-9-]+)?$")
PLACEHOLDER = re.compile(r"<[A-Za-z][A-Za-z0-9 _.-]*>")
PACKAGE_NAME = re.compile(r"^Quillmarsh-(.+)-(x86|x64)\.msi$")


class Finding(Exception):
    pass


def code_blocks(text):
    """(line number of the block's first line, language, lines) of each code block."""
    lines = text.split("\n")
    blocks = []
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^( {0,3})(`{3,}|~{3,})\s*([^\s`]*)", line)
        if fence:
            indent, marker, language = len(fence.group(1)), fence.group(2), fence.group(3).lower()
            first = i + 2
            body = []
            i += 1
            while i < len(lines) and not re.match(r"^ {0,3}" + re.escape(marker[0]) + "{" + str(len(marker)) +
                                                  r",}\s*$", lines[i]):
                body.append(re.sub(r"^ {0,%d}" % indent, "", lines[i]))
                i += 1
            blocks.append((first, language, body))
            i += 1
            previous_blank = False
            continue
        if previous_blank and re.match(r"^(    |\t)", line) and line.strip():
            start = i
            body = []
            while i < len(lines) and (not lines[i].strip() or re.match(r"^(    |\t)", lines[i])):
                body.append(lines[i].replace("\t", "    "))
                i += 1
            while body and not body[-1].strip():
                body.pop()
            indent = min(len(b) - len(b.lstrip(" ")) for b in body if b.strip())
            blocks.append((start + 1, "", [b[indent:] for b in body]))
            previous_blank = True
            continue
        previous_blank = not line.strip()
        i += 1
    return blocks


def block_commands(language, lines):
    """(offset of the first line, command text) of each command of a block."""
    if language in NOT_COMMANDS:
        return []
    console = language == "console" or any(line.startswith("$ ") for line in lines)
    windows = language in ("bat", "cmd")
    commands = []
    pending = None
    start = 0
    for offset, line in enumerate(lines):
        if pending is None:
            if console:
                if not line.startswith("$ "):
                    continue
                line = line[2:]
            if not line.strip() or line.lstrip().startswith("#") or (windows and line.lstrip().lower().startswith("rem ")):
                continue
            start = offset
            text = line.strip()
        else:
            text = pending + " " + line.strip()
        if not windows and text.endswith("\\"):
            pending = text[:-1].rstrip()
            continue
        pending = None
        commands.append((start, text))
    if pending is not None:
        commands.append((start, pending))
    return commands


def split_windows(text):
    """Words of a cmd line: blanks split outside double quotes, which are dropped."""
    words, word, quoted, started = [], "", False, False
    for ch in text:
        if ch == '"':
            quoted, started = not quoted, True
        elif ch.isspace() and not quoted:
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + ch, True
    if quoted:
        raise Finding("an unbalanced double quote")
    if started:
        words.append(word)
    return words


def split_shell(text):
    lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|()")
    lexer.whitespace_split = True
    try:
        return list(lexer)
    except ValueError as error:
        raise Finding(f"it does not split as a shell would: {error}")


def case_bodies(text):
    """The text of each `case $1 in ... esac` of a script, nested cases included in it."""
    bodies = []
    for start in re.finditer(r"\bcase\s+\"?\$\{?1\}?\"?\s+in\b", text):
        depth = 1
        for word in re.finditer(r"\b(case|esac)\b", text[start.end():]):
            depth += 1 if word.group(1) == "case" else -1
            if depth == 0:
                bodies.append(text[start.end():start.end() + word.start()])
                break
    return bodies


class Checker:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.tool_lines = []
        self.counts = {}
        self.version = self._project_version()

    def _project_version(self):
        with open(os.path.join(self.root, "CMakeLists.txt"), encoding="utf-8") as cmakelists:
            match = re.search(r"project\(\s*Quillmarsh\s+VERSION\s+([0-9.]+)", cmakelists.read())
        return match.group(1) if match else None

    def _count(self, kind):
        self.counts[kind] = self.counts.get(kind, 0) + 1

    # Paths -----------------------------------------------------------------

    def _resolve(self, cwd, path):
        """The path relative to the checkout's top folder, or None outside it."""
        joined = os.path.normpath(os.path.join(cwd, path))
        return None if joined == ".." or joined.startswith("../") else joined

    def _declares_target(self, folder, stem):
        cmakelists = os.path.join(self.root, folder, "CMakeLists.txt")
        if not os.path.isfile(cmakelists):
            return False
        with open(cmakelists, encoding="utf-8") as f:
            text = f.read()
        return re.search(r"\b(add_executable|add_library|qm_add_test)\(\s*" + re.escape(stem) + r"[\s)]", text) is not None

    def _check_build_path(self, parts, whole):
        rest = parts[1:]
        if not rest or rest[0] in BUILD_TREE_ITEMS or os.path.isdir(os.path.join(self.root, *rest)):
            return
        stem = re.sub(r"\.(exe|dll)$", "", rest[-1], flags=re.I)
        if rest[:-1] and os.path.isdir(os.path.join(self.root, *rest[:-1])) and \
                self._declares_target(os.path.join(*rest[:-1]), stem):
            return
        raise Finding(f"{whole}: no folder of the sources and no target of one ({'/'.join(rest)})")

    def _check_package_name(self, name, whole):
        pattern = re.compile("^" + ".*".join(re.escape(piece) for piece in name.split("*")) + "$")
        if "*" in name:
            if not any(pattern.match(f"Quillmarsh-{self.version}-{arch}.msi") for arch in ("x86", "x64")) and \
                    not self._names_made_by_release(name):
                raise Finding(f"{whole}: the release makes no file of that pattern")
            return
        package = PACKAGE_NAME.match(name)
        if package and package.group(1) != self.version:
            raise Finding(f"{whole}: the package of version {self.version} (CMakeLists.txt) is "
                          f"Quillmarsh-{self.version}-{package.group(2)}.msi")

    def _names_made_by_release(self, name):
        with open(os.path.join(self.root, "installer", "make-msi.sh"), encoding="utf-8") as f:
            return name in f.read()

    def _check_dist_path(self, parts, whole):
        rest = parts[1:]
        if not rest:
            return
        if len(rest) == 1 and (PACKAGE_NAME.match(rest[0]) or "*" in rest[0]):
            self._check_package_name(rest[0], whole)
            return
        if len(rest) == 2 and rest[0] not in ("x86", "x64"):
            raise Finding(f"{whole}: dist/ has the folders x86/ and x64/ only")
        if len(rest) > 2 or not self._names_made_by_release(rest[-1]):
            raise Finding(f"{whole}: installer/make-msi.sh puts no {rest[-1]} into dist/")

    def check_path(self, cwd, token):
        """A word that names a file or folder of the checkout, a build tree or dist/."""
        for value in [token] + ([token.split("=", 1)[1]] if "=" in token else []):
            if PACKAGE_NAME.match(os.path.basename(value)):
                self._check_package_name(os.path.basename(value), token)
            if not value or "$" in value or "://" in value or value.startswith(("/", "~", "-")) or \
                    re.match(r"^[A-Za-z]:", value) or "\\" in value:
                continue
            if "/" not in value and not os.path.exists(os.path.join(self.root, cwd, value)):
                continue
            path = self._resolve(cwd, value)
            if path is None or path == ".":
                continue
            parts = path.split("/")
            if BUILD_TREE.match(parts[0]):
                self._check_build_path(parts, value)
            elif parts[0] == "dist":
                self._check_dist_path(parts, value)
            elif os.path.isdir(os.path.join(self.root, parts[0])) or len(parts) == 1:
                if not glob.glob(os.path.join(self.root, path)):
                    raise Finding(f"{value}: no such file or folder in the checkout")

    # Scripts ---------------------------------------------------------------

    def script_options(self, script, seen=None):
        """Options the script's own parser takes: name -> 'value' (takes the next word), 'flag' or 'inline'."""
        seen = set() if seen is None else seen
        if script in seen:
            return {}
        seen.add(script)
        with open(os.path.join(self.root, script), encoding="utf-8") as f:
            text = f.read()
        options = {}
        for case in case_bodies(text):
            for arm in re.finditer(r"^\s*([^\s()#][^()\n]*)\)(.*?);;", case, re.S | re.M):
                takes_value = re.search(r"shift 2|\$\{?2", arm.group(2)) is not None
                for alternative in arm.group(1).split("|"):
                    alternative = alternative.strip().strip("'\"")
                    if not alternative.startswith("-"):
                        continue
                    if alternative.endswith("=*"):
                        options[alternative[:-1]] = "inline"
                    else:
                        options[alternative] = "value" if takes_value else "flag"
        here = os.path.dirname(script)
        for variable, target in re.findall(r"\"\$(root|here)/([^\"$]+\.sh)\"\s+\"\$@\"", text):
            forwarded = os.path.normpath(os.path.join(here, target)) if variable == "here" else target
            if os.path.isfile(os.path.join(self.root, forwarded)):
                options.update(self.script_options(forwarded, seen))
        return options

    def check_script(self, cwd, script, args, run_directly):
        path = self._resolve(cwd, script)
        if path is None or not os.path.isfile(os.path.join(self.root, path)):
            raise Finding(f"{script}: no such script in the checkout")
        full = os.path.join(self.root, path)
        syntax = subprocess.run(["bash", "-n", full], capture_output=True, text=True)
        if syntax.returncode != 0:
            raise Finding(f"{script}: bash -n fails: {syntax.stderr.strip()}")
        if run_directly and not os.access(full, os.X_OK):
            raise Finding(f"{script}: run by its path, but it may not be run (chmod +x)")
        options = self.script_options(path)
        i = 0
        while i < len(args):
            arg = args[i]
            if arg.startswith("-") and arg != "-":
                if "=" in arg:
                    if options.get(arg.split("=", 1)[0] + "=") != "inline":
                        raise Finding(f"{script} takes no option {arg.split('=', 1)[0]}= "
                                      f"(its parser takes: {', '.join(sorted(options)) or 'none'})")
                elif arg not in options:
                    raise Finding(f"{script} takes no option {arg} "
                                  f"(its parser takes: {', '.join(sorted(options)) or 'none'})")
                elif options[arg] == "value":
                    if i + 1 >= len(args):
                        raise Finding(f"{script}: {arg} needs a value")
                    i += 1
            else:
                self.check_path(cwd, arg)
            i += 1
        self._count("script")

    # Programs --------------------------------------------------------------

    @staticmethod
    def tool_name(word):
        base = re.split(r"[\\/]", word)[-1].lower()
        base = base[:-4] if base.endswith(".exe") else base
        return base if base in TOOLS else None

    def check_windows_program(self, cwd, args, location):
        if not args:
            raise Finding("wine with no program")
        program, rest = args[0], args[1:]
        tool = self.tool_name(program)
        if tool:
            self.check_path(cwd, program)
            self.tool_lines.append((tool, location, rest))
            self._count(tool)
            return
        base = re.split(r"[\\/]", program)[-1].lower()
        if re.sub(r"\.exe$", "", base) in WINDOWS_PROGRAMS:
            for arg in rest:
                self.check_path(cwd, arg)
            self._count("other")
            return
        if base.endswith(".exe"):
            path = self._resolve(cwd, program)
            parts = path.split("/") if path else []
            if not parts or not BUILD_TREE.match(parts[0]):
                raise Finding(f"{program}: a program of no build tree")
            self._check_build_path(parts, program)
            for arg in rest:
                self.check_gtest_filter(parts[1:-1], arg)
            self._count("test program")
            return
        raise Finding(f"{program}: a Windows program this test does not know")

    def check_gtest_filter(self, folder, arg):
        match = re.match(r"^--gtest_filter=([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)$", arg)
        if not match:
            return
        suite, case = match.groups()
        pattern = re.compile(r"\bTEST(_F|_P)?\(\s*" + suite + r"\s*,\s*" + case + r"\s*\)")
        for source in glob.glob(os.path.join(self.root, *folder, "*.cpp")):
            with open(source, encoding="utf-8") as f:
                if pattern.search(f.read()):
                    return
        raise Finding(f"{arg}: no source of {'/'.join(folder)} defines {suite}.{case}")

    def check_cmake(self, cwd, args):
        source = "."
        for i, arg in enumerate(args):
            if arg == "-S" and i + 1 < len(args):
                source = self._resolve(cwd, args[i + 1]) or "."
        for i, arg in enumerate(args):
            preset = args[i + 1] if arg == "--preset" and i + 1 < len(args) else \
                arg.split("=", 1)[1] if arg.startswith("--preset=") else None
            if preset is not None:
                presets_file = os.path.join(self.root, source, "CMakePresets.json")
                with open(presets_file, encoding="utf-8") as f:
                    names = [p["name"] for p in json.load(f).get("configurePresets", [])]
                if preset not in names:
                    raise Finding(f"cmake --preset {preset}: {os.path.relpath(presets_file, self.root)} has "
                                  f"{', '.join(names)}")
            if i > 0 and args[i - 1] in ("-B", "--build"):
                continue
            self.check_path(cwd, arg)

    def check_simple(self, state, words, location):
        """One simple command; state holds the block's folder."""
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            self.check_path(state["cwd"], words[0])
            words = words[1:]
        if not words:
            return
        word, args = words[0], words[1:]
        if word == "env":
            while args and (args[0] in ("-i", "-") or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", args[0]) or
                            args[0] == "-u"):
                args = args[2:] if args[0] == "-u" else args[1:]
            self.check_simple(state, args, location)
            return
        if word == "cd":
            target = args[0] if args else "."
            path = self._resolve(state["cwd"], target)
            if path is None:
                raise Finding(f"cd {target}: a folder outside the checkout")
            self.check_path(state["cwd"], target)
            state["cwd"] = path
            return
        if word == "bash":
            if not args or args[0].startswith("-"):
                raise Finding("bash without a script")
            self.check_script(state["cwd"], args[0], args[1:], run_directly=False)
            return
        if word.endswith(".sh"):
            # The Wine runner's arguments are a Windows program's command line.
            runs_program = os.path.basename(word) == "wine-run.sh"
            self.check_script(state["cwd"], word, [] if runs_program else args, run_directly=True)
            if runs_program:
                self.check_windows_program(state["cwd"], args, location)
            return
        if word == "wine":
            self.check_windows_program(state["cwd"], args, location)
            return
        if self.tool_name(word):
            self.check_windows_program(state["cwd"], words, location)
            return
        if word == "cmake":
            self.check_cmake(state["cwd"], args)
            self._count("other")
            return
        if re.sub(r"\.exe$", "", re.split(r"[\\/]", word)[-1].lower()) in WINDOWS_PROGRAMS and word not in PLAIN_COMMANDS:
            self.check_windows_program(state["cwd"], words, location)
            return
        if word in PLAIN_COMMANDS:
            for arg in args:
                self.check_path(state["cwd"], arg)
            self._count("other")
            return
        raise Finding(f"{word}: a command this test does not know (see doc_commands.py)")

    def check_command(self, state, language, text, location):
        if PLACEHOLDER.search(text):
            raise Finding(f"{PLACEHOLDER.search(text).group(0)}: a placeholder; a command pastes as printed")
        words = split_windows(text) if language in ("bat", "cmd") else split_shell(text)
        simple = []
        for word in words + [";"]:
            if word in (";", "&&", "||", "|", "&", "(", ")"):
                if simple:
                    self.check_simple(state, simple, location)
                    simple = []
                if word == "(":
                    state["stack"].append(state["cwd"])
                elif word == ")" and state["stack"]:
                    state["cwd"] = state["stack"].pop()
            else:
                simple.append(word)

    def pages(self):
        found = [os.path.join(self.root, "README.md")]
        found += sorted(glob.glob(os.path.join(self.root, "docs", "*.md")))
        return found

    def check_pages(self):
        """The findings, one text each, and the number of command lines checked."""
        findings = []
        lines = 0
        for page in self.pages():
            name = os.path.relpath(page, self.root)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for first_line, language, body in code_blocks(text):
                state = {"cwd": ".", "stack": []}
                for offset, command in block_commands(language, body):
                    location = f"{name}:{first_line + offset}"
                    lines += 1
                    try:
                        self.check_command(state, language, command, location)
                    except Finding as finding:
                        findings.append(f"{location}: {finding}\n    {command}")
        return findings, lines


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--tool-lines"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    checker = Checker(argv[1])
    findings, lines = checker.check_pages()
    if len(argv) == 4:
        with open(argv[3], "w", encoding="utf-8", newline="\n") as out:
            for tool, location, args in checker.tool_lines:
                if any("\t" in arg or "\n" in arg for arg in args):
                    print(f"{location}: a tab or line end in an argument", file=sys.stderr)
                    return 1
                out.write("\t".join([tool, location] + args) + "\n")
        print(f"{len(checker.tool_lines)} qmfetch and qmlist command lines into {argv[3]}")
        return 0
    for finding in findings:
        print(finding)
    counts = ", ".join(f"{n} {kind}" for kind, n in sorted(checker.counts.items()))
    print(f"{lines} command lines in {len(checker.pages())} pages ({counts}); {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
