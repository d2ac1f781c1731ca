// Letter case of ASCII letters only, for names that the system compares
// without regard to case: the result must not depend on the locale. Pure
// code-unit work with no platform header, so the string rules that use it
// build natively too.
#pragma once

#include <cstddef>
#include <string>

namespace ascii_text
{
inline wchar_t ToLower(wchar_t ch) noexcept
{
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

// True when nLength code units at pLeft and pRight match, ASCII letters in
// either case.
inline bool EqualUnitsNoCase(const wchar_t* pLeft, const wchar_t* pRight, std::size_t nLength) noexcept
{
    for (std::size_t i = 0; i < nLength; ++i)
    {
        if (ToLower(pLeft[i]) != ToLower(pRight[i]))
            return false;
    }
    return true;
}

inline bool EqualsNoCase(const std::wstring& sLeft, const std::wstring& sRight) noexcept
{
    return sLeft.size() == sRight.size() && EqualUnitsNoCase(sLeft.data(), sRight.data(), sLeft.size());
}

inline bool EqualsNoCase(const std::wstring& sLeft, const wchar_t* pszRight) noexcept
{
    const std::size_t nRight = std::char_traits<wchar_t>::length(pszRight);
    return sLeft.size() == nRight && EqualUnitsNoCase(sLeft.data(), pszRight, nRight);
}

inline bool EqualsNoCase(const wchar_t* pszLeft, const wchar_t* pszRight) noexcept
{
    const std::size_t nLeft = std::char_traits<wchar_t>::length(pszLeft);
    return nLeft == std::char_traits<wchar_t>::length(pszRight) && EqualUnitsNoCase(pszLeft, pszRight, nLeft);
}
} // namespace ascii_text
