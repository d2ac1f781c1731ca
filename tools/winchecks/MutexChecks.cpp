/*
 * Binds a list reader to a temporary list and examines the session and global mutexes that appear
 * under the list's names: that they exist, whom their DACL lets in, their integrity label, and
 * whether a low-integrity thread can take them. RunMutexChecks must look for the names before it
 * binds the reader, and keep the reader bound while the descriptors are read and the mutexes
 * taken. The descriptors are turned into short texts for comparison. HoldListMutexes is separate:
 * it takes the mutexes of the real product list and keeps them until Enter is pressed.
 */
#include "tools/winchecks/MutexChecks.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "protocol/ListNames.h"
#include "protocol/ProductAdmission.h"

namespace winchecks
{
namespace
{
// What a reader needs of the mutex: wait for it and let it go.
constexpr ACCESS_MASK kReaderAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
// Well-known SIDs as text: Everyone, all application packages and the low mandatory level. The
// checks compare them with SidText's result, so they must be spelled as ConvertSidToStringSidW
// writes them.
constexpr wchar_t kEveryone[] = L"S-1-1-0";
constexpr wchar_t kAppContainers[] = L"S-1-15-2-1";
constexpr wchar_t kLowLabel[] = L"S-1-16-4096";

std::wstring SidText(PSID pSid)
{
    wchar_t* pszSid = nullptr;
    if (!::ConvertSidToStringSidW(pSid, &pszSid))
        return L"?";
    // Frees the string on return, after the result has been copied from it.
    const CUniqueLocalMemory sid(pszSid);
    return pszSid;
}

// What GetSecurityInfo answers for one object. pDacl and pSacl point into the block that
// pDescriptor owns, so they must not be used once that block is freed.
struct CSecurity
{
    DWORD dwError = ERROR_SUCCESS;
    CUniqueLocalMemory pDescriptor;
    PACL pDacl = nullptr;
    PACL pSacl = nullptr;
};

CSecurity ReadSecurity(HANDLE hObject)
{
    CSecurity security;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    // READ_CONTROL on the handle is enough for the label asked for this way; asking for the whole
    // SACL would need ACCESS_SYSTEM_SECURITY and its privilege.
    security.dwError = ::GetSecurityInfo(hObject, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &security.pDacl, &security.pSacl, &pDescriptor);
    security.pDescriptor.reset(pDescriptor);
    return security;
}

// The rights the DACL allows the SID by an ACE of its own.
ACCESS_MASK AllowedTo(PACL pDacl, const wchar_t* pszSid)
{
    // Several allowing ACEs for the SID add up. Deny entries and rights that come through another
    // group are not counted, and a null DACL gives 0.
    ACCESS_MASK mask = 0;
    for (DWORD i = 0; pDacl != nullptr && i < pDacl->AceCount; ++i)
    {
        void* pAce = nullptr;
        if (!::GetAce(pDacl, i, &pAce))
            continue;
        const auto* pHeader = static_cast<const ACE_HEADER*>(pAce);
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
        if (SidText(&pAllowed->SidStart) == pszSid)
            mask |= pAllowed->Mask;
    }
    return mask;
}

std::wstring ReaderAccessText(PACL pDacl)
{
    const auto text = [](ACCESS_MASK mask) {
        // Both bits have to be set: a mask with SYNCHRONIZE alone gives "not both".
        return (mask & kReaderAccess) == kReaderAccess ? std::wstring(L"wait and release") : std::wstring(L"not both");
    };
    return L"everyone: " + text(AllowedTo(pDacl, kEveryone)) + L"; app containers: " +
           text(AllowedTo(pDacl, kAppContainers));
}

// "low, no-write-up" for the mandatory label in the SACL; "none" without one.
std::wstring LabelText(PACL pSacl)
{
    for (DWORD i = 0; pSacl != nullptr && i < pSacl->AceCount; ++i)
    {
        void* pAce = nullptr;
        if (!::GetAce(pSacl, i, &pAce) || static_cast<const ACE_HEADER*>(pAce)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        auto* pLabel = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(pAce);
        const std::wstring sLevel = SidText(&pLabel->SidStart);
        // The first label found ends the search. The low level with only the no-write-up bit gives
        // "low, no-write-up"; another level shows as its SID.
        std::wstring sText = sLevel == kLowLabel ? L"low" : sLevel;
        if ((pLabel->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0)
            sText += L", no-write-up";
        if ((pLabel->Mask & SYSTEM_MANDATORY_LABEL_NO_READ_UP) != 0)
            sText += L", no-read-up";
        if ((pLabel->Mask & SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP) != 0)
            sText += L", no-execute-up";
        return sText;
    }
    return L"none";
}

bool MutexExists(const std::wstring& sName)
{
    // A failure to open for whatever reason, a refused SYNCHRONIZE included, counts as no mutex.
    const CUniqueHandle hMutex(::OpenMutexW(SYNCHRONIZE, FALSE, sName.c_str()));
    return static_cast<bool>(hMutex);
}

std::wstring YesNo(bool bYes)
{
    return bYes ? L"yes" : L"no";
}

// A token of this user at low integrity, for impersonation; empty, with the
// platform's error, when it cannot be made.
CUniqueHandle LowIntegrityToken(DWORD& dwError)
{
    CUniqueHandle hProcessToken;
    CUniqueHandle hLow;
    dwError = ERROR_SUCCESS;
    // The process token is opened for duplicating because a thread can impersonate only with an
    // impersonation token. The copy needs TOKEN_IMPERSONATE for SetThreadToken and
    // TOKEN_ADJUST_DEFAULT for the change of integrity level below; the process's own token stays
    // as it is.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, hProcessToken.put()) ||
        !::DuplicateTokenEx(hProcessToken.get(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr,
                            SecurityImpersonation, TokenImpersonation, hLow.put()))
    {
        dwError = ::GetLastError();
        return CUniqueHandle();
    }
    PSID pLowSid = nullptr;
    if (!::ConvertStringSidToSidW(kLowLabel, &pLowSid))
    {
        dwError = ::GetLastError();
        return CUniqueHandle();
    }
    const CUniqueLocalMemory lowSid(pLowSid);
    TOKEN_MANDATORY_LABEL label = {};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = pLowSid;
    // The size counts the SID as well, since the label structure holds just a pointer to it.
    if (!::SetTokenInformation(hLow.get(), TokenIntegrityLevel, &label,
                               static_cast<DWORD>(sizeof label + ::GetLengthSid(pLowSid))))
    {
        dwError = ::GetLastError();
        return CUniqueHandle();
    }
    return hLow;
}

// This thread as the token for one scope.
class CImpersonation
{
public:
    // A null thread means the calling one. The result is kept so that the destructor reverts only
    // when the token was set.
    explicit CImpersonation(HANDLE hToken) noexcept : m_bOn(::SetThreadToken(nullptr, hToken) != FALSE) {}
    ~CImpersonation()
    {
        if (m_bOn)
            ::RevertToSelf();
    }
    CImpersonation(const CImpersonation&) = delete;
    CImpersonation& operator=(const CImpersonation&) = delete;
    bool On() const noexcept { return m_bOn; }

private:
    bool m_bOn;
};

// Opened, waited for and let go at low integrity, as a reader in a
// low-integrity browser does it.
std::wstring TakeAtLowIntegrity(HANDLE hToken, const std::wstring& sName)
{
    // Must come before the open, where Windows checks access against the thread's token. Declared
    // first, it is also destroyed last, so the thread reverts after the mutex handle is gone.
    const CImpersonation impersonation(hToken);
    if (!impersonation.On())
        return L"cannot impersonate (error " + std::to_wstring(::GetLastError()) + L")";
    const CUniqueHandle hMutex(::OpenMutexW(kReaderAccess, FALSE, sName.c_str()));
    if (!hMutex)
        return L"open failed (error " + std::to_wstring(::GetLastError()) + L")";
    // A timeout of 0 does not wait: a mutex held by another thread is reported as a failure at
    // once.
    if (::WaitForSingleObject(hMutex.get(), 0) != WAIT_OBJECT_0)
        return L"wait failed";
    return ::ReleaseMutex(hMutex.get()) ? L"taken and let go" : L"release failed";
}

void CheckLowIntegrityReader(CCheckRun& run, const std::wstring& sSession, const std::wstring& sGlobal)
{
    constexpr wchar_t kName[] = L"mutex.low-integrity-reader";
    const std::wstring sExpected = L"session: taken and let go; global: taken and let go";
    DWORD dwError = ERROR_SUCCESS;
    const CUniqueHandle hLow = LowIntegrityToken(dwError);
    if (!hLow)
    {
        run.Skip(kName, sExpected, L"no low-integrity token can be made here (error " + std::to_wstring(dwError) + L")");
        return;
    }
    run.Compare(kName, sExpected,
                L"session: " + TakeAtLowIntegrity(hLow.get(), sSession) + L"; global: " +
                    TakeAtLowIntegrity(hLow.get(), sGlobal));
}
} // namespace

void RunMutexChecks(CCheckRun& run)
{
    const CTempFolder folder;
    const std::wstring sPath = folder.Path() + L"\\" + kListFileName;
    if (folder.Path().empty() || WriteFileBytes(sPath, "[InstalledProducts]\r\ndependencies=Alpha\r\n") != ERROR_SUCCESS)
    {
        run.Skip(L"mutex.names", L"both", L"no list can be written in a temporary folder");
        return;
    }
    const std::wstring sSession = FileMutexName(sPath);
    const std::wstring sGlobal = GlobalFileMutexName(sPath);
    // Has to be asked before Init: afterwards the reader's own mutexes would answer yes too.
    const bool bBefore = MutexExists(sSession) || MutexExists(sGlobal);

    // Stays in scope to the end of the function, because the checks below open by name the mutexes
    // it keeps in being.
    CINIReader reader;
    const bool bBound = reader.Init(sPath);
    const bool bRead = reader.GetNames(kListSection, kListKey) == std::vector<std::wstring>{L"Alpha"};
    run.Compare(L"mutex.names", L"session: yes, global: yes, list read",
                L"session: " + YesNo(MutexExists(sSession)) + L", global: " + YesNo(MutexExists(sGlobal)) +
                    (bRead ? L", list read" : L", list not read"),
                sSession);
    if (!bBound)
        return;
    // Only a mutex this reader made shows the reader's descriptor.
    if (bBefore)
    {
        run.Skip(L"mutex.security", L"the reader's descriptor", L"a mutex of that name was there before the reader");
        return;
    }

    for (const auto& [pszWhich, sName] : {std::pair<const wchar_t*, std::wstring>{L"session", sSession},
                                          std::pair<const wchar_t*, std::wstring>{L"global", sGlobal}})
    {
        const std::wstring sWhich = pszWhich;
        const CUniqueHandle hMutex(::OpenMutexW(READ_CONTROL, FALSE, sName.c_str()));
        CSecurity security;
        if (hMutex)
            security = ReadSecurity(hMutex.get());
        else
            security.dwError = ::GetLastError();
        // An unreadable descriptor is recorded as a difference, and the loop goes on to the other
        // mutex.
        if (security.dwError != ERROR_SUCCESS)
        {
            run.Add({L"mutex.security." + sWhich, L"readable", L"error " + std::to_wstring(security.dwError),
                     EStatus::kDiffers, std::wstring()});
            continue;
        }
        run.Compare(L"mutex.dacl." + sWhich, L"everyone: wait and release; app containers: wait and release",
                    ReaderAccessText(security.pDacl));
        // Wine keeps the label it is given, and enforces none.
        run.Compare(L"mutex.label." + sWhich, L"low, no-write-up", LabelText(security.pSacl));
    }
    CheckLowIntegrityReader(run, sSession, sGlobal);
}

int HoldListMutexes()
{
    const CProductListTrace trace = LocateProductList();
    if (!trace.listFile)
    {
        WriteError(L"qmwincheck: no Common Files folder: the handler reads no list\n");
        return 1;
    }
    // A reference into trace, which therefore has to live as long as the path is used.
    const std::wstring& sPath = trace.listFile->sPath;
    CFileMutexes mutexes;
    if (!OpenFileMutexes(mutexes, sPath))
    {
        WriteError(L"qmwincheck: cannot open the mutexes of " + sPath + L": error " +
                   std::to_wstring(::GetLastError()) + L"\n");
        return 1;
    }
    // Declared after mutexes, so it is destroyed before the mutexes it refers to.
    const CFileMutexLock lock(mutexes, 0);
    // An abandoned mutex is owned now too: its former owner ended without releasing it, and
    // Windows passes it to the next waiter.
    if (lock.Result() != EFileLock::kHeld && lock.Result() != EFileLock::kAbandoned)
    {
        WriteError(L"qmwincheck: another writer holds the mutexes of " + sPath + L"\n");
        return 1;
    }
    WriteOut(L"holding " + FileMutexName(sPath) + L" and " + GlobalFileMutexName(sPath) + L" (the mutexes of " +
             sPath + L"); press Enter to let them go\n");
    WaitForEnter();
    return 0;
}
} // namespace winchecks
