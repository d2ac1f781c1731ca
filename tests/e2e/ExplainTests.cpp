// qmfetch --explain and --products, against what a real fetch through
// urlmon gets: for every URL of the sample, the same verdict and result
// code, and the reason the case stands for. Nothing here needs the DLL to
// be registered for --explain; the fetch beside it does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "tests/e2e/Clients.h"
#include "tests/e2e/JsonOutput.h"
#include "tests/e2e/SampleCases.h"
#include "tools/qmfetch/ListDiagnosis.h"
#include "tools/qmfetch/NearMisses.h"

namespace e2e
{
namespace
{
using nlohmann::json;

struct CExplainCase
{
    std::string sName;
    std::wstring sUrl;
    HRESULT hrExpected;
    std::string sReason;
    CEnvironmentChanges environment;
    // When served: the file inside the product folder and its type.
    const wchar_t* pszServedPath = nullptr;
    const wchar_t* pszContentType = nullptr;
};

void PrintTo(const CExplainCase& explainCase, std::ostream* pOut)
{
    *pOut << explainCase.sName;
}

std::vector<CExplainCase> SampleCases()
{
    std::vector<CExplainCase> cases;
    for (const CServedFile& file : kServedFiles)
        cases.push_back({file.pszName, SampleUrl(file.pszPath), S_OK, "served", {}, DiskPathOf(file), file.pszContentType});
    for (const CRefusal& refusal : kRefusals)
        cases.push_back({refusal.pszName, refusal.pszUrl, refusal.hrExpected, refusal.pszReason, EnvironmentOf(refusal)});
    return cases;
}


// The trimmed URL that the handler reported in its first progress report
// of a real fetch: the handler's own word on what Start was given.
std::string UrlTheHandlerSaw(const CChildResult& fetched)
{
    const std::string sMarker = "FINDINGRESOURCE (1): ";
    const std::size_t nStart = fetched.sErr.find(sMarker);
    if (nStart == std::string::npos)
        return std::string();
    const std::size_t nEnd = fetched.sErr.find_first_of("\r\n", nStart);
    return fetched.sErr.substr(nStart + sMarker.size(), nEnd - nStart - sMarker.size());
}

class ExplainAgrees : public testing::TestWithParam<CExplainCase>
{
};

TEST_P(ExplainAgrees, WithARealFetchOfTheSameUrl)
{
    const CExplainCase& explainCase = GetParam();
    const CChildResult explained =
        RunQmFetch({L"--explain", L"--json", explainCase.sUrl}, kClientLimitMs, explainCase.environment);
    const CChildResult fetched = RunQmFetch({explainCase.sUrl}, kClientLimitMs, explainCase.environment);
    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);

    // What the fetch got through urlmon is what the case expects...
    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(explainCase.hrExpected)), sFetchResult) << Describe(fetched);

    // ... and what the explanation says, in its object and its exit code.
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    const bool bServed = explainCase.hrExpected == S_OK;
    EXPECT_EQ(bServed ? "served" : "refused", verdict.value("verdict", "")) << Describe(explained);
    EXPECT_EQ(explainCase.sReason, verdict.value("reason", "")) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", "")) << Describe(explained);
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode) << Describe(explained);
    EXPECT_EQ(testpaths::Narrow(explainCase.sUrl), verdict.value("url", ""));
    EXPECT_EQ(true, verdict.value("reachable", false)) << Describe(explained);
    EXPECT_EQ(UrlTheHandlerSaw(fetched), verdict.value("trimmedUrl", "")) << Describe(fetched);
    for (const char* pszKey : {"programFiles", "contentPath", "commonName", "commonNameSource", "commonFiles",
                               "listPath", "listExists", "listed", "handlerUrl", "nearMisses"})
        EXPECT_TRUE(verdict.contains(pszKey)) << pszKey;

    if (bServed)
    {
        EXPECT_EQ(testpaths::Narrow(explainCase.pszContentType), verdict.value("contentType", ""));
        EXPECT_EQ(ReportValue(fetched.sErr, "content type:"), verdict.value("contentType", ""));
        const std::size_t nSize = SampleBytes(explainCase.pszServedPath).size();
        EXPECT_EQ(nSize, verdict.value("size", std::size_t{0}));
        EXPECT_EQ(std::to_string(nSize), ReportValue(fetched.sErr, "bytes:"));
    }
    else
    {
        EXPECT_FALSE(verdict.contains("contentType"));
        EXPECT_FALSE(verdict.contains("size"));
    }
}

