#include "tools/qmfetch/Reachability.h"

#include <urlmon.h>

#include <vector>

#include "Quillmarsh.h"
#include "common/WinResources.h"
#include "tools/shared/ProcessToken.h"

namespace qmfetch
{
namespace
{
// The other registry view than this process's own.
#ifdef _WIN64
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

constexpr wchar_t kClasses[] = L"Software\\Classes\\";

CClassesKeyPlaces PlacesOf(const std::wstring& sKey)
{
    CClassesKeyPlaces places;
    places.bMachine = KeyExists(HKEY_LOCAL_MACHINE, kClasses + sKey, 0);
    places.bMachineOtherView = KeyExists(HKEY_LOCAL_MACHINE, kClasses + sKey, kOtherView);
    places.bUser = KeyExists(HKEY_CURRENT_USER, kClasses + sKey, 0);
    return places;
}

// A text value under HKEY_CLASSES_ROOT, REG_EXPAND_SZ expanded as COM does
// (RRF_RT_REG_SZ takes both kinds and expands); absent when the key or the
// value is missing or not text.
std::optional<std::wstring> ClassesText(const std::wstring& sKey, const wchar_t* pszValue)
{
    constexpr DWORD kFlags = RRF_RT_REG_SZ;
    DWORD cbValue = 0;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, sKey.c_str(), pszValue, kFlags, nullptr, nullptr, &cbValue) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buffer(cbValue / sizeof(wchar_t) + 1, L'\0');
    cbValue = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CLASSES_ROOT, sKey.c_str(), pszValue, kFlags, nullptr, buffer.data(), &cbValue) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer.data());
}

