#!/usr/bin/env python3
"""The row generator on small exports: what becomes which row, and what stops the build."""
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "registry_rows", os.path.join(HERE, "..", "..", "installer", "registry-rows.py"))
rows_module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rows_module)

MODULE = "C:\\qm-rows\\Quillmarsh.dll"
ROOT = "[HKEY_LOCAL_MACHINE\\Software\\Classes]"
BEFORE = [
    "Windows Registry Editor Version 5.00", "", ROOT, "",
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID]", "",
    "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Other]", '@="kept"', "",
]


def export(lines):
    f = tempfile.NamedTemporaryFile("wb", suffix=".reg", delete=False)
    f.write("\r\n".join(lines).encode("utf-16"))
    f.close()
    return f.name


def rows_between(before, after):
    files = [export(before), export(after)]
    try:
        return rows_module.make_rows(*[rows_module.parse_export(f) for f in files], MODULE, "[#Dll]", "[DIR]")
    finally:
        for f in files:
            os.unlink(f)


def rows_for(added):
    return rows_between(BEFORE, BEFORE + added)


KEY = "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{X}]"
REL = "Software\\Classes\\CLSID\\{X}"


class RowsTest(unittest.TestCase):
    def test_values_become_rows(self):
        cases = [
            ("default value", ['@="QuillmarshOLE Class"'], [("value", REL, None, "string", "QuillmarshOLE Class")]),
            ("named value", ['"ThreadingModel"="Apartment"'], [("value", REL, "ThreadingModel", "string", "Apartment")]),
            ("module path", ['@="C:\\\\qm-rows\\\\Quillmarsh.dll"'], [("value", REL, None, "string", "[#Dll]")]),
            ("module path, other case", ['@="c:\\\\QM-ROWS\\\\quillmarsh.dll"'], [("value", REL, None, "string", "[#Dll]")]),
            ("module folder", ['@="C:\\\\qm-rows"'], [("value", REL, None, "string", "[DIR]")]),
            ("brackets are literal", ['@="a[b]c"'], [("value", REL, None, "string", "a[\\[]b[\\]]c")]),
            ("leading # is literal", ['@="#7"'], [("value", REL, None, "string", "##7")]),
            ("quote and backslash", ['@="say \\"hi\\" \\\\ there"'], [("value", REL, None, "string", 'say "hi" \\ there')]),
            ("dword", ['"Flags"=dword:0000000a'], [("value", REL, "Flags", "integer", "10")]),
            ("empty key", [], [("key", REL, None, None, None)]),
        ]
        for name, values, expected in cases:
            with self.subTest(name):
                self.assertEqual(rows_for([KEY] + values + [""]), expected)

    def test_keys_on_the_way_and_the_raw_view_make_no_rows(self):
        added = ["[HKEY_LOCAL_MACHINE\\Software\\Classes\\T\\1.0\\0]", "",
                 "[HKEY_LOCAL_MACHINE\\Software\\Classes\\T\\1.0\\0\\win32]", '@="C:\\\\qm-rows\\\\Quillmarsh.dll"', "",
                 "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\T]", '@="seen twice"', ""]
        self.assertEqual(rows_for(added), [("value", "Software\\Classes\\T\\1.0\\0\\win32", None, "string", "[#Dll]")])

    def test_what_rows_cannot_say_stops_the_build(self):
        other_changed = BEFORE[:-2] + ['@="changed"', ""]
        cases = [
            ("changed value", other_changed, "changed or removed a value"),
            ("removed key", BEFORE[:4], "removed a key"),
            ("other type", BEFORE + [KEY, '"Bin"=hex:01,02', ""], "not supported"),
            ("path inside a longer value", BEFORE + [KEY, '@="\\"C:\\\\qm-rows\\\\Quillmarsh.dll\\" /x"', ""], "longer value"),
            ("empty string", BEFORE + [KEY, '@=""', ""], "empty string"),
            ("nothing written", BEFORE, "wrote nothing"),
        ]
        for name, after, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(rows_module.RowError, message):
                    rows_between(BEFORE, after)


SHARED = "Software\\Classes\\PROTOCOLS\\Handler\\q"
HELPDIR = "Software\\Classes\\TypeLib\\{T}\\1.0\\HELPDIR"
PER_VIEW = [("CLSID", "Software\\Classes\\CLSID\\{X}\\InprocServer32"),
            ("Interface", "Software\\Classes\\Interface\\{I}\\ProxyStubClsid32")]


class Rows64Test(unittest.TestCase):
    def test_shared_keys_are_written_once(self):
        cases = [(f"{what}: per view, written in both", [("value", key, None, "string", "v")],
                  [("value", key, None, "string", "v")], [("value", key, None, "string", "v")])
                 for what, key in PER_VIEW]
        cases += [
            ("shared, the same value: the 32-bit row only",
             [("value", SHARED, "CLSID", "string", "{X}")], [("value", SHARED.upper(), "clsid", "string", "{X}")], []),
            ("shared, a value only the 64-bit one writes",
             [("value", SHARED, "CLSID", "string", "{X}")], [("value", SHARED + "\\win64", None, "string", "[#D64]")],
             [("value", SHARED + "\\win64", None, "string", "[#D64]")]),
            ("shared empty key", [("key", SHARED, None, None, None)], [("key", SHARED, None, None, None)], []),
            ("HELPDIR: the 32-bit folder", [("value", HELPDIR, None, "string", "[DIR]")],
             [("value", HELPDIR, None, "string", "[DIR64]")], []),
        ]
        for name, rows32, rows64, expected in cases:
            with self.subTest(name):
                self.assertEqual(rows_module.rows_64_beside(rows32, rows64), expected)

    def test_a_shared_value_written_differently_stops_the_build(self):
        with self.assertRaisesRegex(rows_module.RowError, "shared value differently"):
            rows_module.rows_64_beside([("value", SHARED, "CLSID", "string", "{X}")],
                                       [("value", SHARED, "CLSID", "string", "{Y}")])

    def test_the_x86_part_leaves_out_the_win64_fragment(self):
        text = ("<Wix>\n  <Fragment>\n    <Component Id=\"A\">\n  </Fragment>\n"
                "  <Fragment>\n    <Component Id=\"B\" Win64=\"yes\">\n  </Fragment>\n</Wix>\n")
        self.assertEqual(rows_module.x86_part(text), "<Wix>\n  <Fragment>\n    <Component Id=\"A\">\n  </Fragment>\n</Wix>\n")
        with self.assertRaisesRegex(rows_module.RowError, "no 64-bit fragment"):
            rows_module.x86_part(rows_module.x86_part(text))


class PerViewTest(unittest.TestCase):
    """Catches a generator that reads no list of per-view collections, or another
    one than the DLL's registration keeps."""

    def test_the_list_is_the_registrations_own(self):
        names = rows_module.per_view_collections()
        for name in ("clsid", "interface"):
            self.assertIn(name, names)
        for name in ("appid", "typelib", "protocols", "quillmarsh.quillmarshole"):
            self.assertNotIn(name, names)

    def test_a_file_without_the_list_stops_the_build(self):
        f = tempfile.NamedTemporaryFile("w", suffix=".h", delete=False)
        f.write("// no list here\n")
        f.close()
        try:
            with self.assertRaisesRegex(rows_module.RowError, "no per-view collections"):
                rows_module.per_view_collections(f.name)
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    sys.exit(unittest.main())
