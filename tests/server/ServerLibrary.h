// The built Quillmarsh.dll, loaded as the COM runtime loads it: by path,
// through its two exports only. Also the ids in their registry form and
// small COM objects the tests hand to the library.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/ApartmentScope.h"
#include "common/WinResources.h"

namespace servertest
{
// The ids are written as the registry shows them. Also used before any
// test runs, so a malformed one stops the program.
inline GUID ParseGuid(const wchar_t* pszText)
{
    GUID guid = {};
    if (FAILED(::IIDFromString(pszText, &guid)))
        std::abort();
    return guid;
}

inline const GUID kClsidQuillmarshOLE = ParseGuid(L"{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}");
inline const GUID kIidQuillmarshOLE = ParseGuid(L"{0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41}");
inline const GUID kLibidQuillmarshLib = ParseGuid(L"{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}");
inline const GUID kAppId = ParseGuid(L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}");

// build/server/Quillmarsh.dll. QM_BUILD_DIR is the build tree's Unix path;
// Wine sees the Unix root as drive Z:.
inline std::wstring ServerDllPath()
{
    const char* pszBuildDir = std::getenv("QM_BUILD_DIR");
    std::wstring sDir;
    if (pszBuildDir != nullptr)
    {
        for (const char* p = pszBuildDir; *p != '\0'; ++p)
            sDir += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
        if (!sDir.empty() && sDir[0] == L'\\')
            sDir = L"Z:" + sDir;
    }
    else
    {
        // Run by hand: tests\server\<program>.exe lies two folders below.
        wchar_t szExe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, szExe, MAX_PATH);
        sDir = szExe;
        for (int i = 0; i < 3; ++i)
            sDir.erase(sDir.find_last_of(L'\\'));
    }
    return sDir + L"\\server\\Quillmarsh.dll";
}

using DllGetClassObjectFunc = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFunc = HRESULT(STDAPICALLTYPE*)();

class CServerLibrary
{
public:
    void Load()
    {
        m_module.reset(::LoadLibraryW(ServerDllPath().c_str()));
        if (m_module)
        {
            m_pfnGetClassObject = Export<DllGetClassObjectFunc>("DllGetClassObject");
            m_pfnCanUnloadNow = Export<DllCanUnloadNowFunc>("DllCanUnloadNow");
        }
    }

    bool IsReady() const { return m_module && m_pfnGetClassObject != nullptr && m_pfnCanUnloadNow != nullptr; }
    HMODULE Module() const { return m_module.get(); }

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const
    {
        return m_pfnGetClassObject(rclsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return m_pfnCanUnloadNow(); }

    void Unload()
    {
        m_pfnGetClassObject = nullptr;
        m_pfnCanUnloadNow = nullptr;
        m_module.reset();
    }

private:
    // Through a plain function type, which converts to any other.
    template <class TFunc>
    TFunc Export(const char* pszName) const
    {
        using PlainFunc = void (*)();
        return reinterpret_cast<TFunc>(reinterpret_cast<PlainFunc>(::GetProcAddress(m_module.get(), pszName)));
    }

    CUniqueModule m_module;
    DllGetClassObjectFunc m_pfnGetClassObject = nullptr;
    DllCanUnloadNowFunc m_pfnCanUnloadNow = nullptr;
};

// Every case starts on a freshly loaded library and must leave nothing
// behind: the library may unload, and does.
class ServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::GetModuleHandleW(ServerDllPath().c_str()), nullptr) << "library already loaded";
        m_library.Load();
        ASSERT_TRUE(m_library.IsReady()) << "cannot load " << testing::PrintToString(ServerDllPath());
    }

    void TearDown() override
    {
        if (!m_library.IsReady())
            return;
        EXPECT_EQ(m_library.CanUnloadNow(), S_OK) << "a lock is still held";
        m_library.Unload();
        EXPECT_EQ(::GetModuleHandleW(ServerDllPath().c_str()), nullptr);
    }

    CUniqueInterface<IClassFactory> GetFactory() const
    {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(m_library.GetClassObject(kClsidQuillmarshOLE, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        return CUniqueInterface<IClassFactory>(pFactory);
    }

    CServerLibrary m_library;
};

// A server test on a thread that is in a single-threaded apartment.
class ApartmentServerTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        m_apartment.emplace();
        ASSERT_EQ(m_apartment->Result(), S_OK);
    }

    void TearDown() override
    {
        m_apartment.reset();
        ServerTest::TearDown();
    }

private:
    std::optional<CApartmentScope> m_apartment;
};

// Reference count of a test object, readable by the test.
class CCountedObject
{
public:
    LONG RefCount() const { return m_nRef.load(); }

protected:
    ULONG AddRefImpl() { return static_cast<ULONG>(++m_nRef); }
    ULONG ReleaseImpl() { return static_cast<ULONG>(--m_nRef); }

    std::atomic<LONG> m_nRef{1};
};

// An outer object of the kind the URL-moniker layer makes: it keeps the
// inner object's IUnknown and passes every query it does not answer itself
// to it. It lives on the test's stack, so its count starts at 1 and never
// frees it.
class CTestOuter final : public IUnknown, public CCountedObject
{
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        ++m_nDelegated;
        return m_pInner != nullptr ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return AddRefImpl(); }
    STDMETHOD_(ULONG, Release)() override { return ReleaseImpl(); }

    IUnknown* m_pInner = nullptr;
    int m_nDelegated = 0;
};

// A plain automation object that answers the library's interface, which adds
// nothing to IDispatch. GetTypeInfoCount answers a value of the test's and
// notes the thread it ran on.
class CTestAutomationObject final : public IDispatch, public CCountedObject
{
public:
    explicit CTestAutomationObject(const IID& iid) : m_iid(iid) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDispatch) || ::IsEqualIID(riid, m_iid))
        {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return AddRefImpl(); }
    STDMETHOD_(ULONG, Release)() override { return ReleaseImpl(); }

    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        m_dwCalledOnThread = ::GetCurrentThreadId();
        *pctinfo = kTypeInfoCount;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    static constexpr UINT kTypeInfoCount = 7;
    std::atomic<DWORD> m_dwCalledOnThread{0};

private:
    IID m_iid;
};
} // namespace servertest
