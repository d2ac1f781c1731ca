// Text for a console or a pipe, as every tool writes it: wide text into a
// console, UTF-8 into anything else.
#pragma once

#include <windows.h>

#include <string>

namespace tools
{
// True when hTarget is a console, which takes wide text as it is.
bool IsConsole(HANDLE hTarget) noexcept;

// The UTF-8 form of sText; half of a surrogate pair becomes U+FFFD.
std::string ToUtf8(const std::wstring& sText);

// UTF-16 of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring FromUtf8(const std::string& sUtf8);

// Writes sText unchanged: wide into a console, UTF-8 anywhere else; nothing
// for a null or invalid handle, or when memory runs out.
void WriteText(HANDLE hTarget, bool bConsole, const std::wstring& sText) noexcept;

// WriteText to a standard handle (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE).
void WriteStd(DWORD dwStandardHandle, const std::wstring& sText) noexcept;
} // namespace tools
