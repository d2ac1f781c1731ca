// Clients inside the test process, on the DLL that regsvr32 registered:
// the registration itself, the security questions the platform asks the
// handler, and the DLL's unload answer after many requests.
#include <gtest/gtest.h>

#include <windows.h>
#include <msxml2.h>
#include <urlmon.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/ApartmentScope.h"
#include "common/WinResources.h"
#include "protocol/QuillmarshOLE.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/SampleCases.h"
#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/Fetch.h"
#include "tools/qmfetch/Report.h"

namespace e2e
{
namespace
{
// True with the value when the key and its string value exist.
bool ReadString(HKEY hRoot, const std::wstring& sKey, const wchar_t* pszName, std::wstring& sValue)
{
    wchar_t szValue[1024] = {};
    DWORD cbValue = sizeof(szValue) - sizeof(wchar_t);
    if (::RegGetValueW(hRoot, sKey.c_str(), pszName, RRF_RT_REG_SZ, nullptr, szValue, &cbValue) != ERROR_SUCCESS)
        return false;
    sValue = szValue;
    return true;
}

bool SameText(const std::wstring& sLeft, const std::wstring& sRight)
{
    return ::CompareStringOrdinal(sLeft.c_str(), -1, sRight.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class InProcess : public testing::Test
{
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(m_apartment.Result()); }

    // A client inside this process that hangs ends the test here.
    CHardTimeout m_timeout{"an in-process client", 100000};
    CApartmentScope m_apartment;
};

TEST_F(InProcess, RegsvrMadeTheBuiltDllTheMachineWideHandler)
{
    std::wstring sClsid;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler\\quillmarsh", L"CLSID", sClsid));
    EXPECT_TRUE(SameText(kClsidQuillmarshOLE, sClsid)) << testpaths::Narrow(sClsid);
    std::wstring sServer;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsidQuillmarshOLE + L"\\InprocServer32",
                           nullptr, sServer));
    EXPECT_TRUE(SameText(ServerDll(), sServer)) << testpaths::Narrow(sServer);
    std::wstring sUnused;
    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\PROTOCOLS\\Handler\\quillmarsh", L"CLSID", sUnused));
}

// Every quillmarsh: URL, served or refused or of no product, has the one
// placeholder as its security URL.
const wchar_t* const kAnyQuillmarshUrls[] = {
    L"quillmarsh://QmSample/index.html",
    L"quillmarsh://QmSample/img/icon.png",
    L"quillmarsh://QmUnlisted/index.html",
    L"quillmarsh://QmSample/two..dots.js",
    L"quillmarsh://NoSuchProduct/a/b/c.js",
};

std::wstring SecurityUrl(const wchar_t* pszUrl, PSUACTION action)
{
    CUniqueTaskString securityUrl;
    const HRESULT hr = ::CoInternetGetSecurityUrl(pszUrl, securityUrl.put(), action, 0);
    EXPECT_EQ(S_OK, hr) << testpaths::Narrow(pszUrl);
    return FAILED(hr) || !securityUrl ? std::wstring() : std::wstring(securityUrl.get());
}

// A suite of their own, run in a process of its own: after a security
// question Wine's urlmon keeps a handler alive (see the unload test below).
using InProcessSecurity = InProcess;

TEST_F(InProcessSecurity, SecurityUrlOfAnyQuillmarshUrlIsThePlaceholder)
{
    // The platform's own answer for the placeholder: it cuts an HTTP URL to
    // scheme and host unless asked for the security URL only.
    const std::wstring sPlaceholderDefault = SecurityUrl(CQuillmarshOLE::kSecurityPlaceholder, PSU_DEFAULT);
    ASSERT_NE(std::wstring::npos, sPlaceholderDefault.find(L"qm.test")) << testpaths::Narrow(sPlaceholderDefault);
    for (const wchar_t* pszUrl : kAnyQuillmarshUrls)
    {
        EXPECT_EQ(std::wstring(CQuillmarshOLE::kSecurityPlaceholder), SecurityUrl(pszUrl, PSU_SECURITY_URL_ONLY))
            << testpaths::Narrow(pszUrl);
        EXPECT_EQ(sPlaceholderDefault, SecurityUrl(pszUrl, PSU_DEFAULT)) << testpaths::Narrow(pszUrl);
    }
}

TEST_F(InProcessSecurity, ZoneAndSecurityIdOfAnyQuillmarshUrlAreThoseOfThePlaceholder)
{
    CUniqueInterface<IInternetSecurityManager> manager;
    ASSERT_EQ(S_OK, ::CoInternetCreateSecurityManager(nullptr, manager.put(), 0));
    DWORD dwPlaceholderZone = URLZONE_INVALID;
    ASSERT_EQ(S_OK, manager.get()->MapUrlToZone(CQuillmarshOLE::kSecurityPlaceholder, &dwPlaceholderZone, 0));
    // A dotted host name of no intranet: the Internet zone.
    EXPECT_EQ(static_cast<DWORD>(URLZONE_INTERNET), dwPlaceholderZone);

    BYTE placeholderId[512] = {};
    DWORD cbPlaceholderId = sizeof(placeholderId);
    ASSERT_EQ(S_OK, manager.get()->GetSecurityId(CQuillmarshOLE::kSecurityPlaceholder, placeholderId,
                                                 &cbPlaceholderId, 0));
    for (const wchar_t* pszUrl : kAnyQuillmarshUrls)
    {
        DWORD dwZone = URLZONE_INVALID;
        ASSERT_EQ(S_OK, manager.get()->MapUrlToZone(pszUrl, &dwZone, 0)) << testpaths::Narrow(pszUrl);
        EXPECT_EQ(dwPlaceholderZone, dwZone) << testpaths::Narrow(pszUrl);

        BYTE id[512] = {};
        DWORD cbId = sizeof(id);
        ASSERT_EQ(S_OK, manager.get()->GetSecurityId(pszUrl, id, &cbId, 0)) << testpaths::Narrow(pszUrl);
        EXPECT_EQ(std::vector<BYTE>(placeholderId, placeholderId + cbPlaceholderId), std::vector<BYTE>(id, id + cbId))
            << testpaths::Narrow(pszUrl);
    }
}

// One synchronous GET through msxml's XMLHTTP inside this process: the
// result of send and the body's size (read from its response stream).
HRESULT XmlHttpGet(const std::wstring& sUrl, unsigned long long& ullBytes)
{
    ullBytes = 0;
    // Made as a script makes it, by ProgID; the interface id is stated
    // here since mingw-w64 ships no msxml import library.
    CLSID clsid = {};
    HRESULT hr = ::CLSIDFromProgID(L"Msxml2.XMLHTTP", &clsid);
    if (FAILED(hr))
        return hr;
    IID iidRequest = {};
    hr = ::IIDFromString(L"{ED8C108D-4349-11D2-91A4-00C04F7969E8}", &iidRequest);
    if (FAILED(hr))
        return hr;
    CUniqueInterface<IXMLHTTPRequest> request;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iidRequest, reinterpret_cast<void**>(request.put()));
    if (FAILED(hr))
        return hr;
    CUniqueBstr method(::SysAllocString(L"GET"));
    CUniqueBstr url(::SysAllocString(sUrl.c_str()));
    VARIANT async = {};
    async.vt = VT_BOOL;
    async.boolVal = VARIANT_FALSE;
    VARIANT none = {};
    hr = request.get()->open(method.get(), url.get(), async, none, none);
    if (FAILED(hr))
        return hr;
    hr = request.get()->send(none);
    if (FAILED(hr))
        return hr;
    VARIANT body = {};
    hr = request.get()->get_responseStream(&body);
    if (FAILED(hr))
        return hr;
    if (body.vt != VT_UNKNOWN || body.punkVal == nullptr)
        return E_UNEXPECTED;
    CUniqueInterface<IUnknown> bodyObject(body.punkVal);
    CUniqueInterface<IStream> stream;
    hr = bodyObject.get()->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.put()));
    if (FAILED(hr))
        return hr;
    std::vector<char> chunk(65536);
    for (;;)
    {
        ULONG cbRead = 0;
        hr = stream.get()->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &cbRead);
        ullBytes += cbRead;
        if (FAILED(hr))
            return hr;
        if (hr != S_OK || cbRead == 0)
            return S_OK;
    }
}