TEST_P(ExplainAgrees, InTheLineThatNamesTheReason)
{
    const CExplainCase& explainCase = GetParam();
    const CChildResult explained = RunQmFetch({L"--explain", explainCase.sUrl}, kClientLimitMs, explainCase.environment);

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    EXPECT_EQ(0u, ReportValue(explained.sOut, "reason:").rfind(explainCase.sReason + ": ", 0)) << explained.sOut;
    EXPECT_EQ(explainCase.hrExpected == S_OK ? "served" : "refused", ReportValue(explained.sOut, "verdict:"));
    EXPECT_EQ(static_cast<DWORD>(explainCase.hrExpected), explained.dwExitCode) << Describe(explained);
    EXPECT_TRUE(explained.sErr.empty()) << explained.sErr;
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, ExplainAgrees, testing::ValuesIn(SampleCases()),
                         [](const testing::TestParamInfo<CExplainCase>& testInfo) { return testInfo.param.sName; });

// What admission read, as the prefix has it and as the client's
// environment moves it.
TEST(Explain, ShowsWhereTheListIsReadFromAndWhatItLists)
{
    const std::wstring sCommonFiles = testpaths::CommonFilesFolder();
    const CChildResult listed = RunQmFetch({L"--explain", L"--json", SampleUrl(L"index.html")});
    const CChildResult elsewhere = RunQmFetch({L"--explain", L"--json", SampleUrl(L"index.html")}, kClientLimitMs,
                                              {{L"COMMONPROGRAMFILES", L"C:\\windows"},
                                               {L"CommonProgramFiles(x86)", L"C:\\windows"}});

    const json here = ParseJson(listed);
    ASSERT_TRUE(here.is_object()) << Describe(listed);
    EXPECT_EQ(testpaths::Narrow(testpaths::ProgramFilesFolder()), here.value("programFiles", ""));
    EXPECT_EQ(testpaths::Narrow(testpaths::ProgramFilesFolder() + L"//QmSample/index.html"),
              here.value("contentPath", ""));
    EXPECT_EQ("Tavrin Suite", here.value("commonName", ""));
    EXPECT_EQ("default", here.value("commonNameSource", ""));
    EXPECT_EQ(testpaths::Narrow(sCommonFiles), here.value("commonFiles", ""));
    EXPECT_EQ(testpaths::Narrow(sCommonFiles + L"\\Tavrin Suite\\InstalledProducts.ini"), here.value("listPath", ""));
    EXPECT_EQ(true, here.value("listExists", false));
    // In the file's order.
    EXPECT_EQ(json::array({"Tavrin Notes", "QmSample"}), here["listed"]);

    const json there = ParseJson(elsewhere);
    ASSERT_TRUE(there.is_object()) << Describe(elsewhere);
    EXPECT_EQ("C:\\windows", there.value("commonFiles", ""));
    EXPECT_EQ("C:\\windows\\Tavrin Suite\\InstalledProducts.ini", there.value("listPath", ""));
    EXPECT_EQ(false, there.value("listExists", true));
    EXPECT_EQ(json::array(), there["listed"]);
}

TEST(Explain, QuotesBackslashesNonAsciiAndControlCharactersComeOutAsValidJson)
{
    const std::wstring sUrl = L"quillmarsh://QmSample/say \"hi\"\\back\\sl\u00e4sh \u2713\u0001\t.html";

    const CChildResult explained = RunQmFetch({L"--explain", L"--json", sUrl});
    const CChildResult fetched = RunQmFetch({sUrl});

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(testpaths::Narrow(sUrl), verdict.value("url", ""));
    // The handler is given urlmon's form: the control characters dropped.
    const std::string sHandlerUrl = verdict.value("handlerUrl", "");
    EXPECT_EQ(UrlTheHandlerSaw(fetched), sHandlerUrl) << Describe(fetched);
    EXPECT_EQ(sHandlerUrl.substr(13), verdict.value("requestPath", ""));
    EXPECT_EQ("not-found", verdict.value("reason", ""));
}

// URLs that urlmon rewrites before the handler sees them: the explanation
// decides on the rewritten one, as the handler does, and shows both.
struct CRewrittenUrl
{
    const char* pszName;
    const wchar_t* pszUrl;
    const wchar_t* pszHandlerUrl;
    HRESULT hrExpected;
    const char* pszReason;
};

