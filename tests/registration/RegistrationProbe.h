// Helpers of the registration tests, on the real registry and files of the
// test prefix: reading keys and values, copies of the built DLL (with a
// resource replaced), the DLL's exports, and regsvr32.
#pragma once

#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/WinResources.h"

namespace regprobe
{
extern const wchar_t kAppId[];
extern const wchar_t kClsid[];
extern const wchar_t kLibId[];
extern const wchar_t kInterfaceId[];

// HKEY_LOCAL_MACHINE\Software\Classes (what HKCR writes go to machine-wide)
// and HKEY_CURRENT_USER\Software\Classes (per user).
enum class EClasses
{
    Machine,
    User,
};
std::wstring ClassesPath(EClasses eClasses, const std::wstring& sSubkey);
HKEY ClassesHive(EClasses eClasses);

bool KeyExists(HKEY hRoot, const std::wstring& sPath);
// The string value, or nothing when the key or value is missing. A null
// name reads the default value.
std::optional<std::wstring> ReadString(HKEY hRoot, const std::wstring& sPath, const wchar_t* pszName);
void WriteString(HKEY hRoot, const std::wstring& sPath, const wchar_t* pszName, const std::wstring& sData);
void DeleteTree(HKEY hRoot, const std::wstring& sPath);

// Removes everything a registration of the library writes, machine-wide (in
// both registry views) and per user, whatever state a failed run left. A
// safety net for teardown.
void RemoveAllRegistrations();

// Every key and value under HKEY_LOCAL_MACHINE\Software\Classes\<tree> for each
// tree, in the 32-bit and the 64-bit view, one line each:
//   "64 Interface\{...}\TypeLib\"               a key
//   "64 Interface\{...}\TypeLib [Version] = 1.0" a value ("@": the default)
std::set<std::wstring> MachineClassesLines(const std::vector<std::wstring>& trees);

// Watches trees of HKEY_LOCAL_MACHINE\Software\Classes in the 32-bit and the
// 64-bit view from its construction on: the keys of each tree's first level,
// and every write beneath each of them. Thousands of keys: walking them all
// for a snapshot takes seconds under Wine, a watch a fraction of that.
class CMachineClassesWatch
{
public:
    explicit CMachineClassesWatch(const std::vector<std::wstring>& trees);
    // One line per key of a first level: "+ 32 CLSID\{...}" added since,
    // "- ..." removed, "* ..." written to (or beneath) at any time since.
    std::set<std::wstring> Changes() const;

private:
    struct CWatchedKey
    {
        std::wstring m_sLine;
        CUniqueRegKey m_hKey;
        CUniqueHandle m_hChanged;
    };
    struct CTree
    {
        std::wstring m_sLinePrefix; // "32 CLSID\"
        CUniqueRegKey m_hTree;
        std::set<std::wstring> m_names;
        std::vector<CWatchedKey> m_keys;
    };
    std::vector<CTree> m_trees;
};

// The temporary folder, without its trailing backslash.
std::wstring TempFolder();

// build/server/Quillmarsh.dll, from QM_BUILD_DIR or else from where this
// program lies in the build tree.
std::wstring BuiltDllPath();

// Copies the built DLL to sPath (folders made as needed).
void CopyBuiltDll(const std::wstring& sPath);
// Replaces (or adds) resource nId of type pszType, language US English.
void ReplaceResource(const std::wstring& sPath, const wchar_t* pszType, WORD nId, const std::string& sBytes);

// The library loaded by path, with its three registration exports.
class CServerLibrary
{
public:
    explicit CServerLibrary(const std::wstring& sPath);
    HRESULT Register() const;
    HRESULT Unregister() const;
    HRESULT Install(BOOL bInstall, const wchar_t* pszCmdLine) const;

private:
    CUniqueModule m_hModule;
    HRESULT(STDAPICALLTYPE* m_pfnRegister)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnUnregister)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnInstall)(BOOL, LPCWSTR) = nullptr;
};

// Runs the prefix's 32-bit regsvr32 with the arguments and returns its exit
// code.
DWORD RunRegsvr32(const std::wstring& sArguments);
} // namespace regprobe