// The handler leaves the comparison to the platform, which tells a
// different URL from an equal one.
TEST_F(InProcess, CompareUrlTellsDifferentUrlsFromEqualOnes)
{
    EXPECT_EQ(S_OK, ::CoInternetCompareUrl(L"quillmarsh://QmSample/index.html", L"quillmarsh://QmSample/index.html", 0));
    EXPECT_EQ(S_FALSE, ::CoInternetCompareUrl(L"quillmarsh://QmSample/index.html", L"quillmarsh://QmSample/app.js", 0));
    EXPECT_EQ(S_FALSE, ::CoInternetCompareUrl(L"quillmarsh://QmSample/index.html", L"http://evil.example/", 0));
}

// A query names no other file: the file is served with its own type.
TEST_F(InProcess, QueryIsNoPartOfTheFile)
{
    qmfetch::CReport silent(nullptr);
    qmfetch::CBodyOutput discard;
    const qmfetch::CFetchOutcome outcome = qmfetch::Fetch(SampleUrl(L"app.js?v=3"), 20000, silent, discard);
    EXPECT_EQ(S_OK, outcome.hrResult);
    EXPECT_EQ(SampleBytes(L"app.js").size(), outcome.ullBytes);
    EXPECT_EQ(L"text/javascript", outcome.sContentType);
    unsigned long long ullBytes = 0;
    EXPECT_EQ(S_OK, XmlHttpGet(SampleUrl(L"logo.png?size=2"), ullBytes));
    EXPECT_EQ(SampleBytes(L"logo.png").size(), ullBytes);
}

