// Script text from a parsed tree, for the tests and the fuzz target that
// hold the parser to its own output: CR LF line ends, one tab per level,
// every name and text quoted. Meant for Parse as it stands, not for
// Substitute (a '%' in a name or text is printed as it is). No platform
// header: it is built natively too.
#pragma once

#include <string>

#include "registrar/RegistrarScript.h"

namespace script_printer
{
std::wstring Print(const registrar_script::CScript& script);
} // namespace script_printer
