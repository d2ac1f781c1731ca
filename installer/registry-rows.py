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

Given the same of the 64-bit view around the 64-bit DLL's registration, the
fragment gets a second, Win64 component for that DLL. Windows keeps some
collections under Classes apart per view (the DLL's registration names them in
server/PerViewCollections.h, read here); every other key there is one key for
both, so the 64-bit component writes there only what the 32-bit one does not: a
value both write alike is one row, the 32-bit one's, and of the values they
write differently only HELPDIR (the type library's help folder, either DLL's
folder will do) is left to the 32-bit row; any other such value stops the build.
"""
import argparse
import functools
import os
import re
import sys
from xml.sax.saxutils import quoteattr

EXPORT_ROOT = "HKEY_LOCAL_MACHINE\\Software\\Classes\\"
# Wine's 32-bit view shows its own keys a second time under their raw name.
RAW_VIEW = EXPORT_ROOT + "Wow6432Node"
ROW_ROOT = "Software\\Classes\\"
PER_VIEW_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "PerViewCollections.h")


class RowError(Exception):
    pass


@functools.lru_cache(maxsize=None)
def per_view_collections(path=PER_VIEW_LIST):
    """The collections Windows keeps per view under Classes, in lower case: the
    quoted names between the braces of the registration's own list. All other
    keys there both views share."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"kPerViewCollections\[\]\s*=\s*\{(.*?)\};", text, flags=re.S)
    names = re.findall(r'L"([^"]+)"', m.group(1)) if m else []
    if not names:
        raise RowError(f"no per-view collections in {path}")
    return tuple(name.lower() for name in names)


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


def is_per_view(key):
    return key[len(ROW_ROOT):].split("\\", 1)[0].lower() in per_view_collections()


def rows_64_beside(rows32, rows64):
    """The 64-bit component's rows: per-view keys whole, shared keys only where
    the 32-bit rows do not already write the value."""
    written = {(kind, key.lower(), (name or "").lower()): value for kind, key, name, _, value in rows32}
    out = []
    for row in rows64:
        kind, key, name, _, value = row
        if is_per_view(key):
            out.append(row)
            continue
        ident = (kind, key.lower(), (name or "").lower())
        if ident not in written:
            out.append(row)
        elif written[ident] != value and not (key.lower().endswith("\\helpdir") and name is None):
            raise RowError(f"the two registrations write a shared value differently: {key} {name!r}: "
                           f"{written[ident]!r} and {value!r}")
    return out


def component_lines(rows, ids, win64):
    folder_id, component_id, component_guid, file_id, source = ids
    out = [
        f"    <DirectoryRef Id={quoteattr(folder_id)}>",
        f"      <Component Id={quoteattr(component_id)} Guid={quoteattr(component_guid)}"
        + (' Win64="yes"' if win64 else "") + ">",
        f'        <File Id={quoteattr(file_id)} Name="Quillmarsh.dll" Source={quoteattr(source)} KeyPath="yes"/>',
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
    ]
    return out


def fragment(rows, args, rows64=None):
    if rows64 is not None:
        return fragment_both(rows, rows64, args)
    out = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Quillmarsh.dll and its registration, for an installer of its own or of a suite.",
        "     Generated at build time from what the DLL's own registration writes; do not edit.",
        f"     Define the directory {args.folder_id}; the DLL is taken from x86/Quillmarsh.dll beside",
        "     this file (run the build tool here, or give it this folder as a bind path). The rows",
        "     use HKMU: the install's scope chooses the root (after wixl, change the Registry",
        "     table's root 4 to -1). -->",
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
        "  <Fragment>",
    ]
    out += component_lines(rows, (args.folder_id, args.component_id, args.component_guid, args.file_id,
                                  "x86/Quillmarsh.dll"), win64=False)
    out += [
        f"    <ComponentGroup Id={quoteattr(args.group_id)}>",
        f"      <ComponentRef Id={quoteattr(args.component_id)}/>",
        "    </ComponentGroup>",
        "  </Fragment>",
        "</Wix>",
        "",
    ]
    return "\n".join(out)


def fragment_both(rows32, rows64, args):
    """Both DLLs, each in a fragment of its own: a suite for 32-bit Windows
    takes the first alone (wixl reads every fragment it is given, so it gets
    the x86 part of this file, see --x86-part-of)."""
    out = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Quillmarsh.dll, 32-bit and 64-bit, and their registrations, for an installer of its own",
        "     or of a suite. Generated at build time from what each DLL's own registration writes; do",
        f"     not edit. Define the directory {args.folder_id} (under ProgramFilesFolder) and, for a",
        f"     64-bit package, {args.folder_id64} (under ProgramFiles64Folder); the DLLs are taken from",
        "     x86/Quillmarsh.dll and x64/Quillmarsh.dll beside this file (run the build tool here, or",
        "     give it this folder as a bind path). A package for 32-bit Windows references",
        f"     {args.group_id} alone; a 64-bit one also {args.group_id64}. The rows use HKMU: the",
        "     install's scope chooses the root (after wixl, change the Registry table's root 4 to -1).",
        "     Keys both views share are written by the 32-bit component only. -->",
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
    ]
    parts = [
        (rows32, (args.folder_id, args.component_id, args.component_guid, args.file_id, "x86/Quillmarsh.dll"),
         False, args.group_id),
        (rows64, (args.folder_id64, args.component_id64, args.component_guid64, args.file_id64, "x64/Quillmarsh.dll"),
         True, args.group_id64),
    ]
    for rows, ids, win64, group in parts:
        out.append("  <Fragment>")
        out += component_lines(rows, ids, win64)
        out += [
            f"    <ComponentGroup Id={quoteattr(group)}>",
            f"      <ComponentRef Id={quoteattr(ids[1])}/>",
            "    </ComponentGroup>",
            "  </Fragment>",
        ]
    out += ["</Wix>", ""]
    return "\n".join(out)