// Any page can ask for a path far longer than any file's: it is refused at
// once, not after seconds in the file system on the caller's thread. The
// limit is far above the refusal's cost and far below the old block.
TEST_F(InProcess, OverlongPathIsRefusedPromptly)
{
    // A path too long to open, and a URL longer than any path.
    for (const int nRepeats : {10000, 80000})
    {
        std::wstring sPath;
        for (int i = 0; i < nRepeats; ++i)
            sPath += L"./ ";
        sPath += L"index.html";
        qmfetch::CReport silent(nullptr);
        qmfetch::CBodyOutput discard;
        const qmfetch::CFetchOutcome outcome = qmfetch::Fetch(SampleUrl(sPath), 10000, silent, discard);
        EXPECT_FALSE(outcome.bTimedOut) << nRepeats;
        EXPECT_EQ(INET_E_INVALID_URL, outcome.hrResult) << nRepeats;
        EXPECT_EQ(0u, outcome.ullBytes) << nRepeats;
        unsigned long long ullBytes = 0;
        EXPECT_EQ(INET_E_INVALID_URL, XmlHttpGet(SampleUrl(sPath), ullBytes)) << nRepeats;
    }
}

// A writer that rewrites the list in place while it holds the list's mutex,
// each write cut in two, in a process of its own: while it runs, every
// request sees one whole version of the list. A name that only a cut list
// holds is never served, and a name that every version lists is never
// refused.
TEST_F(InProcess, AListCaughtMidWriteAdmitsOnlyWhatAWholeVersionLists)
{
    CScratchFolder commonFiles;
    const std::wstring sList = commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini");
    const std::wstring sStem = testpaths::UniqueName(L"QmTorn");
    const std::wstring sFirst = sStem + L"Alpha";
    const std::wstring sSecond = sStem + L"Beta";
    // The names a cut write leaves: the last letter is written a
    // millisecond after the rest.
    const std::wstring sFirstCut = sFirst.substr(0, sFirst.size() - 1);
    const std::wstring sSecondCut = sSecond.substr(0, sSecond.size() - 1);
    std::vector<std::unique_ptr<testpaths::CScopedFolder>> folders;
    for (const std::wstring& sProduct : {sFirst, sSecond, sFirstCut, sSecondCut})
    {
        folders.push_back(std::make_unique<testpaths::CScopedFolder>(ProductFolder(sProduct)));
        testpaths::WriteFileBytes(folders.back()->Path() + L"\\index.html", "<p/>");
    }
    testpaths::WriteFileBytes(sList, "[InstalledProducts]\r\ndependencies=Tavrin Notes,QmSample\r\n");
    const testpaths::CScopedEnvironment common(L"COMMONPROGRAMFILES", commonFiles.Path());
    const testpaths::CScopedEnvironment commonX86(L"CommonProgramFiles(x86)", commonFiles.Path());

    const std::wstring sStopEvent = sStem + L"_stop";
    const CUniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, sStopEvent.c_str()));
    ASSERT_TRUE(stop);
    CChildResult writer;
    std::thread writing([&] {
        writer = RunChild(ListWriterExe(), {sList, sStopEvent, L"Tavrin Notes,QmSample", sFirst, sSecond}, 90000);
    });
    // Requests while the writer writes: a count, not a time, as a loaded
    // machine makes each one slower.
    const std::wstring products[] = {kProduct, sFirst, sSecond, sFirstCut, sSecondCut};
    std::map<std::wstring, int> served;
    std::map<std::wstring, int> refused;
    qmfetch::CReport silent(nullptr);
    for (int i = 0; i < 500; ++i)
    {
        const std::wstring& sProduct = products[static_cast<std::size_t>(i) % std::size(products)];
        qmfetch::CBodyOutput discard;
        const qmfetch::CFetchOutcome outcome =
            qmfetch::Fetch(L"quillmarsh://" + sProduct + L"/index.html", 10000, silent, discard);
        ++(outcome.hrResult == S_OK ? served : refused)[sProduct];
    }
    ::SetEvent(stop.get());
    writing.join();

    ASSERT_EQ(0u, writer.dwExitCode) << Describe(writer);
    ASSERT_NE(std::string::npos, writer.sOut.find("WRITES ")) << Describe(writer);
    // The writer wrote while the requests ran, and a whole version was seen.
    EXPECT_GT(std::stoi(writer.sOut.substr(writer.sOut.find("WRITES ") + 7)), 20) << Describe(writer);
    EXPECT_GT(served[sFirst] + served[sSecond], 0);
    EXPECT_EQ(0, served[sFirstCut]) << "served a name no version lists";
    EXPECT_EQ(0, served[sSecondCut]) << "served a name no version lists";
    EXPECT_EQ(0, refused[kProduct]) << "refused a name every version lists; served " << served[kProduct];
}

