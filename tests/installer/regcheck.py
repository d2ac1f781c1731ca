#!/usr/bin/env python3
"""Compares `reg export` files the way the installer tests need it.

Works on the text of the exports, block by block (a key and its value lines),
and knows nothing of the installer's own row generator.
  same REF GOT              GOT holds exactly REF's keys and values
  added BEFORE AFTER REF_BEFORE REF_AFTER
                            what came between BEFORE and AFTER equals what came
                            between REF_BEFORE and REF_AFTER, whatever the root
  absent BEFORE REF GOT     none of the keys that came between BEFORE and REF is in GOT
With --view-keys ALT REGEX first (as often as needed), the reference's keys
whose path below Software\\Classes matches REGEX are ALT's instead (REF, or
REF_AFTER of added): in a 64-bit prefix Wine's type library registration of
one bitness also writes the interface's key into the other view, over what
that view's own registration wrote there.
Everywhere: msiexec's own records (the classes' Installer key) are left out,
and a type library's HELPDIR, which regsvr32 writes without the final
backslash a folder reference in an MSI carries, is read without it.
"""
import re
import sys

INSTALLER_RECORDS = re.compile(r"^HKEY_[A-Z_]+\\Software\\Classes\\Installer(\\|$)", re.I)
# Wine's 32-bit view shows its own keys a second time under their raw name.
RAW_VIEW = re.compile(r"^HKEY_[A-Z_]+\\Software\\Classes\\Wow6432Node(\\|$)", re.I)
ROOT = re.compile(r"^HKEY_[A-Z_]+\\Software\\Classes", re.I)


def blocks(path):
    """{key: tuple of value lines} of an export."""
    raw = open(path, "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    text = text.replace("\r\n", "\n").replace("\\\n  ", "")
    out = {}
    key = None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1]
            out[key] = []
        elif line and key is not None:
            out[key].append(line)
    result = {}
    for key, lines in out.items():
        if INSTALLER_RECORDS.match(key):
            continue
        if key.upper().endswith("\\HELPDIR"):
            lines = [re.sub(r'^@="(.*)\\\\"$', r'@="\1"', line) for line in lines]
        result[key] = tuple(sorted(lines))
    return result


def describe(diffs):
    return "\n".join("  " + d for d in diffs[:40]) + ("\n  ..." if len(diffs) > 40 else "")


def same(ref, got):
    diffs = []
    for key in sorted(set(ref) | set(got), key=str.lower):
        if key not in got:
            diffs.append(f"missing key {key}")
        elif key not in ref:
            diffs.append(f"extra key {key} {list(got[key])}")
        elif ref[key] != got[key]:
            diffs.append(f"{key}: expected {list(ref[key])}, found {list(got[key])}")
    return diffs


def added(before, after):
    """What after adds to before, rooted at Software\\Classes, without the raw
    view and without keys that only hold others (made on the way there)."""
    keys = set(after)
    parents = {k.rsplit("\\", 1)[0] for k in keys}
    out = {}
    for key, lines in after.items():
        if RAW_VIEW.match(key):
            continue
        new = tuple(sorted(set(lines) - set(before.get(key, ()))))
        if new or (key not in before and key not in parents):
            out[ROOT.sub("Classes", key)] = new
    return out


def with_view_keys(ref, alt, pattern):
    """ref with the keys below Software\\Classes that match pattern taken from alt."""
    def matches(key):
        m = ROOT.match(key)
        return m is not None and pattern.search(key[m.end():].lstrip("\\")) is not None
    out = {k: v for k, v in ref.items() if not matches(k)}
    taken = {k: v for k, v in alt.items() if matches(k)}
    if not taken:
        raise ValueError(f"no key of {pattern.pattern} in the view's own export")
    out.update(taken)
    return out


def main(argv):
    alts = []
    while len(argv) > 3 and argv[1] == "--view-keys":
        alts.append((blocks(argv[2]), re.compile(argv[3], re.I)))
        argv = argv[:1] + argv[4:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, files = argv[1], argv[2:]
    exports = [blocks(f) for f in files]
    if alts:
        ref_index = {"same": 0, "added": 3, "absent": 1}.get(command)
        if ref_index is None or ref_index >= len(exports):
            print(__doc__, file=sys.stderr)
            return 2
        try:
            for alt in alts:
                exports[ref_index] = with_view_keys(exports[ref_index], *alt)
        except ValueError as e:
            print(f"regcheck: {e}", file=sys.stderr)
            return 1
    if command == "same" and len(exports) == 2:
        diffs = same(*exports)
    elif command == "added" and len(exports) == 4:
        got = added(exports[0], exports[1])
        ref = added(exports[2], exports[3])
        if not ref:
            diffs = ["the reference registration added nothing"]
        else:
            diffs = same(ref, got)
    elif command == "absent" and len(exports) == 3:
        before, ref, got = exports
        ours = [k for k in ref if k not in before]
        if not ours:
            diffs = ["the reference registration added no key"]
        else:
            diffs = [f"still there: {k}" for k in ours if k in got]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if diffs:
        print(f"regcheck {command}: {len(diffs)} differences\n{describe(diffs)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
