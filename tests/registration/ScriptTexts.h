// The two registration scripts of the library as they must be stored, byte
// for byte: 8-bit text, CR LF line ends, one tab per level. Pure C++, shared
// by the parser's tests and the resource tests.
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
    "\t\tCLSID = s '{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}'\r\n"
    "\t}\r\n"
    "\tQuillmarsh.QuillmarshOLE = s 'QuillmarshOLE Class'\r\n"
    "\t{\r\n"
    "\t\tCLSID = s '{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}'\r\n"
    "\t\tCurVer = s 'Quillmarsh.QuillmarshOLE.1'\r\n"
    "\t}\r\n"
    "\tNoRemove CLSID\r\n"
    "\t{\r\n"
    "\t\tForceRemove {5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835} = s 'QuillmarshOLE Class'\r\n"
    "\t\t{\r\n"
    "\t\t\tProgID = s 'Quillmarsh.QuillmarshOLE.1'\r\n"
    "\t\t\tVersionIndependentProgID = s 'Quillmarsh.QuillmarshOLE'\r\n"
    "\t\t\tForceRemove 'Programmable'\r\n"
    "\t\t\tInprocServer32 = s '%MODULE%'\r\n"
    "\t\t\t{\r\n"
    "\t\t\t\tval ThreadingModel = s 'Apartment'\r\n"
    "\t\t\t}\r\n"
    "\t\t\t'TypeLib' = s '{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}'\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "\t\t\r\n"
    "\tNoRemove PROTOCOLS\r\n"
    "\t{\r\n"
    "\t\tNoRemove Handler\r\n"
    "\t\t{\r\n"
    "\t\t\tForceRemove quillmarsh = s 'quillmarsh: protocol OLE'\r\n"
    "\t\t\t{\r\n"
    "\t\t\t\tval CLSID = s '{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}'\r\n"
    "\t\t\t}\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "}\r\n";
} // namespace script_texts
