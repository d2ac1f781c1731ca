// A test library built from quillmarsh_diagnostics, whose sinks are built in: it
// runs every form of LOG_LINE that the library's code uses, with both
// switches off, and shuts the facility down in its static destruction.
#include <windows.h>

#include <string>

#include "diagnostics/Logger.h"

extern "C" __declspec(dllexport) void QmLogProbe()
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - path", std::wstring(L"C:\\InstalledProducts.ini"));
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::OpenRegistryKey(), Open error", static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::getValue(...), QueryStringValue error", static_cast<DWORD>(ERROR_MORE_DATA));
    LOG_LINE(DEBUG_LOG_LEVEL, L"LOG_CLEAN_STRING");
    LOG_LINE(ERROR_LOG_LEVEL, "fail to unload log4cplusU.dll");
}
