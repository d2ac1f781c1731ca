#!/usr/bin/env python3
"""Turns what regsvr32 wrote into the installer's Registry rows.

Reads two exports of the 32-bit view of HKLM\\Software\\Classes (`reg export
... /reg:32`), taken before and after the DLL registered itself, and writes a
WiX fragment: one component with the DLL and a RegistryValue for every value
the registration added, a RegistryKey for every empty key it added, all under
HKMU, so that the install's scope picks HKLM or HKCU. The registered module's
path becomes the installed file's reference and its folder the install
folder's. Anything the rows cannot express as regsvr32 wrote it (a changed or
removed value, another type, the path inside a longer value) stops the build.
"""
import argparse
import re
import sys
from xml.sax.saxutils import quoteattr

EXPORT_ROOT = "HKEY_LOCAL_MACHINE\\Software\\Classes\\"
# Wine's 32-bit view shows its own keys a second time under their raw name.
RAW_VIEW = EXPORT_ROOT + "Wow6432Node"
ROW_ROOT = "Software\\Classes\\"


class RowError(Exception):
    pass


def parse_export(path):
    """A .reg export as {key: {value name or None: (type, data)}}."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    lines = text.replace("\r\n", "\n").split("\n")
    keys = {}
    current = None
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        # hex data continues over lines ending in a backslash
        while line.endswith("\\") and i < len(lines) and not line.lstrip().startswith("["):
            line = line[:-1] + lines[i].strip()
            i += 1
        if not line or line.startswith(("Windows Registry Editor", "REGEDIT", ";")):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys.setdefault(current, {})
            continue
        if current is None:
            raise RowError(f"{path}: value before any key: {line!r}")
        name, data = split_value(line, path)
        keys[current][name] = data
    return keys


def read_quoted(text, start, path):
    """The string from the quote at start, and the index after its closing quote."""
    out = []
    j = start + 1
    while j < len(text):
        c = text[j]
        if c == "\\" and j + 1 < len(text):
            nxt = text[j + 1]
            out.append({"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}.get(nxt, nxt))
            j += 2
            continue
        if c == '"':
            return "".join(out), j + 1
        out.append(c)
        j += 1
    raise RowError(f"{path}: unterminated string: {text!r}")


def split_value(line, path):
    if line.startswith("@="):
        name, rest = None, line[2:]
    elif line.startswith('"'):
        name, end = read_quoted(line, 0, path)
        if line[end:end + 1] != "=":
            raise RowError(f"{path}: no '=' after value name: {line!r}")
        rest = line[end + 1:]
    else:
        raise RowError(f"{path}: cannot read line: {line!r}")
    if rest.startswith('"'):
        data, end = read_quoted(rest, 0, path)
        if end != len(rest):
            raise RowError(f"{path}: text after string: {line!r}")
        return name, ("sz", data)
    m = re.fullmatch(r"dword:([0-9a-fA-F]{8})", rest)
    if m:
        return name, ("dword", int(m.group(1), 16))
    m = re.fullmatch(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)", rest)
    if m:
        return name, ("hex(%s)" % (m.group(1) or "3"), m.group(2))
    raise RowError(f"{path}: unknown value: {line!r}")


def formatted(text):
    """Text as a literal in a Formatted column: brackets escaped, a leading # doubled."""
    escaped = re.sub(r"[\[\]]", lambda m: "[\\" + m.group(0) + "]", text)
    return "#" + escaped if escaped.startswith("#") else escaped


def is_raw_view(key):
    return key.lower() == RAW_VIEW.lower() or key.lower().startswith(RAW_VIEW.lower() + "\\")


def parent(key):
    return key.rsplit("\\", 1)[0] if "\\" in key else None


def make_rows(before, after, module_path, module_ref, folder_ref):
    """The rows as (kind, key, name, type, value), kind "value" or "key"."""
    module_folder = module_path.rsplit("\\", 1)[0]
    rows = []
    parents = {parent(k) for k in after}
    gone = [k for k in before if k not in after and not is_raw_view(k)]
    if gone:
        raise RowError(f"the registration removed a key that was there before: {gone[0]}")
    for key in sorted(after, key=str.lower):
        if is_raw_view(key):
            continue
        old = before.get(key, {})
        for name in old:
            if after[key].get(name) != old[name]:
                raise RowError(f"the registration changed or removed a value that was there before: {key} {name!r}")
        if key == EXPORT_ROOT[:-1] and after[key] == old:
            continue
        if not key.startswith(EXPORT_ROOT):
            raise RowError(f"key outside {EXPORT_ROOT}: {key}")
        rel = ROW_ROOT + key[len(EXPORT_ROOT):]
        new_values = {n: d for n, d in after[key].items() if n not in old}
        for name in sorted(new_values, key=lambda n: (n is not None, (n or "").lower())):
            kind, data = new_values[name]
            if kind == "sz":
                if not data:
                    # a Null Value column means a key row, not an empty string
                    raise RowError(f"an empty string, which a Registry row cannot write as such: {key} {name!r}")
                if data.lower() == module_path.lower():
                    value = module_ref
                elif data.lower() == module_folder.lower():
                    value = folder_ref
                elif module_folder.lower() in data.lower():
                    raise RowError(f"the module's path inside a longer value: {key} {name!r} = {data!r}")
                else:
                    value = formatted(data)
                rows.append(("value", rel, name, "string", value))
            elif kind == "dword":
                rows.append(("value", rel, name, "integer", str(data)))
            else:
                raise RowError(f"value type {kind} is not supported: {key} {name!r}")
        if key not in before and not after[key] and key not in parents:
            rows.append(("key", rel, None, None, None))
    if not rows:
        raise RowError("the registration wrote nothing")
    return rows


