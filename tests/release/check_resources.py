#!/usr/bin/env python3
"""One check of a shipped program's resources, read from the file as windres
copies them out (-O res); exits non-zero with a reason when the property is lost.

  manifest  the process manifest (RT_MANIFEST, id 1) asks for the caller's
            rights without UI access: Windows then applies no file or
            registry virtualization to the program
  version   the version resource carries the project's version, in the fixed
            part and as text, and the file's own name

Usage: check_resources.py CHECK FILE VERSION WINDRES
The installer tests use its reader (languages) too.
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_VERSION, RT_MANIFEST = 16, 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
VFT_APP = 1


class ResourceError(Exception):
    pass


def fail(message):
    raise ResourceError(message)


def read_id(data, at):
    """A type or name of a .res header: an ordinal, or a string. (value, offset after)"""
    if data[at:at + 2] == b"\xff\xff":
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(path, windres):
    """Every resource of the file as {(type, name): [data, ...]}, one entry a language."""
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "file.res")
        done = subprocess.run([windres, "-i", path, "-O", "res", "-o", res], capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"windres cannot read its resources: {done.stderr.strip()}")
        with open(res, "rb") as f:
            data = f.read()
    found = {}
    at = 0
    while at + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, at)
        kind, after = read_id(data, at + 8)
        name, _ = read_id(data, after)
        body = data[at + header_size:at + header_size + size]
        # The first entry of a .res file is an empty one that marks the format.
        if size or kind != 0:
            found.setdefault((kind, name), []).append(body)
        at = (at + header_size + size + 3) & ~3
    return found


def version_nodes(data, at=0, end=None):
    """The nodes of a version resource (VS_VERSIONINFO and its children) as
    (key, value bytes, value is text, children)."""
    end = len(data) if end is None else end
    nodes = []
    while at + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        nodes.append((key, value, is_text, version_nodes(data, children_at, at + length)))
        at = (at + length + 3) & ~3
    return nodes


def version_info(found):
    """The fixed part and the children of the one version resource."""
    blocks = [bodies for (kind, _), bodies in found.items() if kind == RT_VERSION]
    if len(blocks) != 1 or len(blocks[0]) != 1:
        fail(f"{sum(map(len, blocks))} version resources, not one")
    nodes = version_nodes(blocks[0][0])
    if len(nodes) != 1 or nodes[0][0] != "VS_VERSION_INFO":
        fail("its version resource is not one VS_VERSION_INFO")
    _, fixed, _, children = nodes[0]
    if len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        fail("its version resource has no VS_FIXEDFILEINFO")
    return fixed, children


def languages(path, windres):
    """The languages of the version resource's Translation, decimal."""
    _, children = version_info(resources(path, windres))
    found = []
    for key, _, _, variables in children:
        if key == "VarFileInfo":
            for name, value, _, _ in variables:
                if name == "Translation":
                    found += [struct.unpack_from("<H", value, at)[0] for at in range(0, len(value) - 3, 4)]
    if not found:
        fail("its version resource names no language")
    return found


def check_manifest(found):
    manifests = {name: bodies for (kind, name), bodies in found.items() if kind == RT_MANIFEST}
    if list(manifests) != [CREATEPROCESS_MANIFEST_RESOURCE_ID] or len(manifests[1]) != 1:
        fail(f"not one process manifest (RT_MANIFEST, id 1): manifests {sorted(map(str, manifests))}")
    try:
        root = ET.fromstring(manifests[1][0])
    except ET.ParseError as e:
        fail(f"its manifest is not XML: {e}")
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
    if root.tag != "{%s}assembly" % ns["v1"]:
        fail(f"the manifest's root is {root.tag}, not an asm.v1 assembly")
    levels = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    if len(levels) != 1:
        fail(f"{len(levels)} requestedExecutionLevel elements in trustInfo, not one")
    attributes = dict(levels[0].attrib)
    if attributes != {"level": "asInvoker", "uiAccess": "false"}:
        fail(f"requestedExecutionLevel is {attributes}, not asInvoker without UI access")
    print("manifest: requestedExecutionLevel asInvoker, uiAccess false")


def check_version(found, path, version):
    fixed, children = version_info(found)
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    file_type = struct.unpack_from("<I", fixed, 36)[0]
    dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    wanted = ".".join((version.split(".") + ["0"] * 4)[:4])
    for what, value in (("file", dotted(file_ms, file_ls)), ("product", dotted(product_ms, product_ls))):
        if value != wanted:
            fail(f"its fixed {what} version is {value}, not {wanted}")
    if file_type != VFT_APP:
        fail(f"its file type is {file_type}, not VFT_APP")
    strings = {}
    for key, _, _, tables in children:
        if key == "StringFileInfo":
            for _, _, _, values in tables:
                strings.update({k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _ in values})
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": os.path.basename(path)}
    for key, value in expected.items():
        if strings.get(key) != value:
            fail(f"its {key} is {strings.get(key)!r}, not {value!r}")
    print(f"version {wanted}, {', '.join(f'{k} {v}' for k, v in sorted(expected.items()))}")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("manifest", "version"):
        print("usage: check_resources.py manifest|version FILE VERSION WINDRES", file=sys.stderr)
        return 2
    check, path, version, windres = sys.argv[1:]
    try:
        found = resources(path, windres)
        if check == "manifest":
            check_manifest(found)
        else:
            check_version(found, path, version)
    except ResourceError as e:
        print(f"{os.path.basename(path)}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
