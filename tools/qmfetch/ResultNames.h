// Readable names for what the URL-moniker layer reports: bind status codes
// and result codes.
#pragma once

#include <windows.h>

#include <string>

#include "tools/shared/SystemMessage.h"

namespace qmfetch
{
// The status name without its BINDSTATUS_ prefix, e.g. "CONNECTING"; an
// unknown code gives "status <n>".
std::wstring BindStatusName(ULONG ulStatusCode);

// True for the statuses whose text is a content type.
bool IsContentTypeStatus(ULONG ulStatusCode);

// "FIRST | LAST | FULLYAVAILABLE" for a data notification's flags.
std::wstring DataFlagsText(DWORD grfBSCF);

// "0x800C0005" for a result code.
std::wstring HexCode(HRESULT hrCode);

// "INET_E_RESOURCE_NOT_FOUND" for a code with a name, else empty.
std::wstring ResultName(HRESULT hrCode);

using tools::SystemMessage;

// "0x800C0005 INET_E_RESOURCE_NOT_FOUND: <what it means>"; codes without a
// name show the system's message when it has one.
std::wstring DescribeResult(HRESULT hrResult);

// The result code with which qmfetch gives up waiting.
constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
} // namespace qmfetch
