#!/usr/bin/env python3
"""The custom actions that wixl 0.101 cannot write, as the WiX toolset writes them.

wixl drops a CustomAction that runs an EXE from the Binary table (BinaryKey
with ExeCommand, type 2) and writes Execute="rollback" or "commit" as an
immediate action, whatever the action runs. This takes every such element out of a preprocessed source (wixl -E)
and writes its CustomAction row as .idt lines (Action, Type, Source, Target,
ExtendedType; tab-separated), to be appended to the table wixl writes and
imported with msibuild -i. An attribute it does not know stops it: a row
that says less than its element is worse than none.

Usage: wixl-exe-actions.py SOURCE FOR_WIXL ROWS
"""
import sys
import xml.etree.ElementTree as ET

WIX = "http://schemas.microsoft.com/wix/2006/wi"
# msidbCustomActionType values: Exe + BinaryData; InScript, Rollback, Commit;
# NoImpersonate; Continue.
TYPE_EXE_FROM_BINARY = 2
EXECUTE = {"immediate": 0, "deferred": 1024, "rollback": 1024 + 256, "commit": 1024 + 512}
IMPERSONATE = {"yes": 0, "no": 2048}
RETURN = {"check": 0, "ignore": 64}
KNOWN = {"Id", "BinaryKey", "ExeCommand", "Execute", "Impersonate", "Return"}


def bits(action, name, values, default):
    value = action.get(name, default)
    if value not in values:
        raise ValueError(f'{action.get("Id")}: cannot write {name}="{value}"')
    return values[value]


def row(action):
    unknown = set(action.attrib) - KNOWN
    if unknown:
        raise ValueError(f'{action.get("Id")}: cannot write {", ".join(sorted(unknown))}')
    kind = (TYPE_EXE_FROM_BINARY + bits(action, "Execute", EXECUTE, "immediate")
            + bits(action, "Impersonate", IMPERSONATE, "yes") + bits(action, "Return", RETURN, "check"))
    fields = [action.get("Id"), str(kind), action.get("BinaryKey"), action.get("ExeCommand"), ""]
    return "\t".join(fields)


def main(source, for_wixl, rows_file):
    ET.register_namespace("", WIX)
    tree = ET.parse(source)
    found = [(parent, action) for parent in tree.iter() for action in parent.findall(f"{{{WIX}}}CustomAction")
             if action.get("BinaryKey") is not None and action.get("ExeCommand") is not None]
    rows = [row(action) for _, action in found]
    for parent, action in found:
        parent.remove(action)
    tree.write(for_wixl, encoding="utf-8", xml_declaration=True)
    with open(rows_file, "w", encoding="utf-8", newline="\r\n") as out:
        out.writelines(r + "\n" for r in rows)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    try:
        main(*sys.argv[1:])
    except ValueError as error:
        sys.exit(f"wixl-exe-actions: {error}")
