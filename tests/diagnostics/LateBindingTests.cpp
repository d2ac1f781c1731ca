// Both switches off, log4cplusU.dll nowhere on the search path of this
// program. Libraries built from quillmarsh_diagnostics (sinks built in) and the DLL
// (sinks built out) load, log and unload without it, never try to load it,
// and write no log file.
#include <windows.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ApartmentScope.h"
#include "common/WinResources.h"
#include "diagnostics/Logger.h"
#include "tests/diagnostics/LateBinding.h"
#include "tests/server/ServerLibrary.h"
#include "tests/support/TestPaths.h"

namespace
{
using latebinding::Log4cplusLoaded;
using latebinding::StartUpImports;

// A sink that takes every report and keeps nothing.
class CQuietSink final : public IInternetProtocolSink
{
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!::IsEqualIID(riid, IID_IUnknown) && !::IsEqualIID(riid, IID_IInternetProtocolSink))
            return E_NOINTERFACE;
        *ppv = static_cast<IInternetProtocolSink*>(this);
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(Switch)(PROTOCOLDATA*) override { return S_OK; }
    STDMETHOD(ReportProgress)(ULONG, LPCWSTR) override { return S_OK; }
    STDMETHOD(ReportData)(DWORD, ULONG, ULONG) override { return S_OK; }
    STDMETHOD(ReportResult)(HRESULT, DWORD, LPCWSTR) override { return S_OK; }
};
} // namespace

TEST(LateBinding, Log4cplusIsAbsentFromThisProgramsSearchPath)
{
    HMODULE hModule = ::LoadLibraryW(L"log4cplusU.dll");
    EXPECT_EQ(hModule, nullptr) << "the checks below need log4cplusU.dll to be missing";
    if (hModule != nullptr)
        ::FreeLibrary(hModule);
}

TEST(LateBinding, LibraryBuiltFromTheCoreLogsAndUnloadsWithoutLog4cplus)
{
    testpaths::CScopedFolder temp(latebinding::PrivateTemp());
    testpaths::CScopedEnvironment environment(L"TEMP", temp.Path());

    CUniqueModule probe(::LoadLibraryW((latebinding::ProgramFolder() + L"\\LogProbe.dll").c_str()));
    ASSERT_TRUE(probe) << "LogProbe.dll: error " << ::GetLastError();
    EXPECT_FALSE(Log4cplusLoaded());
    const auto pfnProbe = reinterpret_cast<void (*)()>(::GetProcAddress(probe.get(), "QmLogProbe"));
    ASSERT_NE(pfnProbe, nullptr);
    pfnProbe();
    pfnProbe();
    EXPECT_FALSE(Log4cplusLoaded());
    for (const std::wstring& sImport : StartUpImports(probe.get()))
        EXPECT_NE(sImport, L"log4cplusu.dll");

    probe.reset(); // static destruction: the facility's shutdown
    EXPECT_FALSE(Log4cplusLoaded());
    EXPECT_TRUE(testpaths::FolderEntries(temp.Path()).empty());
}

TEST(LateBinding, QuillmarshDllServesARequestAndUnloadsWithoutLog4cplus)
{
    testpaths::CScopedFolder temp(latebinding::PrivateTemp());
    testpaths::CScopedEnvironment environment(L"TEMP", temp.Path());
    const CApartmentScope apartment;
    ASSERT_EQ(apartment.Result(), S_OK);

    servertest::CServerLibrary library;
    library.Load();
    ASSERT_TRUE(library.IsReady()) << testpaths::Narrow(servertest::ServerDllPath()) << ": error "
                                   << ::GetLastError();
    std::vector<std::wstring> imports = StartUpImports(library.Module());
    EXPECT_NE(std::find(imports.begin(), imports.end(), L"kernel32.dll"), imports.end());
    EXPECT_EQ(std::find(imports.begin(), imports.end(), L"log4cplusu.dll"), imports.end());
    {
        IClassFactory* pFactory = nullptr;
        ASSERT_EQ(library.GetClassObject(servertest::kClsidQuillmarshOLE, IID_IClassFactory,
                                         reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        IInternetProtocol* pProtocol = nullptr;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)),
                  S_OK);
        pFactory->Release();
        ASSERT_NE(pProtocol, nullptr);
        // Admission reads the registry and the INI file, which write
        // diagnostics, and refuses the product.
        CQuietSink sink;
        EXPECT_NE(pProtocol->Start(L"quillmarsh://NoSuchProduct/page.html", &sink, nullptr, 0, 0), S_OK);
        pProtocol->Terminate(0);
        pProtocol->Release();
    }
    EXPECT_FALSE(Log4cplusLoaded());
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
    library.Unload();
    EXPECT_EQ(::GetModuleHandleW(servertest::ServerDllPath().c_str()), nullptr);
    EXPECT_FALSE(Log4cplusLoaded());
    EXPECT_TRUE(testpaths::FolderEntries(temp.Path()).empty());
}

TEST(LateBinding, ThisProgramDoesNotImportLog4cplusAtStartUp)
{
    const std::vector<std::wstring> imports = StartUpImports(::GetModuleHandleW(nullptr));
    EXPECT_NE(std::find(imports.begin(), imports.end(), L"kernel32.dll"), imports.end());
    EXPECT_EQ(std::find(imports.begin(), imports.end(), L"log4cplusu.dll"), imports.end());
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", std::wstring(L"x"));
    EXPECT_FALSE(Log4cplusLoaded());
}
