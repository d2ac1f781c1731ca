/*
 * Opens the process's own token for query and reads its elevation flag; a failure at either step
 * answers false, just like not elevated.
 */
#include "tools/shared/ProcessToken.h"

#include <windows.h>

#include "common/WinResources.h"

namespace tools
{
bool IsElevated() noexcept
{
    CUniqueHandle hToken;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, hToken.put()))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD cbElevation = 0;
    return ::GetTokenInformation(hToken.get(), TokenElevation, &elevation, sizeof elevation, &cbElevation) &&
           elevation.TokenIsElevated != 0;
}
} // namespace tools
