// The registrar: runs a registration script, from a "REGISTRY" resource of a
// module or from text, against the real registry; and the type-library steps
// of registration. The script language itself is in RegistrarScript.h.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "registrar/RegistrarScript.h"

// The key of HKCR's keys in the hive of a registration: the machine's
// (HKEY_LOCAL_MACHINE) or, per user, the current user's.
constexpr wchar_t kClassesKey[] = L"Software\\Classes";
inline HKEY ClassesHive(bool bPerUser) noexcept
{
    return bPerUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// A script that does not parse fails its run with one of these, before
// anything is written: 0x80040A00 plus the EScriptError number.
constexpr HRESULT kScriptErrorResultBase = static_cast<HRESULT>(0x80040A00L);
HRESULT ScriptErrorResult(registrar_script::EScriptError eError) noexcept;

// The side of a script run that takes the named values put in for %NAME%;
// a module hands its own through it.
class IRegistrarReplacements
{
public:
    virtual HRESULT AddReplacement(const wchar_t* pszName, const wchar_t* pszValue) noexcept = 0;

protected:
    ~IRegistrarReplacements() = default;
};

class CRegistrar final : public IRegistrarReplacements
{
public:
    // With bPerUser, a script's root HKCR stands for kClassesKey of
    // HKEY_CURRENT_USER.
    explicit CRegistrar(bool bPerUser = false) noexcept : m_bPerUser(bPerUser) {}

    HRESULT AddReplacement(const wchar_t* pszName, const wchar_t* pszValue) noexcept override;

    // Loads "REGISTRY" resource nResourceId from the module file (opened as
    // a data file), widens it with the thread's ANSI code page, puts the
    // replacements in, parses it whole and only then applies it.
    HRESULT ResourceRegister(const wchar_t* pszModulePath, UINT nResourceId) noexcept;
    // pfnPrune, when given, may leave keys out of the parsed script before it
    // is walked back (a module that shares keys with another registration
    // keeps those); its failure fails the run before anything is removed.
    using ScriptPruner = HRESULT (*)(registrar_script::CScript& script);
    HRESULT ResourceUnregister(const wchar_t* pszModulePath, UINT nResourceId,
                               ScriptPruner pfnPrune = nullptr) noexcept;

private:
    // The registrar tests run scripts given as text (RunText).
    friend class CRegistrarTestPeer;

    HRESULT RunResource(const wchar_t* pszModulePath, UINT nResourceId, bool bRegister,
                        ScriptPruner pfnPrune = nullptr) noexcept;
    HRESULT RunText(const std::wstring& sScript, bool bRegister, ScriptPruner pfnPrune = nullptr) noexcept;

    registrar_script::CReplacements m_replacements;
    bool m_bPerUser;
};

// The script text of a "REGISTRY" resource, widened with CP_THREAD_ACP.
HRESULT LoadScriptResource(const wchar_t* pszModulePath, UINT nResourceId, std::wstring& sScript) noexcept;

// Applies, or walks back, a parsed script.
HRESULT ApplyScript(const registrar_script::CScript& script, bool bPerUser) noexcept;
HRESULT UnapplyScript(const registrar_script::CScript& script, bool bPerUser) noexcept;

// The functions of OLE Automation that register a type library: the per-user
// pair when asked for and exported by hOleAut32, else the machine-wide pair.
using PFN_REGISTER_TYPE_LIB = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using PFN_UNREGISTER_TYPE_LIB = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
struct CTypeLibFunctions
{
    PFN_REGISTER_TYPE_LIB m_pfnRegister;
    PFN_UNREGISTER_TYPE_LIB m_pfnUnregister;
};
CTypeLibFunctions ResolveTypeLibFunctions(HMODULE hOleAut32, bool bPerUser) noexcept;

// The type library of a module: from its own file, else from the ".tlb"
// beside it; sLoadedPath names the file it came from. Never registers it on
// the way.
HRESULT LoadModuleTypeLib(const wchar_t* pszModulePath, ITypeLib** ppTypeLib, std::wstring& sLoadedPath) noexcept;

// Registration and unregistration of a module's type library through the
// functions ResolveTypeLibFunctions picks for the loaded OLEAUT32.DLL; the
// path registered is the file the type library was loaded from. A type
// library that is not registered is no failure at unregistration.
HRESULT RegisterModuleTypeLib(const wchar_t* pszModulePath, bool bPerUser) noexcept;
HRESULT UnregisterModuleTypeLib(const wchar_t* pszModulePath, bool bPerUser) noexcept;

// Removes, of a registered type library, only the entry of its own platform
// ("win32" or "win64" below its version and locale) from kClassesKey of
// ClassesHive(bPerUser) in the registry view samView: the library's key
// stays for the other platform's registration. Missing is no failure.
HRESULT UnregisterModuleTypeLibPlatform(const wchar_t* pszModulePath, bool bPerUser, REGSAM samView) noexcept;
