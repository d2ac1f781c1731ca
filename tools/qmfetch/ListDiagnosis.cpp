#include "tools/qmfetch/ListDiagnosis.h"

#include <windows.h>

#include "common/AsciiText.h"
#include "common/WinResources.h"
#include "tools/qmfetch/ResultNames.h"
#include "config/INIReader.h"

namespace qmfetch
{
namespace
{
// Far above what any list holds; a longer one is only listed in part.
constexpr DWORD kProfileBufferLength = 65536;

// The names of a double-NUL-terminated list, as the profile service gives
// section names and the lines of a section.
std::vector<std::wstring> SplitNulList(const std::vector<wchar_t>& buffer, DWORD dwLength)
{
    std::vector<std::wstring> items;
    std::size_t nStart = 0;
    for (std::size_t i = 0; i < dwLength; ++i)
    {
        if (buffer[i] != L'\0')
            continue;
        if (i > nStart)
            items.emplace_back(buffer.data() + nStart, i - nStart);
        nStart = i + 1;
    }
    return items;
}

std::vector<std::wstring> SectionNames(const std::wstring& sPath)
{
    std::vector<wchar_t> buffer(kProfileBufferLength, L'\0');
    const DWORD dwLength = ::GetPrivateProfileSectionNamesW(buffer.data(), kProfileBufferLength, sPath.c_str());
    return SplitNulList(buffer, dwLength);
}

// The key of each "key=value" line of the section.
std::vector<std::wstring> KeyNames(const std::wstring& sPath)
{
    std::vector<wchar_t> buffer(kProfileBufferLength, L'\0');
    const DWORD dwLength = ::GetPrivateProfileSectionW(kListSection, buffer.data(), kProfileBufferLength, sPath.c_str());
    std::vector<std::wstring> keys;
    for (const std::wstring& sLine : SplitNulList(buffer, dwLength))
        keys.push_back(sLine.substr(0, sLine.find(L'=')));
    return keys;
}

// The profile service matches section and key names in any letter case.
bool HasName(const std::vector<std::wstring>& names, const wchar_t* pszName)
{
    for (const std::wstring& sName : names)
    {
        if (ascii_text::EqualsNoCase(sName, pszName))
            return true;
    }
    return false;
}

// What holds a name that a mutex cannot have: the kinds of named object
// that share the mutexes' namespace.
std::wstring KindHoldingName(const std::wstring& sName)
{
    struct CKind
    {
        const wchar_t* pszKind;
        HANDLE (*pfnOpen)(const std::wstring&);
    };
    static const CKind kKinds[] = {
        {L"an event", [](const std::wstring& s) { return ::OpenEventW(SYNCHRONIZE, FALSE, s.c_str()); }},
        {L"a semaphore", [](const std::wstring& s) { return ::OpenSemaphoreW(SYNCHRONIZE, FALSE, s.c_str()); }},
        {L"a waitable timer", [](const std::wstring& s) { return ::OpenWaitableTimerW(SYNCHRONIZE, FALSE, s.c_str()); }},
        {L"a file mapping", [](const std::wstring& s) { return ::OpenFileMappingW(FILE_MAP_READ, FALSE, s.c_str()); }},
        {L"a job", [](const std::wstring& s) { return ::OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, s.c_str()); }},
    };
    for (const CKind& kind : kKinds)
    {
        const CUniqueHandle hObject(kind.pfnOpen(sName));
        if (hObject)
            return kind.pszKind;
    }
    return L"an object of another kind";
}

// The file is there, yet the reader did not bind to it: its mutex could be
// neither opened nor created.
std::wstring WhyMutexFails(const std::wstring& sListPath)
{
    const std::wstring sName = FileMutexName(sListPath);
    CUniqueHandle hMutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sName.c_str()));
    DWORD dwError = ::GetLastError();
    if (!hMutex && dwError == ERROR_FILE_NOT_FOUND)
    {
        hMutex.reset(::CreateMutexW(nullptr, FALSE, sName.c_str()));
        dwError = ::GetLastError();
    }
    if (hMutex)
        return L"its mutex \"" + sName + L"\" could not be had when the handler asked, and can now";
    if (dwError == ERROR_INVALID_HANDLE)
        return L"its mutex name \"" + sName + L"\" is taken by " + KindHoldingName(sName) +
               L" of another program, so the handler can neither open nor create the mutex";
    return L"its mutex \"" + sName + L"\" can be neither opened nor created " + ErrorText(dwError);
}
} // namespace

std::wstring ErrorText(DWORD dwError)
{
    const std::wstring sMessage = SystemMessage(dwError);
    return L"(error " + std::to_wstring(dwError) + (sMessage.empty() ? L"" : L": " + sMessage) + L")";
}

const wchar_t* ListReadId(EListRead state) noexcept
{
    switch (state)
    {
    case EListRead::kRead:
        return L"read";
    case EListRead::kListsNothing:
        return L"lists-nothing";
    case EListRead::kUnreadable:
        return L"unreadable";
    case EListRead::kMissing:
        return L"missing";
    case EListRead::kNotRead:
        break;
    }
    return L"not-read";
}

CListDiagnosis DiagnoseList(const CListFileTrace& listFile)
{
    CListDiagnosis diagnosis;
    const DWORD dwAttributes = ::GetFileAttributesW(listFile.sPath.c_str());
    const DWORD dwAttributesError = ::GetLastError();
    if (!listFile.bBound)
    {
        if (!listFile.bFileFound)
        {
            diagnosis.state = EListRead::kMissing;
            diagnosis.sWhy = dwAttributesError == ERROR_PATH_NOT_FOUND ? L"not there, nor is its folder"
                                                                         : L"not there";
            return diagnosis;
        }
        diagnosis.state = EListRead::kUnreadable;
        diagnosis.sWhy = L"the file is there, but " + WhyMutexFails(listFile.sPath);
        return diagnosis;
    }
    if (listFile.lock != EFileLock::kHeld)
    {
        diagnosis.state = EListRead::kNotRead;
        return diagnosis;
    }
    // The handler's own finding: the list gave no names and does not open
    // for reading.
    if (listFile.dwReadError != ERROR_SUCCESS)
    {
        diagnosis.state = EListRead::kUnreadable;
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            diagnosis.sWhy = L"it is a folder, not a file";
        else if (listFile.dwReadError == ERROR_SHARING_VIOLATION)
            diagnosis.sWhy = L"another process holds it open without sharing it " + ErrorText(listFile.dwReadError);
        else
            diagnosis.sWhy = L"it cannot be opened for reading " + ErrorText(listFile.dwReadError);
        return diagnosis;
    }
    if (!listFile.listed.empty())
        return diagnosis;

    diagnosis.state = EListRead::kListsNothing;
    const std::vector<std::wstring> sections = SectionNames(listFile.sPath);
    if (!HasName(sections, kListSection))
    {
        diagnosis.bSectionMissing = true;
        diagnosis.found = sections;
        diagnosis.sWhy = L"it has no section [" + std::wstring(kListSection) + L"]";
        return diagnosis;
    }
    const std::vector<std::wstring> keys = KeyNames(listFile.sPath);
    if (!HasName(keys, kListKey))
    {
        diagnosis.bKeyMissing = true;
        diagnosis.found = keys;
        diagnosis.sWhy = L"its section [" + std::wstring(kListSection) + L"] has no key \"" + kListKey + L"\"";
        return diagnosis;
    }
    diagnosis.sWhy = L"the value of \"" + std::wstring(kListKey) + L"\" names no product";
    return diagnosis;
}
} // namespace qmfetch