const CRewrittenUrl kRewrittenUrls[] = {
    {"ZeroWidthSpaceInProduct", L"quillmarsh://Qm\u200bSample/index.html", L"quillmarsh://QmSample/index.html", S_OK,
     "served"},
    {"ParentSegmentResolved", L"quillmarsh://QmSample/img/../index.html", L"quillmarsh://QmSample/index.html", S_OK,
     "served"},
    {"BackslashParentResolved", L"quillmarsh://QmSample/img\\..\\index.html", L"quillmarsh://QmSample/index.html",
     S_OK, "served"},
    {"ParentOfProductResolved", L"quillmarsh://QmSample/../QmUnlisted/index.html",
     L"quillmarsh://QmSample/QmUnlisted/index.html", INET_E_RESOURCE_NOT_FOUND, "not-found"},
    {"DotSegmentDropped", L"quillmarsh://QmSample/./app.js", L"quillmarsh://QmSample/app.js", S_OK, "served"},
    {"TrailingBlank", L"quillmarsh://QmSample/index.html ", L"quillmarsh://QmSample/index.html", S_OK, "served"},
    {"LeadingBlank", L" quillmarsh://QmSample/app.js", L"quillmarsh://QmSample/app.js", S_OK, "served"},
    {"TabInName", L"quillmarsh://QmSample/ind\tex.html", L"quillmarsh://QmSample/index.html", S_OK, "served"},
    {"SchemeInCapitals", L"QUILLMARSH://QmSample/data.xml", L"quillmarsh://QmSample/data.xml", S_OK, "served"},
    // Kept as they are: the explanation shows no second form.
    {"EscapeKept", L"quillmarsh://Qm%53ample/index.html", L"quillmarsh://Qm%53ample/index.html",
     INET_E_RESOURCE_NOT_FOUND, "not-listed"},
    {"DotsInNameKept", L"quillmarsh://QmSample/two..dots.js", L"quillmarsh://QmSample/two..dots.js", INET_E_INVALID_URL,
     "parent-reference"},
};

void PrintTo(const CRewrittenUrl& rewritten, std::ostream* pOut)
{
    *pOut << rewritten.pszName;
}

class ExplainRewritten : public testing::TestWithParam<CRewrittenUrl>
{
};

TEST_P(ExplainRewritten, DecidesOnTheUrlTheHandlerIsGiven)
{
    const CRewrittenUrl& rewritten = GetParam();
    const CChildResult explained = RunQmFetch({L"--explain", L"--json", rewritten.pszUrl});
    const CChildResult fetched = RunQmFetch({rewritten.pszUrl});
    const CChildResult text = RunQmFetch({L"--explain", rewritten.pszUrl});
    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);

    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(rewritten.hrExpected)), sFetchResult) << Describe(fetched);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(testpaths::Narrow(rewritten.pszUrl), verdict.value("url", ""));
    EXPECT_EQ(testpaths::Narrow(rewritten.pszHandlerUrl), verdict.value("handlerUrl", ""));
    EXPECT_EQ(UrlTheHandlerSaw(fetched), verdict.value("trimmedUrl", "")) << Describe(fetched);
    EXPECT_EQ(rewritten.pszReason, verdict.value("reason", "")) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", ""));
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode) << Describe(explained);

    // The reader sees both forms, and the second only when they differ.
    const bool bRewritten = std::wstring(rewritten.pszUrl) != rewritten.pszHandlerUrl;
    EXPECT_EQ(0u, text.sOut.rfind("url:            " + testpaths::Narrow(rewritten.pszUrl) + "\n", 0)) << text.sOut;
    EXPECT_EQ(bRewritten, ReportValue(text.sOut, "handler url:").rfind(testpaths::Narrow(rewritten.pszHandlerUrl) + " ", 0) == 0)
        << text.sOut;
    EXPECT_EQ(bRewritten, !ReportValue(text.sOut, "handler url:").empty()) << text.sOut;
}

INSTANTIATE_TEST_SUITE_P(ByUrlmon, ExplainRewritten, testing::ValuesIn(kRewrittenUrls),
                         [](const testing::TestParamInfo<CRewrittenUrl>& testInfo) { return testInfo.param.pszName; });

// A product list in a Common Files folder of the test's own, in each of
// the states that make the handler refuse or serve, and the real fetch
// beside the explanation.
enum class EListFixture
{
    File,          // the text as the list
    LockedFile,    // the text, held open without sharing by this process
    Folder,        // a folder where the list should be
    MutexNameTaken, // the text, and an event holding the list's mutex name
    OtherBitness,  // the text in the 64-bit programs' Common Files only
};

struct CListCase
{
    const char* pszName;
    EListFixture fixture;
    const char* pszList;
    const wchar_t* pszProduct;
    HRESULT hrExpected;
    const char* pszReason;
    const char* pszListRead;  // listRead.state; null: none
    const char* pszWhy;       // in listRead.why
    const char* pszNearMiss;  // in one of nearMisses; null: none at all
    // The names as the file has them; empty: listed is null.
    std::vector<const char*> listed;
};

const char kListed[] = "[InstalledProducts]\r\ndependencies=Tavrin Notes,QmSample\r\n";

