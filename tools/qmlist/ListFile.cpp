#include "tools/qmlist/ListFile.h"

#include <shlobj.h>

#include <algorithm>
#include <string_view>

#include "common/AsciiText.h"
#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ProductAdmission.h"
#include "tools/shared/SystemMessage.h"
#include "tools/shared/Quoting.h"

namespace qmlist
{
namespace
{
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// Far above any list the handler reads whole (65,535 characters).
constexpr LONGLONG kMaxListBytes = 16LL * 1024 * 1024;
// A reader outside the mutex (an editor, a scanner) may hold the old file
// open for a moment; the replacement is retried for as long as the change
// waits for another writer, and at least a second.
constexpr DWORD kMinMoveRetryMs = 1000;
constexpr DWORD kMoveRetryMs = 50;
// What GetTempFileNameW puts before the number in the name of a new list.
constexpr wchar_t kTempPrefix[] = L"qml";
constexpr wchar_t kTempSuffix[] = L".tmp";

std::wstring ErrorText(DWORD dwError)
{
    const std::wstring sMessage = tools::SystemMessage(dwError);
    return L"error " + std::to_wstring(dwError) + (sMessage.empty() ? L"" : L": " + sMessage);
}

CListOutcome Failure(EExitCode code, std::wstring sMessage)
{
    CListOutcome outcome;
    outcome.code = code;
    outcome.sMessage = std::move(sMessage);
    return outcome;
}

// A file made beside the list for its next version; removed unless it was
// moved over the list.
class CTempFile
{
public:
    CTempFile() = default;
    ~CTempFile()
    {
        if (!m_sPath.empty())
            ::DeleteFileW(m_sPath.c_str());
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // Makes a new, empty file of a unique name in the folder.
    DWORD Create(const std::wstring& sFolder)
    {
        wchar_t szPath[MAX_PATH] = {};
        if (::GetTempFileNameW(sFolder.c_str(), kTempPrefix, 0, szPath) == 0)
            return ::GetLastError();
        m_sPath = szPath;
        return ERROR_SUCCESS;
    }
    const std::wstring& Path() const { return m_sPath; }
    void Keep() { m_sPath.clear(); }

private:
    std::wstring m_sPath;
};

DWORD ReadWholeFile(const std::wstring& sPath, std::string& sBytes)
{
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ::GetLastError();
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size))
        return ::GetLastError();
    if (size.QuadPart > kMaxListBytes)
        return ERROR_FILE_TOO_LARGE;
    sBytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD dwRead = 0;
    if (!sBytes.empty() && !::ReadFile(file.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &dwRead, nullptr))
        return ::GetLastError();
    sBytes.resize(dwRead);
    return ERROR_SUCCESS;
}

DWORD WriteWholeFile(const std::wstring& sPath, const std::string& sBytes)
{
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return ::GetLastError();
    DWORD dwWritten = 0;
    if (!::WriteFile(file.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &dwWritten, nullptr))
        return ::GetLastError();
    if (dwWritten != sBytes.size())
        return ERROR_WRITE_FAULT;
    // On disk before it replaces the list, so that a crash leaves one whole version.
    return ::FlushFileBuffers(file.get()) ? ERROR_SUCCESS : ::GetLastError();
}

// One rename: a reader opens either the old list or the new one, never a
// part of either, and a failed rename leaves the old list as it was.
// ReplaceFileW would keep the old file's security and attributes too, but it
// fails when there is no list yet and, on some failures, leaves the list
// under another name.
DWORD ReplaceList(const std::wstring& sTempPath, const std::wstring& sPath, DWORD dwWaitMs)
{
    const DWORD dwAttempts = (dwWaitMs > kMinMoveRetryMs ? dwWaitMs : kMinMoveRetryMs) / kMoveRetryMs;
    DWORD dwError = ERROR_SUCCESS;
    for (DWORD dwAttempt = 0; dwAttempt < dwAttempts; ++dwAttempt)
    {
        if (::MoveFileExW(sTempPath.c_str(), sPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ERROR_SUCCESS;
        dwError = ::GetLastError();
        if (dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION)
            break;
        ::Sleep(kMoveRetryMs);
    }
    return dwError;
}

// The temporary files that writers left in the folder, ended (killed, or the
// machine went down) before they moved theirs over the list: removed, and
// their paths answered. Only a writer that owns the list's mutex makes one,
// so this is called only while the mutex is owned: none of them is then a
// live writer's. Files of any other name are left alone.
std::vector<std::wstring> RemoveStaleTemporaries(const std::wstring& sFolder)
{
    std::vector<std::wstring> removed;
    WIN32_FIND_DATAW found = {};
    const CUniqueFindHandle search(
        ::FindFirstFileW((sFolder + L"\\" + kTempPrefix + L"*" + kTempSuffix).c_str(), &found));
    if (!search)
        return removed;
    do
    {
        // The pattern also matches short names: the whole name is checked.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsTempFileName(found.cFileName))
            continue;
        const std::wstring sPath = sFolder + L"\\" + found.cFileName;
        if (::DeleteFileW(sPath.c_str()))
            removed.push_back(sPath);
    } while (::FindNextFileW(search.get(), &found));
    return removed;
}

// The names a file lists, read as the handler reads them.
std::vector<std::wstring> NamesAsRead(const std::wstring& sPath)
{
    CINIReader reader;
    reader.Init(sPath);
    return reader.GetNames(kListSection, kListKey);
}

using tools::Quoted;

// Why a list has no place, as admission finds it.
std::wstring NoPlaceText(const CProductListTrace& trace)
{
    if (!trace.commonFiles)
        return std::wstring(kCommonFilesVariable) + L" gives no usable Common Files folder";
    return L"the registry value \"" + std::wstring(kCommonValueName) + L"\" of HKLM\\SOFTWARE\\" + kToolbarFolder +
           L", " + Quoted(trace.sCommonName) + L", names no one folder directly under Common Files by its own name" +
           (trace.sharedFolderOwnName ? L" (it is another name of " + Quoted(*trace.sharedFolderOwnName) + L")" : L"");
}
} // namespace

bool IsTempFileName(const std::wstring& sName)
{
    constexpr std::size_t nPrefix = std::wstring_view(kTempPrefix).size();
    constexpr std::size_t nSuffix = std::wstring_view(kTempSuffix).size();
    constexpr std::size_t nMaxDigits = 4;
    if (sName.size() <= nPrefix + nSuffix || sName.size() > nPrefix + nMaxDigits + nSuffix)
        return false;
    const std::wstring sDigits = sName.substr(nPrefix, sName.size() - nPrefix - nSuffix);
    return ascii_text::EqualsNoCase(sName.substr(0, nPrefix), kTempPrefix) &&
           ascii_text::EqualsNoCase(sName.substr(sName.size() - nSuffix), kTempSuffix) &&
           sDigits.find_first_not_of(L"0123456789ABCDEFabcdef") == std::wstring::npos;
}

EExitCode DecodeList(const std::string& sBytes, std::wstring& sText, EListEncoding& encoding)
{
    const std::string_view bytes(sBytes);
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom)
    {
        const std::string_view body = bytes.substr(kUtf16LeBom.size());
        if (body.size() % 2 != 0)
            return EExitCode::kUnreadable;
        sText.assign(body.size() / 2, L'\0');
        for (std::size_t i = 0; i < sText.size(); ++i)
            sText[i] = static_cast<wchar_t>(static_cast<unsigned char>(body[2 * i]) |
                                            (static_cast<unsigned char>(body[2 * i + 1]) << 8));
        encoding = EListEncoding::kUtf16Le;
        return EExitCode::kDone;
    }
    if (bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom)
        return EExitCode::kEncoding;
    const bool bUtf8 = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
    const std::string_view body = bUtf8 ? bytes.substr(kUtf8Bom.size()) : bytes;
    const UINT uCodePage = bUtf8 ? CP_UTF8 : CP_ACP;
    sText.clear();
    if (!body.empty())
    {
        const int nLength = ::MultiByteToWideChar(uCodePage, MB_ERR_INVALID_CHARS, body.data(),
                                                  static_cast<int>(body.size()), nullptr, 0);
        if (nLength <= 0)
            return EExitCode::kUnreadable;
        sText.assign(static_cast<std::size_t>(nLength), L'\0');
        ::MultiByteToWideChar(uCodePage, MB_ERR_INVALID_CHARS, body.data(), static_cast<int>(body.size()),
                              sText.data(), nLength);
    }
    encoding = bUtf8 ? EListEncoding::kUtf8Bom : EListEncoding::kAnsi;
    // Lines other than the list's are written back as text: their bytes must
    // come back the same.
    std::string sBack;
    if (!EncodeList(sText, encoding, sBack) || sBack != sBytes)
        return EExitCode::kUnreadable;
    return EExitCode::kDone;
}

bool EncodeList(const std::wstring& sText, EListEncoding encoding, std::string& sBytes)
{
    if (encoding == EListEncoding::kUtf16Le)
    {
        sBytes.assign(kUtf16LeBom);
        for (const wchar_t ch : sText)
        {
            sBytes += static_cast<char>(ch & 0xFF);
            sBytes += static_cast<char>((ch >> 8) & 0xFF);
        }
        return true;
    }
    const bool bUtf8 = encoding == EListEncoding::kUtf8Bom;
    sBytes.assign(bUtf8 ? kUtf8Bom : std::string_view());
    if (sText.empty())
        return true;
    // UTF-8 takes neither flag nor default character; a lone surrogate fails.
    const UINT uCodePage = bUtf8 ? CP_UTF8 : CP_ACP;
    const DWORD dwFlags = bUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL bDefaultUsed = FALSE;
    BOOL* pDefaultUsed = bUtf8 ? nullptr : &bDefaultUsed;
    const int nLength = ::WideCharToMultiByte(uCodePage, dwFlags, sText.data(), static_cast<int>(sText.size()),
                                              nullptr, 0, nullptr, pDefaultUsed);
    if (nLength <= 0 || bDefaultUsed)
        return false;
    const std::size_t nStart = sBytes.size();
    sBytes.resize(nStart + static_cast<std::size_t>(nLength));
    ::WideCharToMultiByte(uCodePage, dwFlags, sText.data(), static_cast<int>(sText.size()), sBytes.data() + nStart,
                          nLength, nullptr, nullptr);
    return true;
}

CListOutcome ShowList()
{
    // A writer that ended mid-write fails one read; the next one is whole.
    CProductListTrace trace = ReadProductList();
    if (trace.listFile && trace.listFile->bBound && trace.listFile->lock == EFileLock::kAbandoned)
        trace = ReadProductList();
    if (!trace.listFile)
        return Failure(EExitCode::kNoCommonFiles, NoPlaceText(trace));
    // The states as the handler tells them apart (ReadProductList), answered
    // as add and remove answer them.
    const CListFileTrace& list = *trace.listFile;
    if (!list.bBound && list.bFileFound)
        return Failure(EExitCode::kListBusy, L"cannot open the list's mutex " + FileMutexName(list.sPath) +
                                                 L" (its name may be taken by another kind of object); " +
                                                 list.sPath + L" is not read without it");
    if (list.bBound && list.lock != EFileLock::kHeld)
        return Failure(EExitCode::kListBusy, L"a writer holds the list's mutex " + FileMutexName(list.sPath));
    if (list.bBound && list.dwReadError != ERROR_SUCCESS)
        return Failure(EExitCode::kUnreadable, L"cannot read " + list.sPath + L": " + ErrorText(list.dwReadError));
    CListOutcome outcome;
    outcome.listed = list.listed;
    if (!list.bBound)
        outcome.sMessage = L"no list at " + list.sPath + L": nothing is listed";
    return outcome;
}

CListOutcome ChangeList(EListEdit edit, const std::wstring& sName, DWORD dwWaitMs)
{
    // add refuses a name the handler could never serve; remove takes out any
    // entry as the list holds it, one written by hand that add would refuse.
    if (edit == EListEdit::kAdd)
    {
        if (const wchar_t* pszProblem = NameProblem(sName))
            return Failure(EExitCode::kNameRefused, Quoted(sName) + L" cannot be listed: " + pszProblem);
        // The handler's own rules for a listed name, the file system's
        // answers included (a short name, the shared folder).
        CAdmissionTrace admission;
        const ERequestReason refusal = ListedNameProblem(sName, admission);
        if (refusal != ERequestReason::kServed && refusal != ERequestReason::kNoCommonFiles &&
            refusal != ERequestReason::kBadCommonName)
            return Failure(EExitCode::kNameRefused,
                           Quoted(sName) + L" cannot be listed: the handler would refuse every request for it (" +
                               RowOf(refusal).pszId + L": " + RowOf(refusal).pszMeaning + L")" +
                               (admission.folderOwnName ? L"; list the folder's own name, " +
                                                              Quoted(*admission.folderOwnName)
                                                        : L""));
    }
    else if (const wchar_t* pszProblem = EntryProblem(sName))
        return Failure(EExitCode::kNameRefused, Quoted(sName) + L" is no entry of any list: " + pszProblem);

    // Found exactly where the handler looks for it.
    const CProductListTrace trace = LocateProductList();
    if (!trace.listFile)
        return Failure(EExitCode::kNoCommonFiles, NoPlaceText(trace));
    const std::wstring& sPath = trace.listFile->sPath;
    const std::wstring sFolder = sPath.substr(0, sPath.find_last_of(L'\\'));
    const int nFolderResult = ::SHCreateDirectoryExW(nullptr, sFolder.c_str(), nullptr);
    if (nFolderResult != ERROR_SUCCESS && nFolderResult != ERROR_ALREADY_EXISTS && nFolderResult != ERROR_FILE_EXISTS)
        return Failure(EExitCode::kNoCommonFiles,
                       L"cannot make the folder " + sFolder + L": " + ErrorText(static_cast<DWORD>(nFolderResult)));

    // Owned as a writer: the readers take the same mutex for each read.
    CFileMutexes mutexes;
    if (!OpenFileMutexes(mutexes, sPath))
        return Failure(EExitCode::kListBusy, L"cannot open the list's mutexes " + FileMutexName(sPath) + L" and " +
                                                 GlobalFileMutexName(sPath) + L": " + ErrorText(::GetLastError()));
    const CFileMutexLock lock(mutexes, dwWaitMs);
    if (lock.Result() == EFileLock::kTimedOut)
        return Failure(EExitCode::kListBusy, L"another writer held the list's mutex " + FileMutexName(sPath) + L" for " +
                                                 std::to_wstring(dwWaitMs / 1000) + L" s; " + sPath + L" is unchanged");
    if (lock.Result() == EFileLock::kFailed)
        return Failure(EExitCode::kListBusy,
                       L"cannot wait for the list's mutex " + FileMutexName(sPath) + L": " + ErrorText(::GetLastError()));
    CListOutcome outcome;
    if (lock.Result() == EFileLock::kAbandoned)
        outcome.sMessage = L"a writer ended while it held the list's mutex; the list is taken as it is\n";
    for (const std::wstring& sStale : RemoveStaleTemporaries(sFolder))
        outcome.sMessage += L"removed " + sStale + L", left by a writer that ended before it was done\n";

    std::string sBytes;
    const DWORD dwRead = ReadWholeFile(sPath, sBytes);
    const bool bExists = dwRead != ERROR_FILE_NOT_FOUND;
    if (dwRead != ERROR_SUCCESS && bExists)
        return Failure(EExitCode::kUnreadable, L"cannot read " + sPath + L": " + ErrorText(dwRead));
    // A new list holds any name in any code page.
    EListEncoding encoding = EListEncoding::kUtf16Le;
    std::wstring sText;
    if (bExists)
    {
        const EExitCode decoded = DecodeList(sBytes, sText, encoding);
        if (decoded == EExitCode::kEncoding)
            return Failure(decoded, sPath + L" is UTF-16BE, which qmlist does not write");
        if (decoded != EExitCode::kDone)
            return Failure(decoded, sPath + L" is not text in its encoding (" +
                                        (sBytes.substr(0, 3) == kUtf8Bom ? L"UTF-8" : L"the ANSI code page") +
                                        L"); it is left as it is");
    }

    // What qmlist would change must be what the handler reads.
    const std::vector<std::wstring> before = bExists ? NamesAsRead(sPath) : std::vector<std::wstring>();
    if (before != config_rules::SplitNames(ListValue(sText)))
        return Failure(EExitCode::kReadsBackOtherwise,
                       sPath + L" lists other names to the handler than qmlist finds in its text; change it by hand");

    const std::optional<std::wstring> edited = EditList(sText, edit, sName);
    if (!edited)
    {
        outcome.sMessage += Quoted(sName) + (edit == EListEdit::kAdd ? L" is listed already in " : L" is not listed in ") + sPath;
        return outcome;
    }
    // On Windows the move over a read-only list fails; Wine would make it and
    // drop the attribute. Either way the list's owner asked for it as it is.
    if (bExists)
    {
        const DWORD dwAttributes = ::GetFileAttributesW(sPath.c_str());
        if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Failure(EExitCode::kReadOnly, sPath + L" is read-only; it is left as it is (clear its read-only "
                                                         L"attribute to change it)");
    }
    std::string sNewBytes;
    if (!EncodeList(*edited, encoding, sNewBytes))
        return Failure(EExitCode::kEncoding, Quoted(sName) + L" cannot be written in the ANSI code page of " + sPath +
                                                 L"; save the list as UTF-16LE (with its mark) to list it");

    CTempFile temp;
    if (const DWORD dwError = temp.Create(sFolder); dwError != ERROR_SUCCESS)
        return Failure(EExitCode::kWriteFailed, L"cannot make a file in " + sFolder + L": " + ErrorText(dwError));
    if (const DWORD dwError = WriteWholeFile(temp.Path(), sNewBytes); dwError != ERROR_SUCCESS)
        return Failure(EExitCode::kWriteFailed, L"cannot write " + temp.Path() + L": " + ErrorText(dwError));

    std::vector<std::wstring> expected = before;
    if (edit == EListEdit::kAdd)
        expected.push_back(sName);
    else
        expected.erase(std::remove(expected.begin(), expected.end(), sName), expected.end());
    if (NamesAsRead(temp.Path()) != expected)
        return Failure(EExitCode::kReadsBackOtherwise,
                       L"with " + Quoted(sName) + (edit == EListEdit::kAdd ? L" added" : L" removed") + L", " + sPath +
                           L" would not list what it should (too long, or quotes around the value); it is unchanged");

    if (const DWORD dwError = ReplaceList(temp.Path(), sPath, dwWaitMs); dwError != ERROR_SUCCESS)
        return Failure(EExitCode::kWriteFailed,
                       L"cannot replace " + sPath + L": " + ErrorText(dwError) + L"; it is unchanged");
    temp.Keep();
    outcome.sMessage += (edit == EListEdit::kAdd ? L"added " : L"removed ") + Quoted(sName) +
                        (edit == EListEdit::kAdd ? L" to " : L" from ") + sPath;
    return outcome;
}
} // namespace qmlist
