// Tells in one run what the side-by-side test asks of the registry after
// each step, for both views: one process instead of one reg query a key.
// Usage: qm_registry_probe KEY...   (each KEY below Software\Classes)
// Prints, for each view (32, 64), each root (HKLM, HKCU) and each KEY, a
// line "VIEW ROOT KEY<TAB>yes<TAB>DEFAULT" or "VIEW ROOT KEY<TAB>no".
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/WinResources.h"

namespace
{
void PrintKey(REGSAM samView, int nView, HKEY hRoot, const char* pszRoot, const std::wstring& sKey)
{
    const std::wstring sPath = L"Software\\Classes\\" + sKey;
    CUniqueRegKey key;
    const bool bExists = ::RegOpenKeyExW(hRoot, sPath.c_str(), 0, KEY_READ | samView, key.put()) == ERROR_SUCCESS;
    std::printf("%d %s %ls\t%s", nView, pszRoot, sKey.c_str(), bExists ? "yes" : "no");
    if (bExists)
    {
        wchar_t szValue[1024] = {};
        DWORD cbValue = sizeof(szValue) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(szValue), &cbValue) ==
            ERROR_SUCCESS)
            std::printf("\t%ls", szValue);
    }
    std::printf("\n");
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    const struct
    {
        REGSAM samView;
        int nView;
    } views[] = {{KEY_WOW64_32KEY, 32}, {KEY_WOW64_64KEY, 64}};
    const struct
    {
        HKEY hRoot;
        const char* pszRoot;
    } roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
    for (const auto& view : views)
    {
        for (const auto& root : roots)
        {
            for (int i = 1; i < argc; ++i)
                PrintKey(view.samView, view.nView, root.hRoot, root.pszRoot, argv[i]);
        }
    }
    return 0;
}