const CListCase kListCases[] = {
    {"Listed", EListFixture::File, kListed, L"QmSample", S_OK, "served", "read", nullptr, nullptr,
     {"Tavrin Notes", "QmSample"}},
    {"ListedInTheFilesOrder", EListFixture::File, "[InstalledProducts]\r\ndependencies=Zeta,QmSample,Alpha,Beta\r\n",
     L"QmSample", S_OK, "served", "read", nullptr, nullptr, {"Zeta", "QmSample", "Alpha", "Beta"}},
    {"LockedList", EListFixture::LockedFile, kListed, L"QmSample", INET_E_RESOURCE_NOT_FOUND, "list-unreadable",
     "unreadable", "without sharing it (error 32", nullptr, {}},
    {"ListIsAFolder", EListFixture::Folder, nullptr, L"QmSample", INET_E_RESOURCE_NOT_FOUND, "list-unreadable",
     "unreadable", "it is a folder", nullptr, {}},
    {"MutexNameTaken", EListFixture::MutexNameTaken, kListed, L"QmSample", INET_E_RESOURCE_NOT_FOUND, "list-unreadable",
     "unreadable", "is taken by an event", nullptr, {}},
    {"NoSection", EListFixture::File, "[Installed Products]\r\ndependencies=QmSample\r\n", L"QmSample",
     INET_E_RESOURCE_NOT_FOUND, "not-listed", "lists-nothing", "no section [InstalledProducts]",
     "the list has no section [InstalledProducts]; its sections: [Installed Products]", {}},
    {"NoKey", EListFixture::File, "[InstalledProducts]\r\ndependency=QmSample\r\n", L"QmSample",
     INET_E_RESOURCE_NOT_FOUND, "not-listed", "lists-nothing", "has no key \"dependencies\"",
     "section [InstalledProducts] has no key \"dependencies\"; its keys: \"dependency\"", {}},
    {"EmptyValue", EListFixture::File, "[InstalledProducts]\r\ndependencies=,,\r\n", L"QmSample",
     INET_E_RESOURCE_NOT_FOUND, "not-listed", "lists-nothing", "names no product", nullptr, {}},
    {"ListedWithABlank", EListFixture::File, "[InstalledProducts]\r\ndependencies=Tavrin Notes, QmSample\r\n",
     L"QmSample", INET_E_RESOURCE_NOT_FOUND, "not-listed", "read", nullptr,
     "the list has \" QmSample\", which differs from \"QmSample\" only in blanks", {"Tavrin Notes", " QmSample"}},
    {"ListedInAnotherCase", EListFixture::File, kListed, L"qmsample", INET_E_RESOURCE_NOT_FOUND, "not-listed", "read",
     nullptr, "the list has \"QmSample\", which differs from \"qmsample\" only in letter case",
     {"Tavrin Notes", "QmSample"}},
    {"ListOfTheOtherBitness", EListFixture::OtherBitness, kListed, L"QmSample", INET_E_RESOURCE_NOT_FOUND,
     "list-missing", "missing", nullptr, "a list lies in the Common Files folder of 64-bit programs", {}},
};

void PrintTo(const CListCase& listCase, std::ostream* pOut)
{
    *pOut << listCase.pszName;
}

class ExplainList : public testing::TestWithParam<CListCase>
{
};

TEST_P(ExplainList, SaysWhatTheListGaveAndAgreesWithARealFetch)
{
    const CListCase& listCase = GetParam();
    CScratchFolder commonFiles;
    CScratchFolder otherCommonFiles;
    const std::wstring sList = commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini");
    CUniqueFileHandle hHeld;
    CUniqueHandle hEvent;
    switch (listCase.fixture)
    {
    case EListFixture::File:
        testpaths::WriteFileBytes(sList, listCase.pszList);
        break;
    case EListFixture::LockedFile:
        testpaths::WriteFileBytes(sList, listCase.pszList);
        hHeld.reset(::CreateFileW(sList.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(hHeld) << ::GetLastError();
        break;
    case EListFixture::Folder:
        testpaths::CreateFolders(sList);
        break;
    case EListFixture::MutexNameTaken:
        testpaths::WriteFileBytes(sList, listCase.pszList);
        hEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, FileMutexName(sList).c_str()));
        ASSERT_TRUE(hEvent) << ::GetLastError();
        break;
    case EListFixture::OtherBitness:
        testpaths::WriteFileBytes(otherCommonFiles.File(L"Tavrin Suite\\InstalledProducts.ini"), listCase.pszList);
        break;
    }
    const CEnvironmentChanges environment = {{L"COMMONPROGRAMFILES", commonFiles.Path()},
                                             {L"CommonProgramFiles(x86)", commonFiles.Path()},
                                             {L"CommonProgramW6432", otherCommonFiles.Path()}};
    const std::wstring sUrl = std::wstring(L"quillmarsh://") + listCase.pszProduct + L"/index.html";

    const CChildResult explained = RunQmFetch({L"--explain", L"--json", sUrl}, kClientLimitMs, environment);
    const CChildResult fetched = RunQmFetch({sUrl}, kClientLimitMs, environment);
    const CChildResult text = RunQmFetch({L"--explain", sUrl}, kClientLimitMs, environment);

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);
    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(listCase.hrExpected)), sFetchResult) << Describe(fetched);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(listCase.pszReason, verdict.value("reason", "")) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", ""));
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode);

    ASSERT_TRUE(verdict["listRead"].is_object()) << Describe(explained);
    EXPECT_EQ(listCase.pszListRead, verdict["listRead"].value("state", "")) << Describe(explained);
    if (listCase.pszWhy != nullptr)
    {
        EXPECT_NE(std::string::npos, verdict["listRead"].value("why", "").find(listCase.pszWhy)) << Describe(explained);
    }
    if (listCase.listed.empty())
        EXPECT_TRUE(verdict["listed"].is_null() || verdict["listed"].empty()) << Describe(explained);
    else
        EXPECT_EQ(json(std::vector<std::string>(listCase.listed.begin(), listCase.listed.end())), verdict["listed"]);
    // A list that could not be read is never shown as one that lists nothing.
    if (std::string(listCase.pszListRead) == "unreadable")
    {
        EXPECT_TRUE(verdict["listed"].is_null()) << Describe(explained);
        EXPECT_EQ(std::string::npos, text.sOut.find("\nlisted:")) << text.sOut;
        EXPECT_EQ(0u, ReportValue(text.sOut, "list read:").rfind("no, it could not be read: ", 0)) << text.sOut;
    }

    const json& nearMisses = verdict["nearMisses"];
    ASSERT_TRUE(nearMisses.is_array()) << Describe(explained);
    if (listCase.pszNearMiss == nullptr)
    {
        EXPECT_TRUE(nearMisses.empty()) << Describe(explained);
        return;
    }
    bool bFound = false;
    for (const json& nearMiss : nearMisses)
        bFound = bFound || nearMiss.get<std::string>().find(listCase.pszNearMiss) != std::string::npos;
    EXPECT_TRUE(bFound) << listCase.pszNearMiss << "\n" << Describe(explained);
    EXPECT_NE(std::string::npos, text.sOut.find("\nnear miss:      ")) << text.sOut;
}