def fragment(rows, args):
    out = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Quillmarsh.dll and its registration, for an installer of its own or of a suite.",
        "     Generated at build time from what the DLL's own registration writes; do not edit.",
        f"     Define the directory {args.folder_id}; the DLL is taken from Quillmarsh.dll beside",
        "     this file (run the build tool here, or give it this folder as a bind path). The rows",
        "     use HKMU: the install's scope chooses the root (after wixl, change the Registry",
        "     table's root 4 to -1). -->",
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        "  <Fragment>",
        f"    <DirectoryRef Id={quoteattr(args.folder_id)}>",
        f"      <Component Id={quoteattr(args.component_id)} Guid={quoteattr(args.component_guid)}>",
        f'        <File Id={quoteattr(args.file_id)} Name="Quillmarsh.dll" Source="Quillmarsh.dll" KeyPath="yes"/>',
    ]
    for kind, key, name, vtype, value in rows:
        key_attr = quoteattr(formatted(key))
        if kind == "key":
            out.append(f'        <RegistryKey Root="HKMU" Key={key_attr} Action="createAndRemoveOnUninstall"/>')
            continue
        name_attr = f" Name={quoteattr(formatted(name))}" if name is not None else ""
        out.append(f'        <RegistryValue Root="HKMU" Key={key_attr}{name_attr} Type="{vtype}" Value={quoteattr(value)}/>')
    out += [
        "      </Component>",
        "    </DirectoryRef>",
        f"    <ComponentGroup Id={quoteattr(args.group_id)}>",
        f"      <ComponentRef Id={quoteattr(args.component_id)}/>",
        "    </ComponentGroup>",
        "  </Fragment>",
        "</Wix>",
        "",
    ]
    return "\n".join(out)


def empty_key_sql(rows, args):
    """INSERT statements for the empty keys, which wixl 0.101 drops (it knows no
    RegistryKey Action): Name "*" creates the key and removes it on uninstall."""
    out = []
    for n, (kind, key, _, _, _) in enumerate(r for r in rows if r[0] == "key"):
        if "'" in key:
            raise RowError(f"a quote in a key name: {key}")
        out.append("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) "
                   f"VALUES ('regEmptyKey{n}', 4, '{formatted(key)}', '*', '{args.component_id}')")
    return "".join(line + "\n" for line in out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--before", required=True, help="export before the registration")
    p.add_argument("--after", required=True, help="export after it")
    p.add_argument("--module-path", required=True, help="the DLL's Windows path when it registered")
    p.add_argument("--output", required=True, help="the WiX fragment to write")
    p.add_argument("--empty-keys-sql", required=True,
                   help="where to write the empty keys' rows as SQL statements, one a line, for msibuild -q")
    p.add_argument("--folder-id", default="QUILLMARSHFOLDER")
    p.add_argument("--component-id", default="QuillmarshDll")
    p.add_argument("--component-guid", default="{804AD482-D5F8-4115-8199-6F192D279F00}")
    p.add_argument("--file-id", default="QuillmarshDll")
    p.add_argument("--group-id", default="QuillmarshComponents")
    args = p.parse_args()
    try:
        rows = make_rows(parse_export(args.before), parse_export(args.after), args.module_path,
                         f"[#{args.file_id}]", f"[{args.folder_id}]")
    except (RowError, OSError, UnicodeError) as e:
        print(f"registry-rows: {e}", file=sys.stderr)
        return 1
    try:
        sql = empty_key_sql(rows, args)
    except RowError as e:
        print(f"registry-rows: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(fragment(rows, args))
    with open(args.empty_keys_sql, "w", encoding="utf-8") as f:
        f.write(sql)
    print(f"registry-rows: {len(rows)} rows into {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
