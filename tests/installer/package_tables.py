#!/usr/bin/env python3
"""What Windows Installer reads of a package's tables, as msiinfo exports them.

  layout MSI...     where each file goes in each installation context: per
                    machine (on 32-bit Windows for the x86 package, on 64-bit
                    Windows for the x64 one) and per user, where
                    ProgramFilesFolder and ProgramFiles64Folder are both the
                    user's Programs folder. No folder may hold files of both
                    bitnesses; per machine, the 32-bit files are in
                    [ProgramFilesFolder]Quillmarsh and the 64-bit ones under
                    ProgramFiles64Folder.
  paths MSI         each file's path per machine: "FILE<TAB>PATH", one a line
  versions MSI VERSIONS DRIVE_C WINDRES WINDRES64
                    the File table against the files installed per machine:
                    VERSIONS holds "PATH<TAB>VERSION" lines as Windows' own
                    reader gives them (empty: no version); a file with a
                    version has it, and its languages, in the File table and
                    no MsiFileHash row, a file without one the reverse.
                    DRIVE_C is the prefix's C: drive.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
import check_resources  # noqa: E402  (the version resource's reader)

MSIDBCOMPONENTATTRIBUTES64BIT = 256
PER_USER_PROGRAMS = "C:\\Users\\user\\AppData\\Local\\Programs"


def table(msi, name, optional=False):
    """The rows of a table, each a list of its columns. A table that cannot be
    read is an error, unless it is optional: then it has no rows."""
    done = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True)
    if done.returncode != 0:
        if optional:
            return []
        raise RuntimeError(f"msiinfo cannot export the {name} table of {msi}: {done.stderr.strip()}")
    lines = done.stdout.replace("\r\n", "\n").split("\n")[3:]
    return [line.split("\t") for line in lines if line]


def is_64bit_package(msi):
    done = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True)
    return "Template: x64;" in done.stdout


def contexts(msi):
    """The folder properties of each installation context, by name."""
    if is_64bit_package(msi):
        machine = {"ProgramFilesFolder": "C:\\Program Files (x86)", "ProgramFiles64Folder": "C:\\Program Files"}
    else:
        machine = {"ProgramFilesFolder": "C:\\Program Files"}
    user = {"ProgramFilesFolder": PER_USER_PROGRAMS, "ProgramFiles64Folder": PER_USER_PROGRAMS}
    return {"per machine": machine, "per user": user}


def long_name(names):
    return names.split("|")[-1]


def folders(msi, roots):
    """Every directory's path, the folder properties set to ROOTS."""
    rows = {r[0]: (r[1], r[2]) for r in table(msi, "Directory")}
    resolved = {}

    def path(directory):
        if directory in roots:
            return roots[directory]
        if directory not in resolved:
            parent, default_dir = rows[directory]
            target = long_name(default_dir.split(":")[0])
            base = path(parent) if parent and parent != directory else "C:"
            resolved[directory] = base if target in (".", "SourceDir") else base + "\\" + target
        return resolved[directory]

    return {d: path(d) for d in rows}


def files(msi, roots):
    """Each File row as a dict with its component's bitness and its path."""
    dirs = folders(msi, roots)
    components = {c[0]: (c[2], int(c[3])) for c in table(msi, "Component")}
    out = []
    for key, component, names, _, version, language, *_ in table(msi, "File"):
        directory, attributes = components[component]
        out.append({"key": key, "name": long_name(names), "folder": dirs[directory],
                    "path": dirs[directory] + "\\" + long_name(names), "version": version, "language": language,
                    "bits": 64 if attributes & MSIDBCOMPONENTATTRIBUTES64BIT else 32})
    if not out:
        raise RuntimeError(f"{msi} has no File rows: nothing to check")
    return out


def layout(msi):
    problems = []
    for context, roots in contexts(msi).items():
        placed = files(msi, roots)
        by_folder = {}
        for f in placed:
            by_folder.setdefault(f["folder"].lower(), set()).add(f["bits"])
        for folder, bits in sorted(by_folder.items()):
            if len(bits) > 1:
                problems.append(f"{context}: files of both bitnesses in {folder}")
        paths = [f["path"].lower() for f in placed]
        for p in sorted({p for p in paths if paths.count(p) > 1}):
            problems.append(f"{context}: two files install as {p}")
        for f in placed:
            print(f"{os.path.basename(msi)} {context}: {f['bits']}-bit {f['path']}")
        if context == "per machine":
            for f in placed:
                wanted = roots["ProgramFilesFolder"] + "\\Quillmarsh" if f["bits"] == 32 else None
                if wanted and f["folder"].lower() != wanted.lower():
                    problems.append(f"per machine: the 32-bit {f['name']} is in {f['folder']}, not {wanted}")
                if f["bits"] == 64 and not f["folder"].lower().startswith(roots["ProgramFiles64Folder"].lower() + "\\"):
                    problems.append(f"per machine: the 64-bit {f['name']} is in {f['folder']}, outside ProgramFiles64Folder")
    return problems


def versions(msi, versions_file, drive_c, windres, windres64):
    read = {}
    with open(versions_file, encoding="utf-8") as f:
        for line in f.read().replace("\r\n", "\n").split("\n"):
            if line:
                path, _, version = line.partition("\t")
                read[path.lower()] = version
    hashed = {r[0] for r in table(msi, "MsiFileHash", optional=True)}
    problems = []
    for f in files(msi, contexts(msi)["per machine"]):
        if f["path"].lower() not in read:
            problems.append(f"{f['key']}: no version was read of {f['path']}")
            continue
        version = read[f["path"].lower()]
        where = f"{f['key']} ({f['path']})"
        if version:
            native = os.path.join(drive_c, *f["path"].split("\\")[1:])
            try:
                wanted = ",".join(map(str, check_resources.languages(native, windres64 if f["bits"] == 64 else windres)))
            except check_resources.ResourceError as e:
                problems.append(f"{where}: {e}")
                continue
            if f["version"] != version:
                problems.append(f"{where}: the File table says version {f['version']!r}, the file {version}")
            if f["language"] != wanted:
                problems.append(f"{where}: the File table says language {f['language']!r}, the file {wanted}")
            if f["key"] in hashed:
                problems.append(f"{where}: a versioned file with an MsiFileHash row")
        elif f["version"] or f["key"] not in hashed:
            problems.append(f"{where}: no version resource, yet version {f['version']!r} and "
                            f"{'a' if f['key'] in hashed else 'no'} hash")
        print(f"{f['key']}: {f['path']} version {version or 'none'}, File table {f['version'] or 'none'}"
              f" language {f['language'] or 'none'}, {'a' if f['key'] in hashed else 'no'} hash")
    return problems


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "layout":
        problems = [f"{os.path.basename(msi)}: {p}" for msi in args for p in layout(msi)]
    elif command == "paths":
        for f in files(args[0], contexts(args[0])["per machine"]):
            print(f"{f['key']}\t{f['path']}")
        return 0
    elif command == "versions":
        problems = versions(*args)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        print(f"package_tables: {error}", file=sys.stderr)
        sys.exit(1)