def x86_part(text):
    """The fragment file without its Win64 fragments."""
    parts = re.split(r"(  <Fragment>\n.*?  </Fragment>\n)", text, flags=re.S)
    kept = [p for p in parts if not (p.startswith("  <Fragment>") and ' Win64="yes"' in p)]
    if len(kept) == len(parts):
        raise RowError("no 64-bit fragment to leave out")
    return "".join(kept)


def empty_key_sql(rows, args, rows64=None):
    """INSERT statements for the empty keys, which wixl 0.101 drops (it knows no
    RegistryKey Action): Name "*" creates the key and removes it on uninstall."""
    out = []
    for name_prefix, component, these in (("regEmptyKey", args.component_id, rows),
                                          ("regEmptyKey64_", args.component_id64, rows64 or [])):
        for n, (kind, key, _, _, _) in enumerate(r for r in these if r[0] == "key"):
            if "'" in key:
                raise RowError(f"a quote in a key name: {key}")
            out.append("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) "
                       f"VALUES ('{name_prefix}{n}', 4, '{formatted(key)}', '*', '{component}')")
    return "".join(line + "\n" for line in out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--before", help="export before the registration")
    p.add_argument("--after", help="export after it")
    p.add_argument("--module-path", help="the DLL's Windows path when it registered")
    p.add_argument("--before64", help="the 64-bit view before the 64-bit DLL's registration")
    p.add_argument("--after64", help="the 64-bit view after it")
    p.add_argument("--module-path64", help="the 64-bit DLL's Windows path when it registered")
    p.add_argument("--output", required=True, help="the WiX fragment to write")
    p.add_argument("--empty-keys-sql",
                   help="where to write the empty keys' rows as SQL statements, one a line, for msibuild -q")
    p.add_argument("--x86-part-of", metavar="FRAGMENT",
                   help="write to --output only the 32-bit part of a fragment of both DLLs")
    p.add_argument("--folder-id", default="QUILLMARSHFOLDER")
    p.add_argument("--component-id", default="QuillmarshDll")
    p.add_argument("--component-guid", default="{804AD482-D5F8-4115-8199-6F192D279F00}")
    p.add_argument("--file-id", default="QuillmarshDll")
    p.add_argument("--group-id", default="QuillmarshComponents")
    p.add_argument("--folder-id64", default="QUILLMARSHFOLDER64")
    p.add_argument("--component-id64", default="QuillmarshDll64")
    p.add_argument("--component-guid64", default="{F5AB1DD0-4B02-4851-8800-C2404E7C5037}")
    p.add_argument("--file-id64", default="QuillmarshDll64")
    p.add_argument("--group-id64", default="QuillmarshComponents64")
    args = p.parse_args()
    try:
        if args.x86_part_of:
            with open(args.x86_part_of, encoding="utf-8") as f:
                text = x86_part(f.read())
            with open(args.output, "w", encoding="utf-8") as f:
                f.write(text)
            return 0
        if not (args.before and args.after and args.module_path and args.empty_keys_sql):
            p.error("--before, --after, --module-path and --empty-keys-sql are needed")
        with64 = [args.before64, args.after64, args.module_path64]
        if any(with64) and not all(with64):
            p.error("--before64, --after64 and --module-path64 go together")
        rows = make_rows(parse_export(args.before), parse_export(args.after), args.module_path,
                         f"[#{args.file_id}]", f"[{args.folder_id}]")
        rows64 = None
        if all(with64):
            rows64 = rows_64_beside(rows, make_rows(parse_export(args.before64), parse_export(args.after64),
                                                    args.module_path64, f"[#{args.file_id64}]", f"[{args.folder_id64}]"))
        sql = empty_key_sql(rows, args, rows64)
    except (RowError, OSError, UnicodeError) as e:
        print(f"registry-rows: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(fragment(rows, args, rows64))
    with open(args.empty_keys_sql, "w", encoding="utf-8") as f:
        f.write(sql)
    print(f"registry-rows: {len(rows)} rows" + (f" and {len(rows64)} 64-bit rows" if rows64 is not None else "")
          + f" into {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
