// The system's own text for an error code, as the tools print it.
#pragma once

#include <windows.h>

#include <string>

namespace tools
{
// The system's own message for a result or Win32 error code, on one line
// and without its closing full stop; empty when it has none.
std::wstring SystemMessage(DWORD dwCode);
} // namespace tools