INSTANTIATE_TEST_SUITE_P(ListStates, ExplainList, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<CListCase>& testInfo) { return testInfo.param.pszName; });

// A value of the report for every line that starts with sLabel.
std::vector<std::string> ReportValues(const std::string& sReport, const std::string& sLabel)
{
    std::vector<std::string> values;
    std::size_t nStart = 0;
    while (nStart < sReport.size())
    {
        std::size_t nEnd = sReport.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sReport.size();
        const std::string sValue = ReportValue(sReport.substr(nStart, nEnd - nStart), sLabel);
        if (!sValue.empty())
            values.push_back(sValue);
        nStart = nEnd + 1;
    }
    return values;
}

// The Program Files of 64-bit programs, as Windows records it in the
// registry's 64-bit view; empty in a prefix without one (32-bit Windows).
std::wstring ProgramFilesOf64BitPrograms()
{
    CUniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t szFolder[MAX_PATH] = {};
    DWORD cbFolder = sizeof szFolder;
    if (::RegGetValueW(key.get(), nullptr, L"ProgramFilesDir", RRF_RT_REG_SZ, nullptr, szFolder, &cbFolder) !=
            ERROR_SUCCESS ||
        std::wstring(szFolder) == testpaths::ProgramFilesFolder())
        return std::wstring();
    return szFolder;
}

// The text with "{32}" and "{64}" replaced by the Program Files folders of
// 32-bit and 64-bit programs.
std::string WithProgramFiles(std::string sText)
{
    const std::pair<const char*, std::wstring> kFolders[] = {{"{32}", testpaths::ProgramFilesFolder()},
                                                             {"{64}", ProgramFilesOf64BitPrograms()}};
    for (const auto& [pszMark, sFolder] : kFolders)
    {
        for (std::size_t nAt = sText.find(pszMark); nAt != std::string::npos; nAt = sText.find(pszMark))
            sText.replace(nAt, 4, testpaths::Narrow(sFolder));
    }
    return sText;
}

// Requests an author gets wrong in ways the verdict alone does not show:
// each comes with the hint the verdict is given, and the verdict is the
// handler's, as a real fetch gets it.
enum class EProductPlace
{
    Sample,        // the sample product, listed, in the handler's Program Files
    OnlyIn64Bit,   // "Acme Help" listed, its folder in the 64-bit Program Files only
    InBoth,        // the same, and a folder "Acme Help" without the page in the handler's
    HeldFile,      // the sample, and "held/page.html" in it, held open without sharing
    EmptyFolder,   // the sample, and an empty folder "empty" in it
};

struct CNearMissCase
{
    const char* pszName;
    const wchar_t* pszUrl;
    HRESULT hrExpected;
    const char* pszReason;
    // Every part in one near miss ({32}, {64}: the Program Files folders);
    // none: no near miss at all.
    std::vector<const char*> parts;
    EProductPlace place = EProductPlace::Sample;
};

