// Whether urlmon reaches this handler from this process: the scheme's key
// under HKEY_CLASSES_ROOT as this process sees it (urlmon reads nothing
// else), the class it names, that class's in-process server and whether the
// file is there and of this process's bitness. Where a key is missing from
// that view, where else it is (machine-wide, per user, the other registry
// view) tells why.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qmfetch
{
// Where a key under the classes is.
struct CClassesKeyPlaces
{
    bool bMachine = false;        // HKLM\Software\Classes, this process's view
    bool bMachineOtherView = false; // the same, in the other registry view
    bool bUser = false;           // HKCU\Software\Classes
};

struct CReachability
{
    std::wstring sScheme;
    // "PROTOCOLS\Handler\<scheme>" and where it is; its CLSID value as
    // HKEY_CLASSES_ROOT shows it, absent when that has none.
    std::wstring sSchemeKey;
    CClassesKeyPlaces schemeKeyPlaces;
    std::optional<std::wstring> schemeClass;
    // The value names this handler's class.
    bool bOurClass = false;
    // "CLSID\{...}" and where it is; its InprocServer32 as HKEY_CLASSES_ROOT
    // shows it (environment strings expanded).
    std::wstring sClassKey;
    CClassesKeyPlaces classKeyPlaces;
    std::optional<std::wstring> serverPath;
    bool bServerExists = false;
    // IMAGE_FILE_MACHINE_* of the server file; 0 when it is no image.
    WORD wServerMachine = 0;

    bool bReachable = false;
    // Not reachable because another handler's class has the scheme: what a
    // fetch gets is that handler's to say.
    bool bOtherHandler = false;
    // When not reachable: what a fetch gets, and why, in words.
    HRESULT hrFetch = S_OK;
    std::wstring sWhy;
};

// The machine type of this process's images.
#ifdef _WIN64
inline constexpr WORD kProcessMachine = IMAGE_FILE_MACHINE_AMD64;
#else
inline constexpr WORD kProcessMachine = IMAGE_FILE_MACHINE_I386;
#endif

// "32-bit", "64-bit", or the machine number.
std::wstring MachineText(WORD wMachine);

// sScheme as the URL moniker has it (lower case).
CReachability CheckReachability(const std::wstring& sScheme);

// Whether the key is there in that registry view (0: this process's own).
bool KeyExists(HKEY hRoot, const std::wstring& sKey, REGSAM samView);

// The machine type in the PE header of a server as a class names it, a bare
// or relative name found as LoadLibrary finds it; 0 when it is no image.
WORD ServerImageMachine(const std::wstring& sServer);
} // namespace qmfetch
