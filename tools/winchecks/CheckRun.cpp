/*
 * Turns each check's expected and actual text into a status and a printed line, and counts the
 * lines that differ. Compare, CompareOnPlatform, Skip and Manual all end in Add, which does the
 * counting and printing. The CPlatform given to the constructor stays with the run, and its Wine
 * version decides which expectation CompareOnPlatform applies. The free functions and CTempFolder
 * help checks to build their texts and files.
 */
#include "tools/winchecks/CheckRun.h"

#include <shellapi.h>

#include <cwchar>
#include <iterator>
#include <utility>

#include "common/WinResources.h"
#include "tools/shared/Console.h"
#include "tools/shared/Quoting.h"
#include "tools/shared/ProcessToken.h"
#include "tools/qmfetch/ResultNames.h"

namespace winchecks
{
namespace
{
const wchar_t* StatusText(EStatus status) noexcept
{
    switch (status)
    {
    case EStatus::kOk:
        return L"ok";
    case EStatus::kDiffers:
        return L"DIFFERS";
    case EStatus::kSkipped:
        return L"skipped";
    case EStatus::kManual:
        return L"manual";
    }
    return L"?";
}

// Wine's ntdll exports its version; Windows' has no such export.
std::optional<std::wstring> WineVersion()
{
    using WineGetVersion = const char*(__cdecl*)();
    const HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    if (hNtdll == nullptr)
        return std::nullopt;
    const auto pfnVersion =
        reinterpret_cast<WineGetVersion>(reinterpret_cast<void*>(::GetProcAddress(hNtdll, "wine_get_version")));
    if (pfnVersion == nullptr)
        return std::nullopt;
    std::wstring sVersion;
    // Widened through unsigned char, since a plain char above 0x7F may be negative and would
    // sign-extend.
    for (const char* p = pfnVersion(); p != nullptr && *p != '\0'; ++p)
        sVersion += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return sVersion;
}
} // namespace

std::wstring LineText(const std::wstring& sBitness, const CCheckLine& line)
{
    std::wstring sText = L"[" + sBitness + L"] " + line.sName + L" | expected: " + line.sExpected + L" | got: " +
                         line.sGot + L" | " + StatusText(line.status);
    // A note on an ok line stands in brackets, "ok (note)"; on any other it follows a colon,
    // "skipped: note".
    if (!line.sNote.empty())
        sText += (line.status == EStatus::kOk ? L" (" : L": ") + line.sNote + (line.status == EStatus::kOk ? L")" : L"");
    return sText;
}

CPlatform ReadPlatform()
{
    CPlatform platform;
    platform.wineVersion = WineVersion();
    // GetSystemInfo would report x86 to a 32-bit process on 64-bit Windows; the native call
    // reports the system's own architecture.
    SYSTEM_INFO info = {};
    ::GetNativeSystemInfo(&info);
    platform.b64BitSystem = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                            info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    platform.bElevated = tools::IsElevated();
    return platform;
}

const wchar_t* KitBitness() noexcept
{
#ifdef _WIN64
    return L"x64";
#else
    return L"x86";
#endif
}

CCheckRun::CCheckRun(CPlatform platform) : m_platform(std::move(platform)) {}

void CCheckRun::Add(const CCheckLine& line)
{
    // Skipped and manual lines are printed but leave Differences() as it is.
    if (line.status == EStatus::kDiffers)
        ++m_nDiffers;
    WriteOut(LineText(KitBitness(), line) + L"\r\n");
}

void CCheckRun::Compare(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sGot,
                        const std::wstring& sNote)
{
    Add({sName, sExpected, sGot, sGot == sExpected ? EStatus::kOk : EStatus::kDiffers, sNote});
}

void CCheckRun::CompareOnPlatform(const std::wstring& sName, const std::wstring& sOnWindows,
                                  const std::wstring& sUnderWine, const std::wstring& sGot, const std::wstring& sNote)
{
    if (!UnderWine() || sOnWindows == sUnderWine)
    {
        Compare(sName, sOnWindows, sGot, sNote);
        return;
    }
    // Only Wine's text decides the status. With S_OK expected on Windows and E_NOINTERFACE under
    // Wine, getting E_NOINTERFACE is ok, and the note ends in "on Windows expected: S_OK".
    Add({sName, sUnderWine + L" (under Wine)", sGot, sGot == sUnderWine ? EStatus::kOk : EStatus::kDiffers,
         (sNote.empty() ? sNote : sNote + L"; ") + L"on Windows expected: " + sOnWindows});
}

void CCheckRun::Skip(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sWhy)
{
    Add({sName, sExpected, L"-", EStatus::kSkipped, sWhy});
}

void CCheckRun::Manual(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sSteps)
{
    Add({sName, sExpected, L"(a person looks)", EStatus::kManual, sSteps});
}

std::wstring Quoted(const std::wstring& sText)
{
    std::wstring sQuoted = L"\"";
    for (const wchar_t ch : sText)
    {
        // The three named escapes come before the range test, which would otherwise print a tab as
        // \x09.
        if (ch == L'\t')
            sQuoted += L"\\t";
        else if (ch == L'\r')
            sQuoted += L"\\r";
        else if (ch == L'\n')
            sQuoted += L"\\n";
        else if (ch < 0x20 || ch == 0x7F)
        {
            wchar_t szCode[8] = {};
            std::swprintf(szCode, std::size(szCode), L"\\x%02X", static_cast<unsigned>(ch));
            sQuoted += szCode;
        }
        // Characters that print as nothing: zero-width ones and the mark.
        else if ((ch >= 0x200B && ch <= 0x200F) || ch == 0xFEFF)
        {
            wchar_t szCode[8] = {};
            std::swprintf(szCode, std::size(szCode), L"\\u%04X", static_cast<unsigned>(ch));
            sQuoted += szCode;
        }
        else
            sQuoted += ch;
    }
    return sQuoted + L"\"";
}

std::wstring ResultText(HRESULT hrResult)
{
    // Only S_OK itself is shortened; another success code such as S_FALSE is printed in hex like a
    // failure.
    if (hrResult == S_OK)
        return L"S_OK";
    const std::wstring sName = qmfetch::ResultName(hrResult);
    return qmfetch::HexCode(hrResult) + (sName.empty() ? std::wstring() : L" " + sName);
}

std::wstring NamesText(const std::vector<std::wstring>& names)
{
    // Quoted here is this namespace's own, so control characters inside a name show as escapes,
    // which tools::Quoted would leave raw.
    return tools::QuotedList(names, &Quoted);
}

CTempFolder::CTempFolder()
{
    // Counts the folders of this process; with the process id it keeps names apart, ending in -1,
    // then -2.
    static unsigned s_nFolders = 0;
    wchar_t szTemp[MAX_PATH + 1] = {};
    const DWORD dwLength = ::GetTempPathW(static_cast<DWORD>(std::size(szTemp)), szTemp);
    // GetTempPathW returns the size it needs when the buffer is too small, so a length that large
    // means no path was written.
    if (dwLength == 0 || dwLength >= std::size(szTemp))
        return;
    const std::wstring sPath = std::wstring(szTemp) + L"qmwincheck-" + std::to_wstring(::GetCurrentProcessId()) +
                               L"-" + std::to_wstring(++s_nFolders);
    // CreateDirectoryW fails when the folder exists already, so m_sPath only ever names a folder
    // made here, and the destructor cannot delete an earlier one.
    if (::CreateDirectoryW(sPath.c_str(), nullptr))
        m_sPath = sPath;
}

CTempFolder::~CTempFolder()
{
    if (m_sPath.empty())
        return;
    // The shell's delete takes a list ending in two NULs.
    std::wstring sFrom = m_sPath;
    // This NUL is the first of the two; c_str() supplies the second.
    sFrom.push_back(L'\0');
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = sFrom.c_str();
    // No prompt or error box may hold up the run; a failed delete just leaves the folder behind.
    operation.fFlags = FOF_NO_UI;
    ::SHFileOperationW(&operation);
}

void WriteOut(const std::wstring& sText)
{
    tools::WriteStd(STD_OUTPUT_HANDLE, sText);
}

void WriteError(const std::wstring& sText)
{
    tools::WriteStd(STD_ERROR_HANDLE, sText);
}

void WaitForEnter()
{
    const HANDLE hIn = ::GetStdHandle(STD_INPUT_HANDLE);
    char chRead = 0;
    DWORD cbRead = 0;
    // Reads byte by byte, past the CR, up to the LF. End of input or a failed read also ends the
    // wait, so redirected input cannot block it forever.
    while (::ReadFile(hIn, &chRead, 1, &cbRead, nullptr) && cbRead == 1 && chRead != '\n')
    {
    }
}

DWORD WriteFileBytes(const std::wstring& sPath, const std::string& sBytes)
{
    // CREATE_ALWAYS empties an existing file first, so no old bytes remain behind shorter content.
    const CUniqueFileHandle hFile(
        ::CreateFileW(sPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile)
        return ::GetLastError();
    DWORD cbWritten = 0;
    if (!::WriteFile(hFile.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &cbWritten, nullptr))
        return ::GetLastError();
    // WriteFile can succeed with fewer bytes written; that is turned into an error here.
    return cbWritten == sBytes.size() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}
} // namespace winchecks