using DllCanUnloadNowFunc = HRESULT(STDAPICALLTYPE*)();

// Security questions are left out, here and in this suite's other tests:
// Wine 8's urlmon never releases the protocol information object it asks for
// a security URL (the first loop of its parse_security_url), so after
// CoInternetGetSecurityUrl or MapUrlToZone a handler stays alive there
// whatever the handler does.
TEST_F(InProcess, NoHandlerIsLeftBehindAfterManyRequests)
{
    constexpr int kRounds = 20;
    // Silent: the report goes nowhere and the bodies are only counted.
    qmfetch::CReport silent(nullptr);
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        for (const CServedFile& file : kServedFiles)
        {
            const unsigned long long ullSize = SampleBytes(DiskPathOf(file)).size();
            qmfetch::CBodyOutput discard;
            const qmfetch::CFetchOutcome outcome = qmfetch::Fetch(SampleUrl(file.pszPath), 20000, silent, discard);
            ASSERT_EQ(S_OK, outcome.hrResult) << file.pszName << " in round " << nRound;
            ASSERT_EQ(ullSize, outcome.ullBytes) << file.pszName;

            unsigned long long ullBytes = 0;
            ASSERT_EQ(S_OK, XmlHttpGet(SampleUrl(file.pszPath), ullBytes)) << file.pszName;
            ASSERT_EQ(ullSize, ullBytes) << file.pszName;
        }
        for (const CRefusal& refusal : kRefusals)
        {
            // Those need an environment of their own, which only a child gets.
            if (refusal.pszCommonFiles != nullptr)
                continue;
            qmfetch::CBodyOutput discard;
            const qmfetch::CFetchOutcome outcome = qmfetch::Fetch(refusal.pszUrl, 20000, silent, discard);
            ASSERT_EQ(refusal.hrExpected, outcome.hrResult) << refusal.pszName << " in round " << nRound;
            unsigned long long ullBytes = 0;
            ASSERT_EQ(refusal.hrExpected, XmlHttpGet(refusal.pszUrl, ullBytes)) << refusal.pszName;
        }
    }

    // The requests ran through the DLL that regsvr32 registered.
    const HMODULE hServer = ::GetModuleHandleW(L"Quillmarsh.dll");
    ASSERT_NE(nullptr, hServer) << "no request loaded Quillmarsh.dll into this process";
    wchar_t szLoaded[MAX_PATH] = {};
    ::GetModuleFileNameW(hServer, szLoaded, MAX_PATH);
    EXPECT_TRUE(SameText(ServerDll(), szLoaded)) << testpaths::Narrow(szLoaded);
    const auto pfnCanUnloadNow = reinterpret_cast<DllCanUnloadNowFunc>(
        reinterpret_cast<void*>(::GetProcAddress(hServer, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnCanUnloadNow);

    EXPECT_EQ(S_OK, pfnCanUnloadNow()) << "a handler or a class-object reference is still alive";

    // The answer does change while a handler lives.
    CUniqueInterface<IInternetProtocol> handler;
    ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_QuillmarshOLE, nullptr, CLSCTX_INPROC_SERVER, IID_IInternetProtocol,
                                       reinterpret_cast<void**>(handler.put())));
    EXPECT_EQ(S_FALSE, pfnCanUnloadNow());
    handler.reset();
    EXPECT_EQ(S_OK, pfnCanUnloadNow());
}
} // namespace
} // namespace e2e
