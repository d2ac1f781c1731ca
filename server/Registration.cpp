// The registration of Quillmarsh.dll: the plan of a run, and the table of
// its four steps, each with its registration, its removal and its removal of
// this view's own keys alone.
#include "server/Registration.h"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "Quillmarsh.h"
#include "common/AsciiText.h"
#include "common/LastError.h"
#include "common/NumberText.h"
#include "common/WinResources.h"
#include "registrar/Registrar.h"
#include "registrar/Results.h"
#include "server/Module.h"
#include "server/PerViewCollections.h"
#include "server/ProxyStub.h"
#include "server/resource.h"

namespace
{
std::wstring GuidText(REFGUID guid)
{
    wchar_t szGuid[39];
    ::StringFromGUID2(guid, szGuid, 39);
    return szGuid;
}

std::wstring ClassesSubkey(const std::wstring& sSubkey)
{
    std::wstring sPath = kClassesKey;
    if (!sSubkey.empty())
        sPath += L"\\" + sSubkey;
    return sPath;
}

// The library's full path; 260 characters or more do not fit the registrar.
HRESULT GetModulePath(std::wstring& sPath)
{
    wchar_t szPath[MAX_PATH];
    const DWORD cchPath = ::GetModuleFileNameW(g_QuillmarshModule.GetModuleInstance(), szPath, MAX_PATH);
    if (cchPath == 0)
        return LastErrorResult();
    if (cchPath >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    sPath.assign(szPath, cchPath);
    return S_OK;
}

bool HasOtherView() noexcept
{
    if (sizeof(void*) == 8)
        return true;
    BOOL bWow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &bWow64) && bWow64;
}

// The one rule on which keys both views share: all but those of the
// per-view collections.
bool IsSharedByBothViews(const std::wstring& sCollection) noexcept
{
    for (const wchar_t* pszCollection : kPerViewCollections)
    {
        if (ascii_text::EqualsNoCase(sCollection, pszCollection))
            return false;
    }
    return true;
}

// Whether the class key sCollection is one key for both views: a volatile key
// made in this view under it shows in the other or not. A collection missing
// from this view holds nothing of ours.
HRESULT IsOneKeyForBothViews(const CRegistrationPlan& plan, const std::wstring& sCollection, bool& bShared)
{
    bShared = true;
    const std::wstring sPath = ClassesSubkey(sCollection);
    CUniqueRegKey hCollection;
    LSTATUS lStatus = ::RegOpenKeyExW(plan.m_hClassesHive, sPath.c_str(), 0, KEY_READ | KEY_WRITE | plan.m_samOwnView,
                                      hCollection.put());
    if (lStatus == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (lStatus != ERROR_SUCCESS)
        return Win32Result(lStatus);
    const std::wstring sProbe = L"Quillmarsh view probe " + number_text::Digits(::GetCurrentProcessId());
    CUniqueRegKey hProbe;
    lStatus = ::RegCreateKeyExW(hCollection.get(), sProbe.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr,
                                hProbe.put(), nullptr);
    if (lStatus != ERROR_SUCCESS)
        return Win32Result(lStatus);
    CUniqueRegKey hSeen;
    lStatus = ::RegOpenKeyExW(plan.m_hClassesHive, (sPath + L"\\" + sProbe).c_str(), 0,
                              KEY_READ | plan.m_samOtherView, hSeen.put());
    bShared = lStatus == ERROR_SUCCESS;
    hSeen.reset();
    hProbe.reset();
    const LSTATUS lDeleted = ::RegDeleteKeyW(hCollection.get(), sProbe.c_str());
    if (lDeleted != ERROR_SUCCESS)
        return Win32Result(lDeleted);
    if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
        return Win32Result(lStatus);
    return S_OK;
}

// Whether the other bitness's class is registered in the other view under a
// class key of that view's own.
HRESULT FindOtherViewClass(const CRegistrationPlan& plan, bool& bRegistered)
{
    bRegistered = false;
    if (!plan.m_bHasOtherView)
        return S_OK;
    const std::wstring sServer = ClassesSubkey(L"CLSID\\" + GuidText(CLSID_QuillmarshOLE) + L"\\InprocServer32");
    CUniqueRegKey hServer;
    const LSTATUS lStatus =
        ::RegOpenKeyExW(plan.m_hClassesHive, sServer.c_str(), 0, KEY_READ | plan.m_samOtherView, hServer.put());
    if (lStatus == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (lStatus != ERROR_SUCCESS)
        return Win32Result(lStatus);
    // Where both views share the class key (the user's classes under Wine),
    // what the other view shows is this registration itself.
    bool bShared = true;
    const HRESULT hr = IsOneKeyForBothViews(plan, L"CLSID", bShared);
    bRegistered = SUCCEEDED(hr) && !bShared;
    return hr;
}

// Removes a key of the classes root in this view, when the collection it
// lies in is this view's own.
HRESULT DeleteOwnViewKey(const CRegistrationPlan& plan, const std::wstring& sCollection, const std::wstring& sName)
{
    if (IsSharedByBothViews(sCollection))
        return S_OK;
    CUniqueRegKey hCollection;
    LSTATUS lStatus = ::RegOpenKeyExW(plan.m_hClassesHive, ClassesSubkey(sCollection).c_str(), 0,
                                      KEY_READ | KEY_WRITE | plan.m_samOwnView, hCollection.put());
    if (lStatus == ERROR_SUCCESS)
        lStatus = ::RegDeleteTreeW(hCollection.get(), sName.c_str());
    if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
        return Win32Result(lStatus);
    return S_OK;
}

// The keys of a script that lie in collections of this view alone: a NoRemove
// key is a collection to look into, any other key stays whole or goes whole.
void KeepOwnViewKeys(std::vector<registrar_script::CKey>& aKeys, const std::wstring& sCollection)
{
    std::vector<registrar_script::CKey> aKept;
    for (registrar_script::CKey& key : aKeys)
    {
        if (key.m_eFlag == registrar_script::EKeyFlag::NoRemove)
        {
            KeepOwnViewKeys(key.m_aSubkeys, sCollection.empty() ? key.m_sName : sCollection + L"\\" + key.m_sName);
            if (!key.m_aSubkeys.empty())
                aKept.push_back(std::move(key));
            continue;
        }
        if (!IsSharedByBothViews(sCollection))
            aKept.push_back(std::move(key));
    }
    aKeys = std::move(aKept);
}

// Leaves in a script only the keys of its classes root that are this
// view's own. The registrar runs it inside its own result wrapper.
HRESULT KeepOwnViewPart(registrar_script::CScript& script)
{
    for (registrar_script::CRoot& root : script.m_aRoots)
    {
        // Only the classes root has views of its own to tell apart.
        if (root.m_eRoot == registrar_script::ERootKey::ClassesRoot)
            KeepOwnViewKeys(root.m_aKeys, std::wstring());
    }
    return S_OK;
}

// A script run with every replacement the scripts use: the module's APPID,
// the library's path (quotes doubled, and as it is), the class id and the
// type library's id, both from the interface definition. The registrar
// reports its own failures where it finds them.
HRESULT RunScript(const CRegistrationPlan& plan, UINT nResourceId, bool bRegister,
                  CRegistrar::ScriptPruner pfnPrune = nullptr)
{
    const std::wstring sModuleQuoted = registrar_script::DoubledQuotes(plan.m_sModulePath);
    const std::wstring sClsid = GuidText(CLSID_QuillmarshOLE);
    const std::wstring sLibId = GuidText(CQuillmarshModule::TypeLibraryId());
    const std::pair<const wchar_t*, const wchar_t*> aReplacements[] = {
        {L"Module", sModuleQuoted.c_str()},
        {L"Module_Raw", plan.m_sModulePath.c_str()},
        {L"CLSID", sClsid.c_str()},
        {L"LIBID", sLibId.c_str()},
    };
    CRegistrar registrar(plan.m_bPerUser);
    HRESULT hr = g_QuillmarshModule.AddCommonRGSReplacements(&registrar);
    for (const auto& replacement : aReplacements)
    {
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(replacement.first, replacement.second);
    }
    if (FAILED(hr))
        return hr;
    const wchar_t* pszModule = plan.m_sModulePath.c_str();
    return bRegister ? registrar.ResourceRegister(pszModule, nResourceId)
                     : registrar.ResourceUnregister(pszModule, nResourceId, pfnPrune);
}

template <UINT nResourceId>
HRESULT RegisterScript(const CRegistrationPlan& plan)
{
    return RunScript(plan, nResourceId, true);
}

template <UINT nResourceId>
HRESULT RemoveScript(const CRegistrationPlan& plan)
{
    return RunScript(plan, nResourceId, false);
}

// Walks back the part of a script that is this view's own, parsed whole
// first as every run is.
template <UINT nResourceId>
HRESULT RemoveOwnViewScript(const CRegistrationPlan& plan)
{
    return RunScript(plan, nResourceId, false, &KeepOwnViewPart);
}

// The default value of a key of the classes root in the other view; false
// when there is none.
bool ReadOtherViewDefault(const CRegistrationPlan& plan, const std::wstring& sKey, std::wstring& sValue)
{
    wchar_t szValue[64] = {};
    DWORD cbValue = sizeof(szValue) - sizeof(wchar_t);
    DWORD dwType = 0;
    CUniqueRegKey hKey;
    if (::RegOpenKeyExW(plan.m_hClassesHive, sKey.c_str(), 0, KEY_READ | plan.m_samOtherView, hKey.put()) !=
            ERROR_SUCCESS ||
        ::RegQueryValueExW(hKey.get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szValue), &cbValue) !=
            ERROR_SUCCESS ||
        dwType != REG_SZ)
        return false;
    sValue = szValue;
    return true;
}

HRESULT RegisterTypeLibrary(const CRegistrationPlan& plan)
{
    // Wine's type library call writes the interface's key in both views, with
    // the automation marshaler as its proxy/stub; the other bitness's own
    // proxy/stub entry there comes back after it. Windows writes this view
    // only.
    const std::wstring sProxyStubKey =
        ClassesSubkey(L"Interface\\" + GuidText(IID_IQuillmarshOLE) + L"\\ProxyStubClsid32");
    std::wstring sBefore;
    const bool bHadProxyStub = plan.m_bHasOtherView && ReadOtherViewDefault(plan, sProxyStubKey, sBefore);
    const HRESULT hr = RegisterModuleTypeLib(plan.m_sModulePath.c_str(), plan.m_bPerUser);
    if (FAILED(hr))
        return hr;
    std::wstring sNow;
    if (!bHadProxyStub || (ReadOtherViewDefault(plan, sProxyStubKey, sNow) && sNow == sBefore))
        return S_OK;
    CUniqueRegKey hKey;
    LSTATUS lStatus = ::RegCreateKeyExW(plan.m_hClassesHive, sProxyStubKey.c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_WRITE | plan.m_samOtherView, nullptr, hKey.put(),
                                        nullptr);
    if (lStatus == ERROR_SUCCESS)
        lStatus = ::RegSetValueExW(hKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(sBefore.c_str()),
                                   static_cast<DWORD>((sBefore.size() + 1) * sizeof(wchar_t)));
    return Win32Result(lStatus);
}

HRESULT RemoveTypeLibrary(const CRegistrationPlan& plan)
{
    return UnregisterModuleTypeLib(plan.m_sModulePath.c_str(), plan.m_bPerUser);
}

// Where the type library key is shared, only this bitness's entry below it;
// else the whole registration, which is this view's.
HRESULT RemoveOwnViewTypeLibrary(const CRegistrationPlan& plan)
{
    if (!IsSharedByBothViews(L"TypeLib"))
        return RemoveTypeLibrary(plan);
    return UnregisterModuleTypeLibPlatform(plan.m_sModulePath.c_str(), plan.m_bPerUser, plan.m_samOwnView);
}

// Per user, HKEY_CLASSES_ROOT stands for the current user's classes for the
// length of this scope: the RPC runtime writes the proxy/stub under HKCR,
// and a user who cannot write the machine's classes must still register.
// The override is the process's, not the thread's, so the scope is kept to
// that one call. Machine-wide, it does nothing.
class CClassesRootOverride
{
public:
    explicit CClassesRootOverride(bool bPerUser) noexcept
    {
        if (!bPerUser)
            return;
        // The same key the registrar writes the scripts under, made when missing.
        LSTATUS lStatus = ::RegCreateKeyExW(HKEY_CURRENT_USER, kClassesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_READ | KEY_WRITE, nullptr, m_hUserClasses.put(), nullptr);
        if (lStatus == ERROR_SUCCESS)
            lStatus = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_hUserClasses.get());
        m_bOverridden = lStatus == ERROR_SUCCESS;
        m_hr = Win32Result(lStatus);
    }
    ~CClassesRootOverride()
    {
        if (m_bOverridden)
            ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    CClassesRootOverride(const CClassesRootOverride&) = delete;
    CClassesRootOverride& operator=(const CClassesRootOverride&) = delete;

    // S_OK, or why the user's classes could not stand in: write nothing then.
    HRESULT Result() const noexcept { return m_hr; }

private:
    CUniqueRegKey m_hUserClasses;
    HRESULT m_hr = S_OK;
    bool m_bOverridden = false;
};

// The proxy/stub goes where the scripts went.
HRESULT RegisterProxyStubEntries(const CRegistrationPlan& plan)
{
    const CClassesRootOverride classesRoot(plan.m_bPerUser);
    if (FAILED(classesRoot.Result()))
        return classesRoot.Result();
    return RegisterProxyStub();
}

HRESULT RemoveProxyStubEntries(const CRegistrationPlan& plan)
{
    const CClassesRootOverride classesRoot(plan.m_bPerUser);
    if (FAILED(classesRoot.Result()))
        return classesRoot.Result();
    // Registered first so that the unregistration finds every entry it
    // removes, whatever state an earlier run left.
    const HRESULT hr = RegisterProxyStub();
    if (FAILED(hr))
        return hr;
    return UnregisterProxyStub();
}

// Its class and its interface key, where they are this view's own. The
// proxy/stub's class id is the interface's id.
HRESULT RemoveOwnViewProxyStubEntries(const CRegistrationPlan& plan)
{
    const std::wstring sInterface = GuidText(IID_IQuillmarshOLE);
    HRESULT hr = DeleteOwnViewKey(plan, L"CLSID", sInterface);
    if (SUCCEEDED(hr))
        hr = DeleteOwnViewKey(plan, L"Interface", sInterface);
    return hr;
}

// The scripts are widened with the thread's ANSI code page: the module's
// steps run under the system default locale, and the caller's locale comes
// back after each.
class CThreadLocaleScope
{
public:
    explicit CThreadLocaleScope(bool bSystemDefault) noexcept
        : m_lcidPrevious(::GetThreadLocale()), m_bChanged(bSystemDefault)
    {
        if (m_bChanged)
            ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~CThreadLocaleScope()
    {
        if (m_bChanged)
            ::SetThreadLocale(m_lcidPrevious);
    }
    CThreadLocaleScope(const CThreadLocaleScope&) = delete;
    CThreadLocaleScope& operator=(const CThreadLocaleScope&) = delete;

private:
    LCID m_lcidPrevious;
    bool m_bChanged;
};

using StepAction = HRESULT (*)(const CRegistrationPlan& plan);

struct CRegistrationStep
{
    StepAction m_pfnRegister;
    StepAction m_pfnRemove;
    // The removal while the other bitness's class is still registered: this
    // view's own keys alone.
    StepAction m_pfnRemoveOwnView;
    // Where the step stands in a removal, from 1.
    unsigned char m_nRemovalPosition;
    // The module's steps, the scripts and the type library, run under the
    // system default locale; the proxy/stub under the caller's.
    bool m_bSystemLocale;
};

// The steps of a registration, in the order it runs them. A removal takes
// the class's keys first, then its type library, then the APPID they name;
// the proxy/stub comes last both ways.
constexpr CRegistrationStep kSteps[] = {
    {&RegisterScript<IDR_QUILLMARSH_APPID>, &RemoveScript<IDR_QUILLMARSH_APPID>,
     &RemoveOwnViewScript<IDR_QUILLMARSH_APPID>, 3, true},
    {&RegisterScript<IDR_QUILLMARSHOLE>, &RemoveScript<IDR_QUILLMARSHOLE>, &RemoveOwnViewScript<IDR_QUILLMARSHOLE>,
     1, true},
    {&RegisterTypeLibrary, &RemoveTypeLibrary, &RemoveOwnViewTypeLibrary, 2, true},
    {&RegisterProxyStubEntries, &RemoveProxyStubEntries, &RemoveOwnViewProxyStubEntries, 4, false},
};

constexpr bool EveryRemovalPositionOnce()
{
    for (std::size_t nPosition = 1; nPosition <= std::size(kSteps); ++nPosition)
    {
        std::size_t cSteps = 0;
        for (const CRegistrationStep& step : kSteps)
            cSteps += step.m_nRemovalPosition == nPosition ? 1 : 0;
        if (cSteps != 1)
            return false;
    }
    return true;
}
static_assert(EveryRemovalPositionOnce(), "each step has a removal position of its own, from 1");

StepAction ActionOf(const CRegistrationStep& step, const CRegistrationPlan& plan) noexcept
{
    if (plan.m_eRun == ERegistrationRun::Register)
        return step.m_pfnRegister;
    return plan.m_bOtherViewClassRegistered ? step.m_pfnRemoveOwnView : step.m_pfnRemove;
}

HRESULT RunStep(const CRegistrationStep& step, const CRegistrationPlan& plan) noexcept
{
    return ResultOf([&]() -> HRESULT {
        const CThreadLocaleScope locale(step.m_bSystemLocale);
        return ActionOf(step, plan)(plan);
    });
}
} // namespace

HRESULT PlanRegistration(ERegistrationRun eRun, bool bPerUser, CRegistrationPlan& plan) noexcept
{
    return ResultOf([&]() -> HRESULT {
        CRegistrationPlan planned;
        planned.m_eRun = eRun;
        planned.m_bPerUser = bPerUser;
        planned.m_hClassesHive = ClassesHive(bPerUser);
        planned.m_samOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
        planned.m_samOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        planned.m_bHasOtherView = HasOtherView();
        // Decided before anything goes: while the other bitness's class is
        // registered in the other view, the keys both views share stay for
        // it.
        HRESULT hr = S_OK;
        if (eRun == ERegistrationRun::Unregister)
            hr = FindOtherViewClass(planned, planned.m_bOtherViewClassRegistered);
        if (SUCCEEDED(hr))
            hr = GetModulePath(planned.m_sModulePath);
        if (FAILED(hr))
            return hr;
        plan = std::move(planned);
        return S_OK;
    });
}

HRESULT RunRegistrationPlan(const CRegistrationPlan& plan) noexcept
{
    if (plan.m_eRun == ERegistrationRun::Register)
    {
        for (const CRegistrationStep& step : kSteps)
        {
            const HRESULT hr = RunStep(step, plan);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    for (std::size_t nPosition = 1; nPosition <= std::size(kSteps); ++nPosition)
    {
        for (const CRegistrationStep& step : kSteps)
        {
            if (step.m_nRemovalPosition != nPosition)
                continue;
            const HRESULT hr = RunStep(step, plan);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}
