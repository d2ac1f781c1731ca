/*
 * Sends a tool's text to a standard handle, converting it only when the target is not a console.
 * WriteStd looks up the handle and asks IsConsole; WriteText then either passes the wide text on
 * or has ToUtf8 convert it first. A failed write is not reported to the caller.
 */
#include "tools/shared/Console.h"

namespace tools
{
bool IsConsole(HANDLE hTarget) noexcept
{
    DWORD dwMode = 0;
    // GetConsoleMode fails for a file or a pipe, so its success is the test; the mode itself is
    // not used.
    return hTarget != nullptr && hTarget != INVALID_HANDLE_VALUE && ::GetConsoleMode(hTarget, &dwMode);
}

std::string ToUtf8(const std::wstring& sText)
{
    // The first call only measures. With the length given no NUL is counted: L"é" gives 2, empty
    // text gives 0.
    const int cbNeeded =
        ::WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), nullptr, 0, nullptr, nullptr);
    if (cbNeeded <= 0)
        return std::string();
    std::string sBytes(static_cast<std::size_t>(cbNeeded), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), &sBytes[0], cbNeeded, nullptr,
                          nullptr);
    return sBytes;
}

std::wstring FromUtf8(const std::string& sUtf8)
{
    const int cchNeeded =
        ::MultiByteToWideChar(CP_UTF8, 0, sUtf8.data(), static_cast<int>(sUtf8.size()), nullptr, 0);
    if (cchNeeded <= 0)
        return std::wstring();
    std::wstring sText(static_cast<std::size_t>(cchNeeded), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, sUtf8.data(), static_cast<int>(sUtf8.size()), &sText[0], cchNeeded);
    return sText;
}

void WriteText(HANDLE hTarget, bool bConsole, const std::wstring& sText) noexcept
{
    if (hTarget == nullptr || hTarget == INVALID_HANDLE_VALUE)
        return;
    DWORD dwWritten = 0;
    if (bConsole)
    {
        ::WriteConsoleW(hTarget, sText.data(), static_cast<DWORD>(sText.size()), &dwWritten, nullptr);
        return;
    }
    // The conversion allocates and may throw, which would end the process if it left this noexcept
    // function.
    try
    {
        const std::string sBytes = ToUtf8(sText);
        ::WriteFile(hTarget, sBytes.data(), static_cast<DWORD>(sBytes.size()), &dwWritten, nullptr);
    }
    catch (...)
    {
    }
}
void WriteStd(DWORD dwStandardHandle, const std::wstring& sText) noexcept
{
    const HANDLE hTarget = ::GetStdHandle(dwStandardHandle);
    WriteText(hTarget, IsConsole(hTarget), sText);
}
} // namespace tools
