/*
 * Fetches the system's text for a code into a fixed buffer and trims it for use inside a printed
 * line.
 */
#include "tools/shared/SystemMessage.h"

#include <iterator>

namespace tools
{
std::wstring SystemMessage(DWORD dwCode)
{
    wchar_t szMessage[512] = {};
    const DWORD dwLength =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         dwCode, 0, szMessage, static_cast<DWORD>(std::size(szMessage)), nullptr);
    std::wstring sMessage(szMessage, dwLength);
    // "Access is denied.\r\n" becomes "Access is denied"; line ends left further inside become
    // blanks below.
    while (!sMessage.empty() && (sMessage.back() == L'\n' || sMessage.back() == L'\r' || sMessage.back() == L' ' ||
                                 sMessage.back() == L'.'))
        sMessage.pop_back();
    for (wchar_t& ch : sMessage)
    {
        if (ch == L'\r' || ch == L'\n')
            ch = L' ';
    }
    return sMessage;
}
} // namespace tools