const CNearMissCase kNearMissCases[] = {
    {"ExtensionInCapitals", L"quillmarsh://QmSample/APP.JS", S_OK, "served",
     {"content types are looked up exactly: the extension \"JS\" gives text/html, \"js\" would give text/javascript"}},
    {"ExtensionInLowerCase", L"quillmarsh://QmSample/app.js", S_OK, "served", {}},
    // Either case gives the default type.
    {"UnknownExtensionInCapitals", L"quillmarsh://QmSample/BIG.BIN", S_OK, "served", {}},
    {"EscapedBlankInProduct", L"quillmarsh://Tavrin%20Notes/index.html", INET_E_RESOURCE_NOT_FOUND, "not-listed",
     {"the handler reads the product segment \"Tavrin%20Notes\" as it is, not as \"Tavrin Notes\", which the list "
      "has: percent escapes are not decoded", "a blank as a blank"}},
    {"EscapeInUnlistedProduct", L"quillmarsh://Qm%55nlisted/index.html", INET_E_RESOURCE_NOT_FOUND, "not-listed",
     {"\"Qm%55nlisted\" as it is, not as \"QmUnlisted\": percent escapes are not decoded"}},
    {"EscapeInFileName", L"quillmarsh://QmSample/%61pp.js", INET_E_RESOURCE_NOT_FOUND, "not-found",
     {"the handler reads the path \"QmSample/%61pp.js\" as it is, not as \"QmSample/app.js\", which is a file "
      "({32}\\QmSample\\app.js): percent escapes are not decoded"}},
    {"EscapeOfNoFile", L"quillmarsh://QmSample/%6Dissing.html", INET_E_RESOURCE_NOT_FOUND, "not-found", {}},
    {"ProductFolderItself", L"quillmarsh://QmSample/", INET_E_RESOURCE_NOT_FOUND, "not-a-file",
     {"a folder is no page; it holds \"index.html\", \"empty.html\", \"app.js\", \"big.bin\" and 3 more: name one "
      "in the URL, such as quillmarsh://QmSample/index.html"}},
    {"EmptyFolder", L"quillmarsh://QmSample/empty", INET_E_RESOURCE_NOT_FOUND, "not-a-file", {},
     EProductPlace::EmptyFolder},
    // A file that is there but cannot be opened is not named as if the URL missed it.
    {"FileHeldOpen", L"quillmarsh://QmSample/held/page.html", INET_E_RESOURCE_NOT_FOUND, "not-found", {},
     EProductPlace::HeldFile},
    {"Subfolder", L"quillmarsh://QmSample/img/?v=1", INET_E_RESOURCE_NOT_FOUND, "not-a-file",
     {"it holds \"icon.png\", \"one-mib.bin\": name one in the URL, such as quillmarsh://QmSample/img/icon.png"}},
    {"FolderOnlyIn64BitProgramFiles", L"quillmarsh://Acme Help/index.html", INET_E_RESOURCE_NOT_FOUND, "not-found",
     {"no folder \"Acme Help\" in {32}, the Program Files of 32-bit programs",
      "; {64}\\Acme Help lies in the Program Files of 64-bit programs: install the product's files under {32}"},
     EProductPlace::OnlyIn64Bit},
    {"FolderInNeitherProgramFiles", L"quillmarsh://Acme Nowhere/index.html", INET_E_RESOURCE_NOT_FOUND, "not-found",
     {}, EProductPlace::OnlyIn64Bit},
    {"FolderInBothProgramFiles", L"quillmarsh://Acme Help/index.html", INET_E_RESOURCE_NOT_FOUND, "not-found", {},
     EProductPlace::InBoth},
};

void PrintTo(const CNearMissCase& nearMissCase, std::ostream* pOut)
{
    *pOut << nearMissCase.pszName;
}

class ExplainNearMiss : public testing::TestWithParam<CNearMissCase>
{
};

