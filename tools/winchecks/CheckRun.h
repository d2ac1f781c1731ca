// One run of the Windows check kit: the facts about this process that the
// checks' expectations depend on, and the lines they print, one per check:
//   [x86] name | expected: ... | got: ... | ok
// The status is ok, DIFFERS, skipped (with why) or manual (with the steps).
// Under Wine a check whose outcome is known to differ from Windows expects
// Wine's and names Windows' beside it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace winchecks
{
enum class EStatus
{
    kOk,
    kDiffers,
    kSkipped,
    kManual,
};

struct CCheckLine
{
    std::wstring sName;
    std::wstring sExpected;
    std::wstring sGot;
    EStatus status = EStatus::kOk;
    // Why it was skipped, the steps of a manual check, or what Windows
    // gives where Wine is expected to differ.
    std::wstring sNote;
};

// The text of a line as printed, without its line end.
std::wstring LineText(const std::wstring& sBitness, const CCheckLine& line);

struct CPlatform
{
    // Wine's version when under Wine.
    std::optional<std::wstring> wineVersion;
    // The system is 64-bit: both registry views and both Program Files.
    bool b64BitSystem = false;
    // TokenElevation of this process's token.
    bool bElevated = false;
};

CPlatform ReadPlatform();

// "x86" or "x64", as the kit's folders are named.
const wchar_t* KitBitness() noexcept;

class CCheckRun
{
public:
    explicit CCheckRun(CPlatform platform);

    const CPlatform& Platform() const noexcept { return m_platform; }
    bool UnderWine() const noexcept { return m_platform.wineVersion.has_value(); }

    // Prints the line at once, so that a check that never returns leaves the
    // lines before it.
    void Add(const CCheckLine& line);

    // ok when got equals expected, DIFFERS otherwise; the note goes beside.
    void Compare(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sGot,
                 const std::wstring& sNote = std::wstring());
    // The same with the expectation of the platform this runs on: Wine's
    // under Wine (Windows' then named beside it when they differ).
    void CompareOnPlatform(const std::wstring& sName, const std::wstring& sOnWindows, const std::wstring& sUnderWine,
                           const std::wstring& sGot, const std::wstring& sNote = std::wstring());
    void Skip(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sWhy);
    void Manual(const std::wstring& sName, const std::wstring& sExpected, const std::wstring& sSteps);

    unsigned Differences() const noexcept { return m_nDiffers; }

private:
    CPlatform m_platform;
    unsigned m_nDiffers = 0;
};

// The text between quotes, control characters as \t, \r, \n or \xNN and
// zero-width ones as \uNNNN, so that blanks and tabs show.
std::wstring Quoted(const std::wstring& sText);

// "S_OK", or "0x800C0005 INET_E_RESOURCE_NOT_FOUND".
std::wstring ResultText(HRESULT hrResult);

// Names as a list: "Alpha", "Beta"; (none) when empty.
std::wstring NamesText(const std::vector<std::wstring>& names);

// A folder made under the user's temporary folder for one check, removed
// with what it holds when the check ends.
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::wstring& Path() const noexcept { return m_sPath; }

private:
    std::wstring m_sPath;
};

// Text on standard output and standard error, as the tools write it.
void WriteOut(const std::wstring& sText);
void WriteError(const std::wstring& sText);

// Waits until the person presses Enter, for the manual checks' holds.
void WaitForEnter();

// Writes the bytes as the whole file; the platform's error, or 0.
DWORD WriteFileBytes(const std::wstring& sPath, const std::string& sBytes);
} // namespace winchecks
