// A per-user registration serves a fetch. Wine's urlmon reads no per-user
// classes, so the test finds the handler as the platform would on Windows,
// through HKEY_CURRENT_USER\Software\Classes alone, and hands the class object
// found there to urlmon for this process. It registers per user and reads the
// shared folder's name: it holds both locks (CMakeLists.txt).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <urlmon.h>

#include <optional>
#include <string>

#include "RegistrationProbe.h"
#include "common/ApartmentScope.h"
#include "common/WinResources.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"
#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/Fetch.h"
#include "tools/qmfetch/Report.h"

using namespace regprobe;

namespace
{
constexpr DWORD kFetchTimeoutMs = 20000;
const wchar_t kSchemeKey[] = L"PROTOCOLS\\Handler\\quillmarsh";

struct CServedFile
{
    const char* m_pszWhat;
    const wchar_t* m_pszUrlPath;
    const wchar_t* m_pszDiskPath;
    std::string m_sBytes;
    const wchar_t* m_pszContentType;
};

const CServedFile kServedFiles[] = {
    {"page", L"index.html", L"index.html", "<html><body>per user</body></html>\r\n", L"text/html"},
    {"binary in a folder", L"img/dot.png", L"img\\dot.png", std::string("\x89PNG\r\n\x1a\n\0\xff\0\x01", 12),
     L"image/png"},
};

struct CFetched
{
    HRESULT hrResult = E_PENDING;
    std::wstring sContentType;
    std::string sBytes;
};

using DllGetClassObjectFunc = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// A product of the test's own under Program Files, listed; the library
// unregistered before and after.
class PerUserFetchTest : public ::testing::Test
{
protected:
    PerUserFetchTest()
        : m_sProduct(testpaths::UniqueName(L"QmPerUser")),
          m_product(testpaths::ProgramFilesFolder() + L"\\" + m_sProduct),
          m_scratch(TempFolder() + L"\\" + testpaths::UniqueName(L"qmfetch"))
    {
        RemoveAllRegistrations();
        m_products.List(testpaths::Narrow(m_sProduct));
        for (const CServedFile& file : kServedFiles)
            testpaths::WriteFileBytes(m_product.Path() + L"\\" + file.m_pszDiskPath, file.m_sBytes);
    }
    ~PerUserFetchTest() override { RemoveAllRegistrations(); }

    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(m_apartment.Result()); }

    CFetched Fetch(const std::wstring& sUrlPath)
    {
        CFetched fetched;
        const std::wstring sBody = m_scratch.Path() + L"\\" + testpaths::UniqueName(L"body");
        qmfetch::CReport silent(nullptr);
        qmfetch::CBodyOutput output;
        fetched.hrResult = output.OpenFile(sBody);
        if (FAILED(fetched.hrResult))
            return fetched;
        const qmfetch::CFetchOutcome outcome =
            qmfetch::Fetch(L"quillmarsh://" + m_sProduct + L"/" + sUrlPath, kFetchTimeoutMs, silent, output);
        fetched.hrResult = outcome.bTimedOut ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : outcome.hrResult;
        fetched.sContentType = outcome.sContentType;
        if (fetched.hrResult == S_OK && SUCCEEDED(output.Commit()))
            fetched.sBytes = testpaths::ReadFileBytes(sBody);
        return fetched;
    }

    CApartmentScope m_apartment;
    std::wstring m_sProduct;
    testpaths::CScopedFolder m_product;
    testpaths::CScopedFolder m_scratch;
    CInstalledProducts m_products;
};

TEST_F(PerUserFetchTest, ClassFoundThroughTheUsersClassesServesAListedProduct)
{
    CServerLibrary server(BuiltDllPath());
    ASSERT_EQ(server.Install(TRUE, L"user"), S_OK);
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, kSchemeKey)));
    // Nothing machine-wide serves the scheme, and urlmon does not look where
    // the registration went.
    const CFetched unregistered = Fetch(kServedFiles[0].m_pszUrlPath);
    ASSERT_TRUE(FAILED(unregistered.hrResult)) << std::hex << unregistered.hrResult;

    const std::optional<std::wstring> sClsid =
        ReadString(HKEY_CURRENT_USER, ClassesPath(EClasses::User, kSchemeKey), L"CLSID");
    ASSERT_TRUE(sClsid);
    CLSID clsid = {};
    ASSERT_EQ(::CLSIDFromString(sClsid->c_str(), &clsid), S_OK) << testpaths::Narrow(*sClsid);
    const std::optional<std::wstring> sServer = ReadString(
        HKEY_CURRENT_USER, ClassesPath(EClasses::User, L"CLSID\\" + *sClsid + L"\\InprocServer32"), nullptr);
    ASSERT_TRUE(sServer) << testpaths::Narrow(*sClsid);

    const CUniqueModule hServer(::LoadLibraryW(sServer->c_str()));
    ASSERT_TRUE(hServer) << testpaths::Narrow(*sServer);
    const auto pfnGetClassObject = reinterpret_cast<DllGetClassObjectFunc>(
        reinterpret_cast<void*>(::GetProcAddress(hServer.get(), "DllGetClassObject")));
    ASSERT_NE(pfnGetClassObject, nullptr);
    CUniqueInterface<IClassFactory> factory;
    ASSERT_EQ(pfnGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.put())), S_OK);
    CUniqueInterface<IInternetSession> session;
    ASSERT_EQ(::CoInternetGetSession(0, session.put(), 0), S_OK);
    ASSERT_EQ(session.get()->RegisterNameSpace(factory.get(), clsid, L"quillmarsh", 0, nullptr, 0), S_OK);

    for (const CServedFile& file : kServedFiles)
    {
        const CFetched fetched = Fetch(file.m_pszUrlPath);
        EXPECT_EQ(fetched.hrResult, S_OK) << file.m_pszWhat;
        EXPECT_EQ(fetched.sBytes, file.m_sBytes) << file.m_pszWhat;
        EXPECT_EQ(fetched.sContentType, file.m_pszContentType) << file.m_pszWhat;
    }

    EXPECT_EQ(session.get()->UnregisterNameSpace(factory.get(), L"quillmarsh"), S_OK);
    factory.reset();
    EXPECT_EQ(server.Install(FALSE, L"user"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ClassesPath(EClasses::User, kSchemeKey)));
}
} // namespace
