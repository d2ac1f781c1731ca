// Admission against a real InstalledProducts.ini in the shared folder under
// Common Files, found through the registry and the Common Files variable: the
// function itself, and its refusal as Start reports it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "common/WinResources.h"
#include "protocol/ProductAdmission.h"
#include "protocol/RequestDecision.h"
#include "tests/protocol/HandlerHarness.h"
#include "tests/support/Bitness.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"

using namespace handler_harness;

namespace
{
TEST(Admission, ListedNamesAreMatchedExactly)
{
    struct
    {
        std::string ini;
        const wchar_t* requestPath;
        bool admitted;
    } const cases[] = {
        {"[InstalledProducts]\r\ndependencies=A,B\r\n", L"A/x.js", true},
        {"[InstalledProducts]\r\ndependencies=A,B\r\n", L"B/x.js", true},
        {"[InstalledProducts]\r\ndependencies=A,B\r\n", L"a/x.js", false},
        {"[InstalledProducts]\r\ndependencies=App,B\r\n", L"APP/x.js", false},
        {"[InstalledProducts]\r\ndependencies=A, B\r\n", L"B/x.js", false},
        {"[InstalledProducts]\r\ndependencies=A, B\r\n", L" B/x.js", true},
        {"[InstalledProducts]\r\ndependencies=A,,B,\r\n", L"B/x.js", true},
        {"[InstalledProducts]\r\ndependencies=,A\r\n", L"A/x.js", true},
        {"[InstalledProducts]\r\ndependencies=A,B\r\n", L"AB/x.js", false},
        {"[InstalledProducts]\r\ndependencies=A,B\r\n", L"/A/x.js", false},
        {"[InstalledProducts]\r\ndependencies=\r\n", L"A/x.js", false},
        // Section and key names match in any letter case.
        {"[installedproducts]\r\nDEPENDENCIES=A\r\n", L"A/x.js", true},
        {"[Other]\r\ndependencies=A\r\n", L"A/x.js", false},
        {"[InstalledProducts]\r\nproducts=A\r\n", L"A/x.js", false},
        // A request path without "/" names the product folder itself.
        {"[InstalledProducts]\r\ndependencies=A\r\n", L"A", true},
        {"[InstalledProducts]\r\ndependencies=A\r\n", L"", false},
        // A query is no part of the product segment.
        {"[InstalledProducts]\r\ndependencies=A\r\n", L"A?x/y.js", true},
        {"[InstalledProducts]\r\ndependencies=A?x\r\n", L"A?x/y.js", false},
        // Dots and blanks alone name Program Files itself, listed or not.
        {"[InstalledProducts]\r\ndependencies=.\r\n", L"./Other/x.js", false},
        {"[InstalledProducts]\r\ndependencies=.\r\n", L".", false},
        {"[InstalledProducts]\r\ndependencies=A,. \r\n", L". /Other/x.js", false},
        {"[InstalledProducts]\r\ndependencies=A, \r\n", L" /Other/x.js", false},
        {"[InstalledProducts]\r\ndependencies=.A\r\n", L".A/x.js", true},
        // The list is read whole: no cut piece passes for a shorter name, and
        // names after the 2,047th character count.
        {"[InstalledProducts]\r\ndependencies=" + std::string(2038, 'A') + ",QmSamplePro\r\n", L"QmSample/x.js",
         false},
        {"[InstalledProducts]\r\ndependencies=" + std::string(2038, 'A') + ",QmSamplePro\r\n",
         L"QmSamplePro/x.js", true},
        {"[InstalledProducts]\r\ndependencies=" + std::string(3000, 'A') + ",B\r\n", L"B/x.js", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ini.substr(0, 80) + " / " + testpaths::Narrow(c.requestPath));
        CInstalledProducts products;
        products.WriteIni(c.ini);
        EXPECT_EQ(IsInstalledProduct(c.requestPath), c.admitted);
    }
}

TEST(Admission, MissingIniAdmitsNothing)
{
    CInstalledProducts products;
    EXPECT_FALSE(IsInstalledProduct(L"A/x.js"));
}

TEST(Admission, ListIsReadAnewForEveryRequest)
{
    CInstalledProducts products;
    products.List("Other");
    EXPECT_FALSE(IsInstalledProduct(L"A/x.js"));
    products.List("Other,A");
    EXPECT_TRUE(IsInstalledProduct(L"A/x.js"));
    products.List("Other");
    EXPECT_FALSE(IsInstalledProduct(L"A/x.js"));
}

// The product as a list at sPath names it: what a reader of that path would
// admit, asked of the platform directly.
bool ListedAt(const std::wstring& sPath)
{
    wchar_t szValue[16] = {};
    ::GetPrivateProfileStringW(L"InstalledProducts", L"dependencies", L"", szValue, 16, sPath.c_str());
    return ::PathFileExistsW(sPath.c_str()) && std::wstring(szValue) == L"A";
}

// A file of a folder the test does not own, removed after it.
class CScopedFile
{
public:
    CScopedFile(std::wstring sPath, const std::string& sBytes) : m_sPath(std::move(sPath))
    {
        testpaths::WriteFileBytes(m_sPath, sBytes);
    }
    ~CScopedFile() { ::DeleteFileW(m_sPath.c_str()); }
    CScopedFile(const CScopedFile&) = delete;
    CScopedFile& operator=(const CScopedFile&) = delete;

private:
    std::wstring m_sPath;
};

// Without a usable Common Files folder the list's path would be the bare
// name "InstalledProducts.ini" or a relative one. The profile functions look
// for a bare name in the Windows folder, not the current one (Wine does as
// Windows does), while the existence check looks in the current folder; a
// relative path is found under the current folder by both. A list naming the
// product lies in each of those places, so only the refusal to read keeps it
// out.
TEST(Admission, NoCommonFilesFolderAdmitsNothingWhereverABareOrRelativeNameLeads)
{
    const std::string ini = "[InstalledProducts]\r\ndependencies=A\r\n";
    wchar_t szWindows[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetWindowsDirectoryW(szWindows, MAX_PATH));
    const CScopedFile windowsList(std::wstring(szWindows) + L"\\InstalledProducts.ini", ini);
    testpaths::CScopedFolder current(testpaths::CommonFilesFolder() + L"\\" + testpaths::UniqueName(L"QmCurrent"));
    testpaths::WriteFileBytes(current.Path() + L"\\InstalledProducts.ini", ini);
    testpaths::WriteFileBytes(current.Path() + L"\\relative\\Tavrin Suite\\InstalledProducts.ini", ini);
    testpaths::WriteFileBytes(current.Path() + L"\\Tavrin Suite\\InstalledProducts.ini", ini);
    wchar_t szOld[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, szOld);
    ASSERT_TRUE(::SetCurrentDirectoryW(current.Path().c_str()));
    struct
    {
        const wchar_t* value;
        bool set;
        const wchar_t* listPath;
    } const cases[] = {
        {L"", false, L"InstalledProducts.ini"},
        {L"relative", true, L"relative\\Tavrin Suite\\InstalledProducts.ini"},
        {L".", true, L".\\Tavrin Suite\\InstalledProducts.ini"},
        {L"C:relative", true, L"C:relative\\Tavrin Suite\\InstalledProducts.ini"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testpaths::Narrow(c.value));
        // Else the case would pass whether or not the list is read.
        EXPECT_TRUE(ListedAt(c.listPath)) << testpaths::Narrow(c.listPath);
        testpaths::CScopedEnvironment unset(testpaths::kCommonFilesVariable, c.value, c.set);
        EXPECT_FALSE(IsInstalledProduct(L"A/x.js"));
    }
    ::SetCurrentDirectoryW(szOld);
}

// A refused product, driven through Start: two progress reports, the
// failure, no data. Its page is held open with no sharing, so that a
// decision that opened it first would say the file is not found, not that
// the product is unlisted.
TEST(Admission, UnlistedProductIsRefusedBeforeAnyFileIsRead)
{
    const std::wstring product = testpaths::UniqueName(L"QmUnlisted");
    testpaths::CScopedFolder folder(testpaths::ProgramFilesFolder() + L"\\" + product);
    const std::wstring sPage = folder.Path() + L"\\page.html";
    testpaths::WriteFileBytes(sPage, "<p/>");
    CInstalledProducts products;
    products.List("Someone,Else");
    const std::wstring url = L"quillmarsh://" + product + L"/page.html";
    const auto decide = [&url] {
        std::wstring sContentPath;
        return DecideRequest(ParseRequestUrl(url.c_str()), sContentPath, EContentRead::kSizeOnly).reason;
    };

    {
        const CUniqueFileHandle heldAway(
            ::CreateFileW(sPage.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(heldAway);
        EXPECT_EQ(ERequestReason::kNotListed, decide());
        CRecordingSink sink;
        CHandler handler;
        EXPECT_EQ(handler->Start(url.c_str(), &sink, nullptr, 0, 0), INET_E_RESOURCE_NOT_FOUND);
        const std::vector<SSinkCall> expected = {Progress(BINDSTATUS_FINDINGRESOURCE, url),
                                                 Progress(BINDSTATUS_CONNECTING, url),
                                                 Result(INET_E_RESOURCE_NOT_FOUND)};
        EXPECT_EQ(sink.calls, expected);

        // Else the case would prove nothing: listed, the held file is what fails.
        products.List(testpaths::Narrow(L"Someone," + product));
        EXPECT_EQ(ERequestReason::kNotFound, decide());
    }
    CRecordingSink admitted;
    CHandler handler;
    EXPECT_EQ(handler->Start(url.c_str(), &admitted, nullptr, 0, 0), S_OK);
    EXPECT_EQ(ReadAll(handler.Object(), 100), "<p/>");
}
} // namespace

namespace
{
// The reason a request for page.html of the product segment gets, with the
// folder's own name as admission found it.
std::pair<ERequestReason, std::wstring> DecideFor(const std::wstring& sSegment, const std::wstring& sPage)
{
    std::wstring sContentPath;
    const std::wstring sUrl = L"quillmarsh://" + sSegment + L"/" + sPage;
    const CRequestVerdict verdict = DecideRequest(ParseRequestUrl(sUrl.c_str()), sContentPath, EContentRead::kSizeOnly);
    std::wstring sOwnName;
    if (verdict.admission && verdict.admission->folderOwnName)
        sOwnName = *verdict.admission->folderOwnName;
    return {verdict.reason, sOwnName};
}

// The last element of the folder's short path, as the file system gives it.
std::wstring Lower(std::wstring sText)
{
    for (wchar_t& ch : sText)
        ch = static_cast<wchar_t>(::towlower(ch));
    return sText;
}
} // namespace

// The list holds names, the file system opens folders by other names too:
// a listed short name must not serve the folder it stands for, listed or not.
TEST(Admission, AListedNameIsServedOnlyAsItsFolderOwnName)
{
    const std::wstring sProduct = testpaths::UniqueName(L"QmOwn Name Folder");
    testpaths::CScopedFolder folder(testpaths::ProgramFilesFolder() + L"\\" + sProduct);
    testpaths::WriteFileBytes(folder.Path() + L"\\page.html", "<p/>");
    const std::wstring sShort = testpaths::ShortName(folder.Path());
    if (sShort.empty() || sShort == sProduct)
        GTEST_SKIP() << "the volume gives " << testpaths::Narrow(folder.Path()) << " no short name";
    struct
    {
        std::wstring segment;
        ERequestReason reason;
        // What admission found the folder's own name to be; empty for a name
        // that cannot be a short name, which is not looked up.
        std::wstring ownName;
    } const cases[] = {
        {sProduct, ERequestReason::kServed, L""},
        // Letter case may differ: the file system's names do not count it.
        {Lower(sProduct), ERequestReason::kServed, L""},
        {sShort, ERequestReason::kNotOwnName, sProduct},
        {Lower(sShort), ERequestReason::kNotOwnName, sProduct},
        // Windows drops a trailing dot or blank and opens the same folder.
        {sProduct + L".", ERequestReason::kNotOwnName, L""},
        {sProduct + L" ", ERequestReason::kNotOwnName, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testpaths::Narrow(c.segment));
        CInstalledProducts products;
        products.List(testpaths::Narrow(c.segment + L",Other")); // a blank at the value's end would be trimmed
        const auto [reason, sOwnName] = DecideFor(c.segment, L"page.html");
        EXPECT_EQ(c.reason, reason);
        EXPECT_EQ(c.ownName, sOwnName);
    }
}

// With the real Common Files folder listed, by its name or its short name,
// the list and every shared component's files would be served.
TEST(Admission, AProductFolderThatHoldsTheListIsNeverServed)
{
    const std::wstring sCommonFiles = testpaths::CommonFilesFolder();
    const std::wstring sProgramFiles = testpaths::ProgramFilesFolder();
    ASSERT_EQ(sProgramFiles + L"\\", sCommonFiles.substr(0, sProgramFiles.size() + 1))
        << "Common Files lies directly under Program Files here";
    const std::wstring sCommonFilesName = sCommonFiles.substr(sProgramFiles.size() + 1);
    CInstalledProducts products;
    // The list as a request names it, under the listed folder.
    std::wstring sListUnder = products.IniPath().substr(sCommonFiles.size() + 1);
    std::replace(sListUnder.begin(), sListUnder.end(), L'\\', L'/');
    const std::wstring sShort = testpaths::ShortName(sCommonFiles);
    for (const std::wstring& sListed : {sCommonFilesName, sShort})
    {
        if (sListed.empty() || (sListed == sShort && sShort == sCommonFilesName))
            continue;
        SCOPED_TRACE(testpaths::Narrow(sListed));
        products.List(testpaths::Narrow(L"Other," + sListed));
        const ERequestReason expected =
            sListed == sCommonFilesName ? ERequestReason::kHoldsSharedFolder : ERequestReason::kNotOwnName;
        EXPECT_EQ(expected, DecideFor(sListed, sListUnder).first);
        EXPECT_EQ(expected, DecideFor(sListed, L"x.js").first);
    }
    // Else the case would prove nothing: the list is there to be served.
    EXPECT_TRUE(testpaths::FileExists(sProgramFiles + L"\\" + sCommonFilesName + L"\\" + sListUnder));
}
