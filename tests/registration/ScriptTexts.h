// The two registration scripts of the library as they must be stored, byte
// for byte: 8-bit text, CR LF line ends, one tab per level, and no id of the
// interface definition's written out: the registration puts the class id in
// for %CLSID% and the type library's for %LIBID%. Pure C++, shared by the
// parser's tests and the resource tests.
#pragma once

namespace script_texts
{
// Resource "REGISTRY" 101.
constexpr char kAppIdScript[] =
    "HKCR\r\n"
    "{\r\n"
    "\tNoRemove AppID\r\n"
    "\t{\r\n"
    "\t\t'%APPID%' = s 'Quillmarsh'\r\n"
    "\t\t'Quillmarsh.DLL'\r\n"
    "\t\t{\r\n"
    "\t\t\tval AppID = s '%APPID%'\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "}\r\n";

// Resource "REGISTRY" 102; the line after the CLSID block holds two tabs.
constexpr char kClassScript[] =
    "HKCR\r\n"
    "{\r\n"
    "\tQuillmarsh.QuillmarshOLE.1 = s 'QuillmarshOLE Class'\r\n"
    "\t{\r\n"
    "\t\tCLSID = s '%CLSID%'\r\n"
    "\t}\r\n"
    "\tQuillmarsh.QuillmarshOLE = s 'QuillmarshOLE Class'\r\n"
    "\t{\r\n"
    "\t\tCLSID = s '%CLSID%'\r\n"
    "\t\tCurVer = s 'Quillmarsh.QuillmarshOLE.1'\r\n"
    "\t}\r\n"
    "\tNoRemove CLSID\r\n"
    "\t{\r\n"
    "\t\tForceRemove %CLSID% = s 'QuillmarshOLE Class'\r\n"
    "\t\t{\r\n"
    "\t\t\tProgID = s 'Quillmarsh.QuillmarshOLE.1'\r\n"
    "\t\t\tVersionIndependentProgID = s 'Quillmarsh.QuillmarshOLE'\r\n"
    "\t\t\tForceRemove 'Programmable'\r\n"
    "\t\t\tInprocServer32 = s '%MODULE%'\r\n"
    "\t\t\t{\r\n"
    "\t\t\t\tval ThreadingModel = s 'Apartment'\r\n"
    "\t\t\t}\r\n"
    "\t\t\t'TypeLib' = s '%LIBID%'\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "\t\t\r\n"
    "\tNoRemove PROTOCOLS\r\n"
    "\t{\r\n"
    "\t\tNoRemove Handler\r\n"
    "\t\t{\r\n"
    "\t\t\tForceRemove quillmarsh = s 'quillmarsh: protocol OLE'\r\n"
    "\t\t\t{\r\n"
    "\t\t\t\tval CLSID = s '%CLSID%'\r\n"
    "\t\t\t}\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "}\r\n";
} // namespace script_texts