// The machine type in the file's PE header; 0 when it has none.
WORD ImageMachine(const std::wstring& sPath)
{
    const CUniqueFileHandle hFile(::CreateFileW(sPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hFile)
        return 0;
    IMAGE_DOS_HEADER dosHeader = {};
    DWORD cbRead = 0;
    if (!::ReadFile(hFile.get(), &dosHeader, sizeof dosHeader, &cbRead, nullptr) || cbRead != sizeof dosHeader ||
        dosHeader.e_magic != IMAGE_DOS_SIGNATURE || dosHeader.e_lfanew <= 0)
        return 0;
    if (::SetFilePointer(hFile.get(), dosHeader.e_lfanew, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    DWORD dwSignature = 0;
    IMAGE_FILE_HEADER fileHeader = {};
    if (!::ReadFile(hFile.get(), &dwSignature, sizeof dwSignature, &cbRead, nullptr) || cbRead != sizeof dwSignature ||
        dwSignature != IMAGE_NT_SIGNATURE)
        return 0;
    if (!::ReadFile(hFile.get(), &fileHeader, sizeof fileHeader, &cbRead, nullptr) || cbRead != sizeof fileHeader)
        return 0;
    return fileHeader.Machine;
}

// A bare or relative server name is found as LoadLibrary finds it.
std::wstring SearchedPath(const std::wstring& sPath)
{
    wchar_t szFound[MAX_PATH] = {};
    const DWORD dwLength = ::SearchPathW(nullptr, sPath.c_str(), nullptr, MAX_PATH, szFound, nullptr);
    return dwLength > 0 && dwLength < MAX_PATH ? std::wstring(szFound) : sPath;
}

std::wstring OtherViewName()
{
    return kOtherView == KEY_WOW64_64KEY ? L"64-bit" : L"32-bit";
}

// Where a key is that HKEY_CLASSES_ROOT does not show, as the reason why.
std::wstring HiddenPlaces(const CClassesKeyPlaces& places, const std::wstring& sKey)
{
    std::wstring sText;
    if (places.bUser)
        sText += L"; it is registered per user (HKCU\\Software\\Classes\\" + sKey +
                 L"), which HKEY_CLASSES_ROOT does not show in this process, so urlmon does not see it";
    // Windows merges the user's classes into an ordinary process's view, but
    // never into an elevated one's.
    if (places.bUser && !places.bMachine && tools::IsElevated())
        sText += L", and this process is elevated: Windows loads no per-user classes into an elevated process, so a "
                 L"per-user registration never serves an elevated host (register machine-wide for those)";
    // Keys that both views share are in the other view whenever in this one.
    if (places.bMachineOtherView && !places.bMachine)
        sText += L"; it is in the " + OtherViewName() + L" registry view (the other bitness's registration), which a " +
                 MachineText(kProcessMachine) + L" process does not read";
    return sText;
}

void Refuse(CReachability& reach, HRESULT hrFetch, const std::wstring& sWhy)
{
    reach.bReachable = false;
    reach.hrFetch = hrFetch;
    reach.sWhy = sWhy;
}
} // namespace

bool KeyExists(HKEY hRoot, const std::wstring& sKey, REGSAM samView)
{
    CUniqueRegKey key;
    return ::RegOpenKeyExW(hRoot, sKey.c_str(), 0, KEY_QUERY_VALUE | samView, key.put()) == ERROR_SUCCESS;
}

WORD ServerImageMachine(const std::wstring& sServer)
{
    return ImageMachine(SearchedPath(sServer));
}

std::wstring MachineText(WORD wMachine)
{
    switch (wMachine)
    {
    case IMAGE_FILE_MACHINE_I386:
        return L"32-bit";
    case IMAGE_FILE_MACHINE_AMD64:
        return L"64-bit";
    default:
        return L"machine " + std::to_wstring(wMachine);
    }
}

// Measured under Wine: every missing step fails a fetch with MK_E_SYNTAX,
// as for a scheme never registered; a CLSID value that is no class id
// fails it with what CLSIDFromString answers.
CReachability CheckReachability(const std::wstring& sScheme)
{
    CReachability reach;
    reach.sScheme = sScheme;
    if (sScheme.empty())
    {
        Refuse(reach, MK_E_SYNTAX, L"the URL has no scheme");
        return reach;
    }
    reach.sSchemeKey = L"PROTOCOLS\\Handler\\" + sScheme;
    reach.schemeKeyPlaces = PlacesOf(reach.sSchemeKey);
    reach.schemeClass = ClassesText(reach.sSchemeKey, L"CLSID");
    if (!reach.schemeClass)
    {
        Refuse(reach, MK_E_SYNTAX,
               L"HKEY_CLASSES_ROOT\\" + reach.sSchemeKey + L" has no CLSID value in this process: the scheme is not "
               L"registered" + HiddenPlaces(reach.schemeKeyPlaces, reach.sSchemeKey));
        return reach;
    }
    CLSID clsid = {};
    const HRESULT hrClass = ::CLSIDFromString(reach.schemeClass->c_str(), &clsid);
    if (FAILED(hrClass))
    {
        Refuse(reach, hrClass, L"the CLSID value \"" + *reach.schemeClass + L"\" of HKEY_CLASSES_ROOT\\" +
                                   reach.sSchemeKey + L" is no class id");
        return reach;
    }
    reach.bOurClass = ::IsEqualCLSID(clsid, CLSID_QuillmarshOLE) != FALSE;
    reach.sClassKey = L"CLSID\\" + *reach.schemeClass;
    reach.classKeyPlaces = PlacesOf(reach.sClassKey);
    reach.serverPath = ClassesText(reach.sClassKey + L"\\InprocServer32", nullptr);
    if (!reach.serverPath || reach.serverPath->empty())
    {
        Refuse(reach, MK_E_SYNTAX,
               L"HKEY_CLASSES_ROOT\\" + reach.sClassKey + L"\\InprocServer32 names no file in this process: the class "
               L"is not registered" + HiddenPlaces(reach.classKeyPlaces, reach.sClassKey));
        return reach;
    }
    const std::wstring sServer = SearchedPath(*reach.serverPath);
    const DWORD dwAttributes = ::GetFileAttributesW(sServer.c_str());
    reach.bServerExists = dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!reach.bServerExists)
    {
        Refuse(reach, MK_E_SYNTAX, L"the class's in-process server " + *reach.serverPath + L" is not there");
        return reach;
    }
    reach.wServerMachine = ImageMachine(sServer);
    if (reach.wServerMachine != kProcessMachine)
    {
        Refuse(reach, MK_E_SYNTAX,
               L"the class's in-process server " + *reach.serverPath + L" is " +
                   (reach.wServerMachine == 0 ? std::wstring(L"no program image") : MachineText(reach.wServerMachine)) +
                   L", and a " + MachineText(kProcessMachine) + L" process cannot load it");
        return reach;
    }
    if (!reach.bOurClass)
    {
        Refuse(reach, S_OK, L"the scheme is bound to class " + *reach.schemeClass +
                                L", not to this handler's: another handler answers");
        reach.bOtherHandler = true;
        return reach;
    }
    reach.bReachable = true;
    return reach;
}
} // namespace qmfetch