TEST_P(ExplainNearMiss, NamesWhatComesCloseAndKeepsTheVerdict)
{
    const CNearMissCase& nearMissCase = GetParam();
    const EProductPlace place = nearMissCase.place;
    CScratchFolder commonFiles;
    CEnvironmentChanges environment;
    std::optional<testpaths::CScopedFolder> otherProduct;
    std::optional<testpaths::CScopedFolder> planted;
    CUniqueFileHandle hHeld;
    if (place == EProductPlace::OnlyIn64Bit || place == EProductPlace::InBoth)
    {
        const std::wstring sOtherProgramFiles = ProgramFilesOf64BitPrograms();
        if (sOtherProgramFiles.empty())
            GTEST_SKIP() << "the prefix has no Program Files of 64-bit programs";
        testpaths::WriteFileBytes(commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini"),
                                  "[InstalledProducts]\r\ndependencies=Acme Help,Acme Nowhere\r\n");
        otherProduct.emplace(sOtherProgramFiles + L"\\Acme Help");
        testpaths::WriteFileBytes(otherProduct->Path() + L"\\index.html", "<html></html>\r\n");
        environment = {{L"COMMONPROGRAMFILES", commonFiles.Path()}, {L"CommonProgramFiles(x86)", commonFiles.Path()}};
    }
    if (place == EProductPlace::InBoth)
    {
        planted.emplace(testpaths::ProgramFilesFolder() + L"\\Acme Help");
    }
    if (place == EProductPlace::EmptyFolder)
    {
        planted.emplace(ProductFolder() + L"\\empty");
    }
    if (place == EProductPlace::HeldFile)
    {
        planted.emplace(ProductFolder() + L"\\held");
        testpaths::WriteFileBytes(planted->Path() + L"\\page.html", "<html></html>\r\n");
        hHeld.reset(::CreateFileW((planted->Path() + L"\\page.html").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr));
        ASSERT_TRUE(hHeld) << ::GetLastError();
    }

    const CChildResult explained =
        RunQmFetch({L"--explain", L"--json", nearMissCase.pszUrl}, kClientLimitMs, environment);
    const CChildResult text = RunQmFetch({L"--explain", nearMissCase.pszUrl}, kClientLimitMs, environment);
    const CChildResult fetched = RunQmFetch({nearMissCase.pszUrl}, kClientLimitMs, environment);
    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);

    // A hint never changes the verdict: it is the fetch's.
    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(nearMissCase.hrExpected)), sFetchResult) << Describe(fetched);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(nearMissCase.pszReason, verdict.value("reason", "")) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", ""));
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode);
    if (nearMissCase.hrExpected == S_OK)
    {
        EXPECT_EQ(ReportValue(fetched.sErr, "content type:"), verdict.value("contentType", ""));
    }

    const json& nearMisses = verdict["nearMisses"];
    ASSERT_TRUE(nearMisses.is_array()) << Describe(explained);
    const std::vector<std::string> nearMissLines = ReportValues(text.sOut, "near miss:");
    if (nearMissCase.parts.empty())
    {
        EXPECT_TRUE(nearMisses.empty()) << Describe(explained);
        EXPECT_TRUE(nearMissLines.empty()) << text.sOut;
        return;
    }
    ASSERT_EQ(1u, nearMisses.size()) << Describe(explained);
    const std::string sNearMiss = nearMisses[0].get<std::string>();
    for (const char* pszPart : nearMissCase.parts)
        EXPECT_NE(std::string::npos, sNearMiss.find(WithProgramFiles(pszPart))) << WithProgramFiles(pszPart) << "\n" << sNearMiss;
    EXPECT_EQ(std::vector<std::string>{sNearMiss}, nearMissLines) << text.sOut;
}

INSTANTIATE_TEST_SUITE_P(AuthorsMistakes, ExplainNearMiss, testing::ValuesIn(kNearMissCases),
                         [](const testing::TestParamInfo<CNearMissCase>& testInfo) { return testInfo.param.pszName; });

// The hints read a link as its author most likely meant it: escapes as
// UTF-8, and whatever is no escape or no UTF-8 as it is.
TEST(NearMisses, ReadEscapesAsUtf8AndKeepWhatIsNone)
{
    const struct
    {
        const wchar_t* pszText;
        const wchar_t* pszDecoded;
    } kCases[] = {
        {L"Acme%20Help", L"Acme Help"},
        {L"Gr%C3%BC%c3%9Fe", L"Gr\u00fc\u00dfe"},
        {L"%41%C3%BC", L"A\u00fc"},
        {L"%e2%9c%93.html", L"\u2713.html"},
        {L"no escape", L"no escape"},
        {L"100%", L"100%"},
        {L"a%2", L"a%2"},
        {L"%zz%2g", L"%zz%2g"},
        // No UTF-8: a lone lead byte, a byte that never starts one.
        {L"%C3.js", L"%C3.js"},
        {L"%FF%41", L"%FF%41"},
        // A NUL would end the name the file system is asked for.
        {L"a%00b", L"a%00b"},
        {L"%2541", L"%41"},
    };
    for (const auto& escapeCase : kCases)
        EXPECT_EQ(std::wstring(escapeCase.pszDecoded), qmfetch::WithEscapesDecoded(escapeCase.pszText))
            << testpaths::Narrow(escapeCase.pszText);
}

// The other Program Files is that of 64-bit programs, as Windows records
// it, and none when it is the handler's own.
TEST(NearMisses, TheOtherProgramFilesIsThatOf64BitPrograms)
{
    const std::wstring sOtherProgramFiles = ProgramFilesOf64BitPrograms();
    if (sOtherProgramFiles.empty())
        GTEST_SKIP() << "the prefix has no Program Files of 64-bit programs";
    EXPECT_EQ(sOtherProgramFiles, qmfetch::OtherProgramFilesFolder(testpaths::ProgramFilesFolder()).value_or(L""));
    EXPECT_FALSE(qmfetch::OtherProgramFilesFolder(sOtherProgramFiles).has_value());
}

