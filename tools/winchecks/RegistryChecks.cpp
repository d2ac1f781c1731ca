#include "tools/winchecks/RegistryChecks.h"

#include <objbase.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "Quillmarsh.h"
#include "common/WinResources.h"
#include "server/PerViewCollections.h"
#include "tools/qmfetch/Reachability.h"

namespace winchecks
{
namespace
{
constexpr wchar_t kClasses[] = L"Software\\Classes\\";

#ifdef _WIN64
constexpr REGSAM kOwnView = KEY_WOW64_64KEY;
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOwnView = KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

std::wstring GuidText(REFGUID guid)
{
    wchar_t szGuid[40] = {};
    ::StringFromGUID2(guid, szGuid, 40);
    return szGuid;
}

const wchar_t* ViewName(REGSAM samView) noexcept
{
    return samView == KEY_WOW64_64KEY ? L"64-bit" : L"32-bit";
}

// The default value of the class's InprocServer32, environment strings
// expanded as COM expands them; absent without the key.
std::optional<std::wstring> ServerAt(HKEY hRoot, REGSAM samView)
{
    const std::wstring sKey = kClasses + (L"CLSID\\" + GuidText(CLSID_QuillmarshOLE)) + L"\\InprocServer32";
    CUniqueRegKey key;
    if (::RegOpenKeyExW(hRoot, sKey.c_str(), 0, KEY_QUERY_VALUE | samView, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    constexpr DWORD kFlags = RRF_RT_REG_SZ;
    DWORD cbValue = 0;
    if (::RegGetValueW(key.get(), nullptr, nullptr, kFlags, nullptr, nullptr, &cbValue) != ERROR_SUCCESS)
        return std::wstring();
    std::vector<wchar_t> value(cbValue / sizeof(wchar_t) + 1, L'\0');
    cbValue = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(key.get(), nullptr, nullptr, kFlags, nullptr, value.data(), &cbValue) != ERROR_SUCCESS)
        return std::wstring();
    return std::wstring(value.data());
}

struct CClassPlaces
{
    std::optional<std::wstring> machineOwn;
    std::optional<std::wstring> machineOther;
    std::optional<std::wstring> userOwn;
    std::optional<std::wstring> userOther;
};

std::wstring PlaceText(const wchar_t* pszPlace, const std::optional<std::wstring>& server)
{
    return std::wstring(pszPlace) + L": " + (server ? Quoted(*server) : std::wstring(L"none"));
}

std::wstring PlacesText(const CClassPlaces& places, bool b64BitSystem)
{
    if (!b64BitSystem)
        return PlaceText(L"HKLM", places.machineOwn) + L"; " + PlaceText(L"HKCU", places.userOwn);
    const std::wstring sOwn = ViewName(kOwnView);
    const std::wstring sOther = ViewName(kOtherView);
    return PlaceText((L"HKLM " + sOwn + L" view").c_str(), places.machineOwn) + L"; " +
           PlaceText((L"HKLM " + sOther + L" view").c_str(), places.machineOther) + L"; " +
           PlaceText((L"HKCU " + sOwn + L" view").c_str(), places.userOwn) + L"; " +
           PlaceText((L"HKCU " + sOther + L" view").c_str(), places.userOther);
}

// Where a key under the classes is: "HKCU", "HKLM", "HKCU and HKLM" or
// "nowhere", in either view.
std::wstring KeyPlaces(const std::wstring& sKey)
{
    const bool bUser = qmfetch::KeyExists(HKEY_CURRENT_USER, kClasses + sKey, kOwnView) ||
                       qmfetch::KeyExists(HKEY_CURRENT_USER, kClasses + sKey, kOtherView);
    const bool bMachine = qmfetch::KeyExists(HKEY_LOCAL_MACHINE, kClasses + sKey, kOwnView) ||
                          qmfetch::KeyExists(HKEY_LOCAL_MACHINE, kClasses + sKey, kOtherView);
    if (bUser && bMachine)
        return L"HKCU and HKLM";
    return bUser ? L"HKCU" : bMachine ? L"HKLM" : L"nowhere";
}

// The server the process's view names, the per-user one first as Windows
// reads it: an image of this process's bitness.
void CheckServer(CCheckRun& run, const CClassPlaces& places)
{
    constexpr wchar_t kName[] = L"class.server";
    const std::wstring sExpected = L"a " + qmfetch::MachineText(qmfetch::kProcessMachine) + L" DLL";
    const bool bUser = places.userOwn.has_value();
    const std::wstring& sServer = bUser ? *places.userOwn : *places.machineOwn;
    const WORD wMachine = qmfetch::ServerImageMachine(sServer);
    const std::wstring sGot =
        wMachine == 0 ? L"no image at " + Quoted(sServer) : L"a " + qmfetch::MachineText(wMachine) + L" DLL";
    // Wine keeps one HKCU class key for both views: the other bitness's
    // per-user registration, made last, is what this view shows.
    if (run.UnderWine() && bUser && wMachine != 0 && wMachine != qmfetch::kProcessMachine)
    {
        run.Add({kName, sExpected + L", or the other bitness's per user (under Wine)", sGot, EStatus::kOk,
                 L"one HKCU class key for both views under Wine; on Windows expected: " + sExpected});
        return;
    }
    run.Compare(kName, sExpected, sGot, (bUser ? L"HKCU: " : L"HKLM: ") + sServer);
}

void CheckClassSeen(CCheckRun& run, const CClassPlaces& places)
{
    const bool bElevated = run.Platform().bElevated;
    CUniqueInterface<IClassFactory> pFactory;
    const HRESULT hr = ::CoGetClassObject(CLSID_QuillmarshOLE, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                          reinterpret_cast<void**>(pFactory.put()));
    const std::wstring sGot = SUCCEEDED(hr) ? L"seen" : L"not seen";
    const std::wstring sNote = L"CoGetClassObject: " + ResultText(hr);
    if (places.machineOwn)
    {
        run.Compare(L"class.seen", L"seen", sGot, sNote);
        return;
    }
    // Registered per user only. Windows gives a process above medium
    // integrity no per-user class; Wine merges none into any process.
    const std::wstring sName = bElevated ? L"class.elevated-host-per-user" : L"class.seen";
    const std::wstring sWindows = bElevated ? L"not seen" : L"seen";
    run.CompareOnPlatform(sName, sWindows, L"not seen", sGot, sNote);
}

void CheckSchemeSeen(CCheckRun& run, const CClassPlaces& places)
{
    constexpr wchar_t kName[] = L"scheme.seen";
    const qmfetch::CReachability reach = qmfetch::CheckReachability(L"quillmarsh");
    const std::wstring sGot = reach.bReachable ? L"reachable" : L"not reachable";
    const std::wstring sNote = reach.bReachable ? L"through HKEY_CLASSES_ROOT" : reach.sWhy;
    if (places.machineOwn)
    {
        run.Compare(kName, L"reachable", sGot, sNote);
        return;
    }
    if (run.Platform().bElevated)
    {
        run.Skip(kName, L"-",
                 L"registered per user only and this process is elevated: what COM loads is class.elevated-host-per-user");
        return;
    }
    run.CompareOnPlatform(kName, L"reachable", L"not reachable", sGot);
}

void CheckTypeLibPlace(CCheckRun& run, const CClassPlaces& places)
{
    constexpr wchar_t kName[] = L"typelib.per-user";
    const std::wstring sExpected = L"TypeLib: HKCU; Interface: HKCU";
    if (places.machineOwn || places.machineOther)
    {
        run.Skip(kName, sExpected, L"the class is registered machine-wide; the check is for a per-user registration");
        return;
    }
    const std::wstring sTypeLib = KeyPlaces(L"TypeLib\\" + GuidText(LIBID_QuillmarshLib));
    const std::wstring sInterface = KeyPlaces(L"Interface\\" + GuidText(IID_IQuillmarshOLE));
    const std::wstring sGot = L"TypeLib: " + sTypeLib + L"; Interface: " + sInterface;
    if (!run.UnderWine())
    {
        run.Compare(kName, sExpected, sGot);
        return;
    }
    // A package's rows write HKCU as on Windows; regsvr32's per-user
    // registration has RegisterTypeLibForUser write both keys machine-wide
    // under Wine, beside the interface key the proxy/stub writes per user.
    constexpr wchar_t kWineTypeLibCall[] = L"TypeLib: HKLM; Interface: HKCU and HKLM";
    const bool bWineForm = sGot == sExpected || sGot == kWineTypeLibCall;
    run.Add({kName, sExpected + L", or " + kWineTypeLibCall + L" after RegisterTypeLibForUser (under Wine)", sGot,
             bWineForm ? EStatus::kOk : EStatus::kDiffers, L"on Windows expected: " + sExpected});
}

// A key under Software\Classes made in this process's view, for one check,
// and removed with the parents it had to make. The key itself is volatile:
// a run that ends before it is removed leaves it only until the system ends
// the user's session or restarts.
class CProbeKey
{
public:
    CProbeKey(HKEY hRoot, const std::wstring& sKey) : m_hRoot(hRoot)
    {
        std::wstring sPath = L"Software\\Classes";
        std::size_t nStart = 0;
        while (nStart <= sKey.size())
        {
            const std::size_t nEnd = sKey.find(L'\\', nStart);
            const bool bLeaf = nEnd == std::wstring::npos;
            sPath += L"\\" + sKey.substr(nStart, bLeaf ? std::wstring::npos : nEnd - nStart);
            CUniqueRegKey key;
            DWORD dwDisposition = 0;
            m_dwError = ::RegCreateKeyExW(hRoot, sPath.c_str(), 0, nullptr,
                                          bLeaf ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                          KEY_QUERY_VALUE | kOwnView, nullptr, key.put(), &dwDisposition);
            if (m_dwError != ERROR_SUCCESS)
                return;
            if (dwDisposition == REG_CREATED_NEW_KEY)
                m_made.push_back(sPath);
            if (bLeaf)
                break;
            nStart = nEnd + 1;
        }
    }
    ~CProbeKey()
    {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
            ::RegDeleteKeyExW(m_hRoot, it->c_str(), kOwnView, 0);
    }
    CProbeKey(const CProbeKey&) = delete;
    CProbeKey& operator=(const CProbeKey&) = delete;

    DWORD Error() const noexcept { return m_dwError; }

private:
    HKEY m_hRoot;
    DWORD m_dwError = ERROR_SUCCESS;
    std::vector<std::wstring> m_made;
};

struct CSharedKeyCase
{
    const wchar_t* pszKind;
    // The collection first; {} stands for a fresh class id.
    const wchar_t* pszPattern;
    // Wine 8, measured: whether a key of the machine's classes made by a
    // 32-bit and by a 64-bit process shows in the other view. The user's
    // classes are one key for both views throughout.
    bool bSharedUnderWineFrom32;
    bool bSharedUnderWineFrom64;
};

const CSharedKeyCase kSharedKeyCases[] = {
    {L"CLSID", L"CLSID\\{}", false, false},
    {L"Interface", L"Interface\\{}", false, false},
    {L"AppID", L"AppID\\{}", true, true},
    {L"TypeLib", L"TypeLib\\{}", true, true},
    {L"PROTOCOLS-Handler", L"PROTOCOLS\\Handler\\qmcheck-{}", true, true},
    // A ProgID that only a 64-bit process writes is not seen by 32-bit
    // processes under Wine.
    {L"ProgID", L"QuillmarshCheck.{}", true, false},
};

// On Windows: every collection but the per-view ones is one key for both
// views, the rule the x64 package's rows rest on.
bool SharedOnWindows(const CSharedKeyCase& keyCase)
{
    const std::wstring sPattern = keyCase.pszPattern;
    const std::wstring sCollection = sPattern.substr(0, sPattern.find(L'\\'));
    return std::none_of(std::begin(kPerViewCollections), std::end(kPerViewCollections),
                        [&](const wchar_t* pszPerView) { return sCollection == pszPerView; });
}

bool SharedUnderWine(const CSharedKeyCase& keyCase, bool bMachine) noexcept
{
    if (!bMachine)
        return true;
    return kOwnView == KEY_WOW64_64KEY ? keyCase.bSharedUnderWineFrom64 : keyCase.bSharedUnderWineFrom32;
}

std::wstring SharedText(bool bShared)
{
    return bShared ? L"one key for both views" : L"one key per view";
}

void CheckSharedKeys(CCheckRun& run)
{
    for (const auto& [hRoot, pszRoot] : {std::pair<HKEY, const wchar_t*>{HKEY_CURRENT_USER, L"HKCU"},
                                         std::pair<HKEY, const wchar_t*>{HKEY_LOCAL_MACHINE, L"HKLM"}})
    {
        const bool bMachine = hRoot == HKEY_LOCAL_MACHINE;
        for (const CSharedKeyCase& keyCase : kSharedKeyCases)
        {
            const std::wstring sName = std::wstring(L"registry.views.") + pszRoot + L"." + keyCase.pszKind;
            const std::wstring sWindows = SharedText(SharedOnWindows(keyCase));
            if (!run.Platform().b64BitSystem)
            {
                run.Skip(sName, sWindows, L"a 32-bit system has one registry view");
                continue;
            }
            GUID guid = {};
            ::CoCreateGuid(&guid);
            std::wstring sKey = keyCase.pszPattern;
            sKey.replace(sKey.find(L"{}"), 2, GuidText(guid));
            const CProbeKey probe(hRoot, sKey);
            if (probe.Error() != ERROR_SUCCESS)
            {
                run.Skip(sName, sWindows,
                         L"cannot make a key under " + std::wstring(pszRoot) + L"\\Software\\Classes (error " +
                             std::to_wstring(probe.Error()) + L")" + (bMachine ? L"; run the kit elevated" : L""));
                continue;
            }
            const bool bSeen = qmfetch::KeyExists(hRoot, kClasses + sKey, kOtherView);
            run.CompareOnPlatform(sName, sWindows, SharedText(SharedUnderWine(keyCase, bMachine)), SharedText(bSeen));
        }
    }
}
} // namespace

void RunRegistryChecks(CCheckRun& run)
{
    const bool b64 = run.Platform().b64BitSystem;
    CClassPlaces places;
    places.machineOwn = ServerAt(HKEY_LOCAL_MACHINE, kOwnView);
    places.userOwn = ServerAt(HKEY_CURRENT_USER, kOwnView);
    if (b64)
    {
        places.machineOther = ServerAt(HKEY_LOCAL_MACHINE, kOtherView);
        places.userOther = ServerAt(HKEY_CURRENT_USER, kOtherView);
    }
    const std::wstring sPlaces = PlacesText(places, b64);
    const std::wstring sExpected = std::wstring(L"registered in the ") + ViewName(kOwnView) + L" view";
    if (!places.machineOwn && !places.userOwn)
    {
        run.Skip(L"class.places", sExpected,
                 L"the handler is not registered for " + std::wstring(ViewName(kOwnView)) + L" hosts (" + sPlaces +
                     L"): install a package first");
    }
    else
    {
        run.Add({L"class.places", sExpected, sExpected, EStatus::kOk, sPlaces});
        CheckServer(run, places);
        CheckClassSeen(run, places);
        CheckSchemeSeen(run, places);
        CheckTypeLibPlace(run, places);
    }
    CheckSharedKeys(run);
}
} // namespace winchecks
