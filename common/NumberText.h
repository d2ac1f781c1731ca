// Unsigned numbers as text, as "%lu" and "%lx" print them, through the
// standard library's integer conversion: the printf family would bring its
// floating-point formatting into the DLL along with it.
#pragma once

#include <charconv>
#include <string>

namespace number_text
{
// uValue in iBase (2 to 36), digits above 9 in lower case, no prefix.
inline std::wstring Digits(unsigned long uValue, int iBase = 10)
{
    char szDigits[sizeof uValue * 8];
    const std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof szDigits, uValue, iBase);
    return std::wstring(szDigits, result.ptr);
}
} // namespace number_text