TEST(Products, NameTheListAFolderThatIsMissingAndOneThatIsNotListed)
{
    CScratchFolder commonFiles;
    const std::wstring sList = commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini");
    testpaths::WriteFileBytes(sList, "[InstalledProducts]\r\ndependencies=QmSample, QmUnlisted,Missing Product,qmsample,.,.\\,a:b\r\n");

    const CChildResult result = RunQmFetch({L"--products"}, kClientLimitMs,
                                           {{L"COMMONPROGRAMFILES", commonFiles.Path()},
                                            {L"CommonProgramFiles(x86)", commonFiles.Path()}});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(0u, result.dwExitCode) << Describe(result);
    EXPECT_EQ("\"Tavrin Suite\", the default: HKLM\\SOFTWARE\\Tavrin Toolbar has no usable value \"Common\"",
              ReportValue(result.sOut, "common name:"));
    EXPECT_EQ(testpaths::Narrow(sList), ReportValue(result.sOut, "list path:"));
    EXPECT_EQ("yes", ReportValue(result.sOut, "list exists:"));
    const std::string sProgramFiles = testpaths::Narrow(testpaths::ProgramFilesFolder());
    // In the file's order.
    EXPECT_EQ((std::vector<std::string>{"\"QmSample\": folder " + sProgramFiles + "\\QmSample",
                                        "\" QmUnlisted\": NO FOLDER in " + sProgramFiles + ", nothing to serve",
                                        "\"Missing Product\": NO FOLDER in " + sProgramFiles + ", nothing to serve",
                                        "\"qmsample\": folder " + sProgramFiles + "\\QmSample",
                                        "\".\": can never be served, it names no one folder under Program Files",
                                        "\".\\\": can never be served, it names no one folder under Program Files",
                                        "\"a:b\": can never be served, it names no one folder under Program Files"}),
              ReportValues(result.sOut, "product:"))
        << result.sOut;
    // "QmSample" is listed as it is spelled: no other spelling makes it one
    // that is not.
    EXPECT_EQ((std::vector<std::string>{"folder \"QmUnlisted\": a URL naming it is refused; the list has "
                                        "\" QmUnlisted\" (letter case and blanks count)"}),
              ReportValues(result.sOut, "not listed:"))
        << result.sOut;
}

TEST(Products, NameAFolderOfTheNameInTheProgramFilesOf64BitPrograms)
{
    const std::wstring sOtherProgramFiles = ProgramFilesOf64BitPrograms();
    if (sOtherProgramFiles.empty())
        GTEST_SKIP() << "the prefix has no Program Files of 64-bit programs";
    const testpaths::CScopedFolder otherProduct(sOtherProgramFiles + L"\\Acme Tools");
    testpaths::WriteFileBytes(otherProduct.Path() + L"\\index.html", "<html></html>\r\n");
    CScratchFolder commonFiles;
    testpaths::WriteFileBytes(commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini"),
                              "[InstalledProducts]\r\ndependencies=Acme Tools,acme tools,Missing Product,QmSample\r\n");

    const CChildResult result = RunQmFetch({L"--products"}, kClientLimitMs,
                                           {{L"COMMONPROGRAMFILES", commonFiles.Path()},
                                            {L"CommonProgramFiles(x86)", commonFiles.Path()}});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    // The folder's own name, whatever the letter case of the listed one.
    const std::string sInOther = "; {64}\\Acme Tools lies in the Program Files of 64-bit programs, which the handler "
                                 "does not serve from";
    EXPECT_EQ((std::vector<std::string>{WithProgramFiles("\"Acme Tools\": NO FOLDER in {32}, nothing to serve" + sInOther),
                                        WithProgramFiles("\"acme tools\": NO FOLDER in {32}, nothing to serve" + sInOther),
                                        WithProgramFiles("\"Missing Product\": NO FOLDER in {32}, nothing to serve"),
                                        WithProgramFiles("\"QmSample\": folder {32}\\QmSample")}),
              ReportValues(result.sOut, "product:"))
        << result.sOut;
}

TEST(Products, SayWhenTheListIsMissing)
{
    const CChildResult result = RunQmFetch(
        {L"--products"}, kClientLimitMs,
        {{L"COMMONPROGRAMFILES", L"C:\\windows"}, {L"CommonProgramFiles(x86)", L"C:\\windows"}});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ("C:\\windows\\Tavrin Suite\\InstalledProducts.ini", ReportValue(result.sOut, "list path:"));
    EXPECT_EQ("no", ReportValue(result.sOut, "list exists:"));
    EXPECT_TRUE(ReportValues(result.sOut, "product:").empty()) << result.sOut;
}
} // namespace
} // namespace e2e
