// The handler driven through Start and Read with a sink that records every
// call, against real files in the prefix's Program Files folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <urlmon.h>

#include <string>
#include <vector>

#include "common/WinResources.h"
#include "protocol/ContentRules.h"
#include "protocol/QuillmarshOLE.h"
#include "protocol/RequestDecision.h"
#include "tests/protocol/HandlerHarness.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"

using testpaths::ProgramFilesFolder;

using namespace handler_harness;

namespace
{
// A product folder of its own under Program Files, removed afterwards.
class HandlerTest : public testing::Test
{
protected:
    // Members are initialised in the order of their declaration, not of this list, so m_sProduct
    // has to stay declared ahead of m_folder, whose path is built from it. The body then enters
    // the same name in the product list, before a test sends its first request.
    HandlerTest()
        : m_sProduct(testpaths::UniqueName(L"QmHandler")),
          m_folder(ProgramFilesFolder() + L"\\" + m_sProduct)
    {
        m_products.List(testpaths::Narrow(m_sProduct));
    }

    // Appends sPath as it stands, with no escaping and no check, so a case can put a query, a
    // fragment, doubled slashes or ".." into the URL.
    std::wstring Url(const std::wstring& sPath) const { return L"quillmarsh://" + m_sProduct + L"/" + sPath; }
    // Takes a path with backslashes, relative to the product folder: the file written as
    // "sub\\app.js" is the one requested as "sub/app.js".
    void Write(const std::wstring& sPath, const std::string& sBytes) const
    {
        testpaths::WriteFileBytes(m_folder.Path() + L"\\" + sPath, sBytes);
    }

    std::wstring m_sProduct;
    testpaths::CScopedFolder m_folder;
    CInstalledProducts m_products;
    // For tests that do not compare the whole record of calls. A test that does makes a sink of
    // its own, so that the reports of another Start cannot mix with those it expects.
    CRecordingSink m_sink;
};

// Seven spellings of one request have to end at the same file, the same content type and the same
// bytes. Only the URL in the reports differs between them, which is why each case pairs what is
// requested with what is reported.
TEST_F(HandlerTest, SuccessfulRequestReportsInOrderThenHandsOutTheBytes)
{
    const std::string body = "var answer = 42;\n";
    Write(L"sub\\app.js", body);
    const std::wstring url = Url(L"sub/app.js");
    struct
    {
        std::wstring requested;
        std::wstring reported;
    } const cases[] = {
        // Trailing slashes are trimmed in every report that carries the URL.
        {url + L"///", url},
        // A query names no other file and no other type; the reports show it.
        {url + L"?v=3", url + L"?v=3"},
        {url + L"?", url + L"?"},
        {url + L"?a.png/x", url + L"?a.png/x"},
        // So does a fragment, even one that looks like a path or a type.
        {url + L"#top", url + L"#top"},
        {url + L"#/x.png", url + L"#/x.png"},
        {url + L"?v=3#x.png", url + L"?v=3#x.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testpaths::Narrow(c.requested));
        // A new sink and a new handler for each case: the calls are compared as a whole list, and
        // nothing held from an earlier case can answer for this one.
        CRecordingSink sink;
        CHandler handler;
        ASSERT_EQ(handler->Start(c.requested.c_str(), &sink, nullptr, 0, 0), S_OK);

        // Comparing the whole list makes the order and the absence of extra calls part of the
        // test. The size told is that of the file, 17 bytes, whatever follows the name in the URL.
        EXPECT_EQ(sink.calls, ServedCalls(c.reported, L"text/javascript", static_cast<ULONG>(body.size())));
        // The content path joins the folder and the rest of the URL with two slashes and keeps the
        // URL's forward slashes. Query, fragment and trailing slashes are gone from it, so all the
        // cases expect the same string.
        EXPECT_EQ(CQuillmarshOLETestPeer::ContentPath(handler.Object()),
                  ProgramFilesFolder() + L"//" + m_sProduct + L"/sub/app.js");
        EXPECT_EQ(ReadAll(handler.Object(), 65536), body);
    }
}

// Each refused URL has to give the same failure twice, as the return value of Start and as the
// last report to the sink, and must leave nothing to read.
TEST_F(HandlerTest, RefusalsReportTwoProgressStepsThenTheFailure)
{
    // This file exists, so its refusal with INET_E_INVALID_URL can only come from the ".." in the
    // name and not from a failed lookup.
    Write(L"two..dots.js", "x");
    Write(L"real.js", "x");
    // A folder named like a script: having a matching entry on disk is not enough, the entry must
    // be a file.
    testpaths::CreateFolders(m_folder.Path() + L"\\folder.js");
    // More than a 32-bit process can hold, and more than a DWORD can count.
    WriteSparseFile(m_folder.Path() + L"\\huge.bin", 3LL << 30);
    // 5 << 30 is 5,368,709,120, above the DWORD limit of 4,294,967,295, while the 3,221,225,472
    // bytes of huge.bin still fit in one. The two files therefore test different limits, and only
    // this one is expected to fail in a 64-bit process too.
    WriteSparseFile(m_folder.Path() + L"\\huger.bin", 5LL << 30);
    // A fatal assertion inside a helper function returns from the helper only, so the test has to
    // ask for it here and stop by itself.
    if (HasFatalFailure())
        return;
    // Names whose content path is just as long as is handed on, and one longer.
    const std::size_t nFixed = ProgramFilesFolder().size() + 2 + m_sProduct.size() + 1;
    // Guards the unsigned subtraction below, which would wrap to a huge length if the fixed part
    // were longer than the limit. The margin of 10 also keeps the later substr(4) within the
    // string.
    ASSERT_LT(nFixed + 10, content_rules::kMaxContentPathLength);
    // With a folder of 16 characters and a product of 20, nFixed is 16 + 2 + 20 + 1 = 39, and the
    // name fills up the rest of the limit exactly. That URL passes the length rule and fails as a
    // missing file; one more "x" turns the failure into INET_E_INVALID_URL.
    const std::wstring longest(content_rules::kMaxContentPathLength - nFixed, L'x');
    std::wstring blanks;
    // Each round adds three characters, so blanks has 30,000 and the case that uses it three times
    // has over 90,000. The dots stand alone, so the ".." rule is not what refuses these URLs.
    for (int i = 0; i < 10000; ++i)
        blanks += L"./ ";
    struct
    {
        std::wstring url;
        HRESULT failure;
    } const cases[] = {
        {Url(L"two..dots.js"), INET_E_INVALID_URL},
        {Url(L"a/.../b.js"), INET_E_INVALID_URL},
        {Url(L"missing.js"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"folder.js"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"folder.js/"), INET_E_RESOURCE_NOT_FOUND},
        {L"quillmarsh://" + m_sProduct, INET_E_RESOURCE_NOT_FOUND},
        {Url(L"COM1.js"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"nul"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"CON.xml"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"real.js%00"), INET_E_RESOURCE_NOT_FOUND},
        {L"quillmarsh:", INET_E_RESOURCE_NOT_FOUND},
        {L"", INET_E_RESOURCE_NOT_FOUND},
        // The query counts for the ".." rule, not for the file.
        {Url(L"real.js?x=../Q/b.js"), INET_E_INVALID_URL},
        {Url(L"missing.js?real.js"), INET_E_RESOURCE_NOT_FOUND},
        {Url(L"real.js/?x"), INET_E_RESOURCE_NOT_FOUND},
        // And the fragment: it counts for the ".." rule, not for the file.
        {Url(L"real.js#/../../Q/b.js"), INET_E_INVALID_URL},
        {Url(L"real.js?v=1#.."), INET_E_INVALID_URL},
        {Url(L"missing.js#real.js"), INET_E_RESOURCE_NOT_FOUND},
        // Refused on its length before the file system sees it.
        {Url(longest), INET_E_RESOURCE_NOT_FOUND},
        {Url(longest + L"x"), INET_E_INVALID_URL},
        {Url(longest + L"x?q"), INET_E_INVALID_URL},
        {Url(longest.substr(4) + L"?" + std::wstring(5000, L'q')), INET_E_RESOURCE_NOT_FOUND},
        {Url(blanks + L"real.js"), INET_E_INVALID_URL},
        // Longer than any path: refused before it is copied, without the
        // progress reports that would carry it.
        {Url(blanks + blanks + blanks + L"real.js"), INET_E_INVALID_URL},
        // Too large to hold: told as such, and nothing is served.
#ifndef _WIN64  // bitness: a 64-bit process can hold 3 GiB
        {Url(L"huge.bin"), E_OUTOFMEMORY},
#endif
        {Url(L"huger.bin"), E_OUTOFMEMORY},
    };
    for (const auto& c : cases)
    {
        // Cut to 300 characters, because some of these URLs would fill the log with tens of
        // thousands.
        SCOPED_TRACE(testpaths::Narrow(c.url.substr(0, 300)));
        CRecordingSink sink;
        CHandler handler;
        EXPECT_EQ(handler->Start(c.url.c_str(), &sink, nullptr, 0, 0), c.failure);
        // Works out the URL the reports should carry, without its trailing slashes. For the empty
        // URL find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty as
        // well. "real.js/?x" keeps its slash, since it does not end in one.
        const std::wstring trimmed = c.url.substr(0, c.url.find_last_not_of(L'/') + 1);
        std::vector<SSinkCall> expected = RefusedCalls(trimmed, c.failure);
        // The limit is held against the URL as passed in, before trimming. Above it the two
        // progress reports are dropped from the expectation, and the failure alone remains.
        if (c.url.size() > content_rules::kMaxUrlLength)
            expected.erase(expected.begin(), expected.begin() + 2);
        EXPECT_EQ(sink.calls, expected);
        char byte = 0;
        ExpectNothingToRead(handler.Object(), &byte, 1);
    }
}

// Bind information of the test's own: answers with its flags, or fails,
// and hands out an object in the BINDINFO that ReleaseBindInfo must release.
class CTestBindInfo : public IInternetBindInfo
{
public:
    DWORD grfBindFlags = 0;
    HRESULT hrGetBindInfo = S_OK;
    // Counts failed calls too, as it is raised before the result is chosen.
    ULONG cGetBindInfo = 0;
    // References handed out in BINDINFO::pUnk and not yet released.
    LONG cHeld = 0;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IInternetBindInfo)
        {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Reference counting without ownership: the object lives on the test's stack, so reaching zero
    // deletes nothing. The count is signed, so one release too many would show as -1 just as a
    // forgotten one shows as 1.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++cHeld); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--cHeld); }
    STDMETHODIMP GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) override
    {
        ++cGetBindInfo;
        // The caller has to fill in cbSize before it asks; a BINDINFO that was not prepared fails
        // the test here.
        EXPECT_EQ(pbindinfo->cbSize, sizeof(BINDINFO));
        if (FAILED(hrGetBindInfo))
            return hrGetBindInfo;
        *grfBINDF = grfBindFlags;
        // The reference is counted before it is handed out. A caller that forgets ReleaseBindInfo
        // after a successful call leaves cHeld at 1. On the failure path above nothing was handed
        // out, so there is nothing to give back.
        pbindinfo->pUnk = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetBindString(ULONG, LPOLESTR*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

// Only BINDF_NEEDFILE brings the extra report with the file's name. Bind information that is
// absent, or whose GetBindInfo fails, does not stop the request: it is served as an ordinary one.
TEST_F(HandlerTest, ABindThatAsksForAFileIsToldTheFileItself)
{
    const std::string body = "<p>file</p>";
    Write(L"sub\\page.html", body);
    // The name told to the sink is a plain Windows path with single backslashes, unlike the
    // content path with its mixed slashes. "sub//page.html?v=2#top" has to come out as this same
    // path.
    const std::wstring sFile = ProgramFilesFolder() + L"\\" + m_sProduct + L"\\sub\\page.html";
    const ULONG size = static_cast<ULONG>(body.size());
    struct
    {
        const char* pszName;
        bool bBindInfo;
        DWORD grfBindFlags;
        HRESULT hrGetBindInfo;
        std::wstring sUrl;
        bool bToldFile;
    } const cases[] = {
        {"no bind information", false, 0, S_OK, Url(L"sub/page.html"), false},
        {"bind information that fails", true, BINDF_NEEDFILE, E_FAIL, Url(L"sub/page.html"), false},
        {"an asynchronous bind", true, BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE, S_OK, Url(L"sub/page.html"), false},
        {"a bind that needs a file", true, BINDF_NEEDFILE, S_OK, Url(L"sub/page.html"), true},
        {"the same with a query, a fragment and extra slashes", true, BINDF_NEEDFILE | BINDF_PULLDATA, S_OK,
         Url(L"sub//page.html?v=2#top"), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CTestBindInfo bindInfo;
        bindInfo.grfBindFlags = c.grfBindFlags;
        bindInfo.hrGetBindInfo = c.hrGetBindInfo;
        CRecordingSink sink;
        CHandler handler;
        ASSERT_EQ(handler->Start(c.sUrl.c_str(), &sink, c.bBindInfo ? &bindInfo : nullptr, 0, 0), S_OK);

        // A plain request makes seven calls. When the file is asked for, its name goes in as the
        // fifth, after the first four and ahead of the remaining three, which makes eight.
        std::vector<SSinkCall> expected = ServedCalls(c.sUrl, L"text/html", size);
        if (c.bToldFile)
            expected.insert(expected.begin() + 4, Progress(BINDSTATUS_CACHEFILENAMEAVAILABLE, sFile));
        EXPECT_EQ(sink.calls, expected);
        // The bind information is asked exactly once for a request, and the failing case is not
        // tried again.
        EXPECT_EQ(bindInfo.cGetBindInfo, c.bBindInfo ? 1u : 0u);
        EXPECT_EQ(bindInfo.cHeld, 0) << "the BINDINFO was not released";
        // Read is the same for every kind of bind.
        EXPECT_EQ(ReadAll(handler.Object(), 4), body);
    }

    // A refusal tells no file, even to a bind that needs one.
    CTestBindInfo bindInfo;
    bindInfo.grfBindFlags = BINDF_NEEDFILE;
    CRecordingSink sink;
    CHandler handler;
    EXPECT_EQ(handler->Start(Url(L"missing.html").c_str(), &sink, &bindInfo, 0, 0), INET_E_RESOURCE_NOT_FOUND);
    EXPECT_EQ(sink.calls, RefusedCalls(Url(L"missing.html"), INET_E_RESOURCE_NOT_FOUND));
    EXPECT_EQ(bindInfo.cHeld, 0);
}

// The buffer has to live exactly as long as there are bytes left: the read that takes the last
// byte frees it, without waiting for one more read that finds nothing.
TEST_F(HandlerTest, ReadHandsOutPiecesAndReleasesTheBufferWithTheLastByte)
{
    Write(L"ten.bin", "0123456789");
    CHandler handler;
    ASSERT_EQ(handler->Start(Url(L"ten.bin").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    char out[4] = {};
    ULONG cbRead = 99;
    // Asking for zero bytes succeeds and takes nothing. The count starts at 99 to show that Read
    // really writes the 0.
    EXPECT_EQ(handler->Read(out, 0, &cbRead), S_OK);
    EXPECT_EQ(cbRead, 0u);

    // Ten bytes read four at a time. The third read asks for four and gets the two that are left,
    // and still returns S_OK; the end is reported only by the read after it.
    const struct
    {
        ULONG count;
        const char* bytes;
    } steps[] = {{4, "0123"}, {4, "4567"}, {2, "89"}};
    for (const auto& step : steps)
    {
        // Checked before each read, so a buffer freed too early, after the second piece for
        // example, is noticed at the right step.
        EXPECT_TRUE(CQuillmarshOLETestPeer::HoldsBuffer(handler.Object()));
        ASSERT_EQ(handler->Read(out, 4, &cbRead), S_OK);
        ASSERT_EQ(cbRead, step.count);
        EXPECT_EQ(std::string(out, cbRead), step.bytes);
    }
    EXPECT_FALSE(CQuillmarshOLETestPeer::HoldsBuffer(handler.Object()));
    ExpectNothingToRead(handler.Object(), out, 4);
}

TEST_F(HandlerTest, AFileIsServedWholeWhateverItsSize)
{
    // 3,145,728 + 17 bytes: in pieces of 65,536 that is 48 full ones and a last one of 17, so the
    // end of the file does not fall on the edge of a piece.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    // Index 0 gives byte 0, and index 1 gives 7919 >> 3 = 989, of which the low byte 0xDD is kept.
    // Zero bytes occur throughout, so a length taken from a terminator would come out too short.
    // In a 32-bit process the product wraps, which is well defined for an unsigned type.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) >> 3);
    struct
    {
        const wchar_t* pszFile;
        std::string bytes;
        const wchar_t* pszType;
        ULONG cbChunk;
    } const cases[] = {
        // Size zero: both data notifications, and Read has nothing from the start.
        {L"empty.xml", "", L"text/xml", 1},
        {L"big.bin", large, L"text/html", 65536},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testpaths::Narrow(c.pszFile));
        Write(c.pszFile, c.bytes);
        CRecordingSink sink;
        CHandler handler;
        ASSERT_EQ(handler->Start(Url(c.pszFile).c_str(), &sink, nullptr, 0, 0), S_OK);
        EXPECT_EQ(sink.calls, ServedCalls(Url(c.pszFile), c.pszType, static_cast<ULONG>(c.bytes.size())));
        // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of three
        // megabytes.
        EXPECT_TRUE(ReadAll(handler.Object(), c.cbChunk) == c.bytes);
    }
}

// A missing count pointer is refused with E_POINTER whether or not there is anything to read. A
// missing buffer matters only when there are bytes to put into it.
TEST_F(HandlerTest, ReadWritesItsOutCountInEveryStateAndNeedsOne)
{
    Write(L"four.bin", "abcd");
    CHandler handler;
    char out[8] = {};
    // Before Start, a drained request and a failed Start after an unfinished
    // one: nothing to hand out, and the count says so.
    ExpectNothingToRead(handler.Object(), out, 1);
    EXPECT_EQ(handler->Read(nullptr, 10, nullptr), E_POINTER);
    // Without a request a null buffer is no error, since nothing would be written to it; the
    // answer is the same as for a real buffer.
    ExpectNothingToRead(handler.Object(), nullptr, 10);

    ASSERT_EQ(handler->Start(Url(L"four.bin").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    EXPECT_EQ(handler->Read(out, 1, nullptr), E_POINTER);
    // Starts at 5 so that the 0 expected after the failed read is known to have been written by
    // Read.
    ULONG cbRead = 5;
    EXPECT_EQ(handler->Read(nullptr, 1, &cbRead), E_POINTER);
    EXPECT_EQ(cbRead, 0u);
    // Takes two of the four bytes and leaves the request unfinished, which is the state the
    // failing Start below has to clear.
    ASSERT_EQ(handler->Read(out, 2, &cbRead), S_OK);
    EXPECT_EQ(cbRead, 2u);
    EXPECT_EQ(handler->Start(Url(L"missing.bin").c_str(), &m_sink, nullptr, 0, 0), INET_E_RESOURCE_NOT_FOUND);
    ExpectNothingToRead(handler.Object(), out, 8);
    EXPECT_EQ(handler->Read(out, 8, nullptr), E_POINTER);
}

// A Start that fails must not leave the bytes of the previous request behind, or a caller could
// read the old page as the answer to the new URL.
TEST_F(HandlerTest, FailedStartAfterUnfinishedRequestLeavesNothingToRead)
{
    Write(L"page.html", "<p>hello</p>");
    CHandler handler;
    ASSERT_EQ(handler->Start(Url(L"page.html").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    char out[3];
    ULONG cbRead = 0;
    // Three of the twelve bytes are taken, so nine are still held when the next Start fails.
    ASSERT_EQ(handler->Read(out, 3, &cbRead), S_OK);

    EXPECT_EQ(handler->Start(Url(L"missing.html").c_str(), &m_sink, nullptr, 0, 0), INET_E_RESOURCE_NOT_FOUND);
    EXPECT_FALSE(CQuillmarshOLETestPeer::HoldsBuffer(handler.Object()));
    ExpectNothingToRead(handler.Object(), out, 3);

    // The same object serves a new request afterwards.
    ASSERT_EQ(handler->Start(Url(L"page.html").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    // Reading begins at the first byte again and not at offset 3, where the first request was
    // left.
    EXPECT_EQ(ReadAll(handler.Object(), 5), "<p>hello</p>");
}

// Files with a literal "%20" and with a real blank are both on disk, so the outcome shows whether
// an escape was decoded: "a%20b.js" is found under that very name, while "c%20d.js" does not reach
// "c d.js".
TEST_F(HandlerTest, TheUrlReachesTheFileSystemAsWritten)
{
    Write(L"x.png", "PNG");
    Write(L"a%20b.js", "escaped");
    Write(L"c d.js", "blank");
    struct
    {
        const char* pszName;
        std::wstring sUrl;
        HRESULT hr;
        std::wstring sContentPath;
        std::string body;
    } const cases[] = {
        // The scheme prefix is skipped by its length only: another letter
        // case is served like the usual one, and one slash after the colon
        // costs the product segment its first letter.
        {"upper-case scheme", L"QUILLMARSH://" + m_sProduct + L"/x.png", S_OK,
         ProgramFilesFolder() + L"//" + m_sProduct + L"/x.png", "PNG"},
        {"one slash", L"quillmarsh:/" + m_sProduct + L"/x.png", INET_E_RESOURCE_NOT_FOUND,
         ProgramFilesFolder() + L"//" + m_sProduct.substr(1) + L"/x.png", ""},
        // Percent escapes are not decoded.
        {"escape in the file's name", Url(L"a%20b.js"), S_OK, ProgramFilesFolder() + L"//" + m_sProduct + L"/a%20b.js",
         "escaped"},
        {"escape of a blank", Url(L"c%20d.js"), INET_E_RESOURCE_NOT_FOUND,
         ProgramFilesFolder() + L"//" + m_sProduct + L"/c%20d.js", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CHandler handler;
        EXPECT_EQ(handler->Start(c.sUrl.c_str(), &m_sink, nullptr, 0, 0), c.hr);
        EXPECT_EQ(CQuillmarshOLETestPeer::ContentPath(handler.Object()), c.sContentPath);
        EXPECT_EQ(ReadAll(handler.Object(), 16), c.body);
    }
}

TEST_F(HandlerTest, MissingProgramFilesFolderRefusesTheRequest)
{
    Write(L"first.js", "first");
    CHandler handler;
    ASSERT_EQ(handler->Start(Url(L"first.js").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    // Kept for comparison. The first request has to succeed, so that there is an earlier path
    // which a later Start could serve by mistake.
    const std::wstring previous = CQuillmarshOLETestPeer::ContentPath(handler.Object());

    // Stays in scope to the end of the test, so it is in force for both of the Start calls below.
    // The file was written and first served before it.
    CProgramFilesLookupOverride noFolder(&NoProgramFilesFolder);
    // The earlier path is kept, but it is not served for another URL.
    CRecordingSink sink;
    EXPECT_EQ(handler->Start(Url(L"second.js").c_str(), &sink, nullptr, 0, 0), INET_E_RESOURCE_NOT_FOUND);
    EXPECT_EQ(CQuillmarshOLETestPeer::ContentPath(handler.Object()), previous);
    EXPECT_EQ(sink.calls, RefusedCalls(Url(L"second.js"), INET_E_RESOURCE_NOT_FOUND));
    // A handler with no earlier path is refused as well, although first.js exists and was served a
    // moment ago.
    CHandler fresh;
    EXPECT_EQ(fresh->Start(Url(L"first.js").c_str(), &sink, nullptr, 0, 0), INET_E_RESOURCE_NOT_FOUND);
}

// The sink drops the last reference in the middle of Start. Start therefore has to keep its own
// object alive until it returns, or it would go on running in a deleted one.
TEST_F(HandlerTest, HandlerReleasedInsideReportResultFinishesStart)
{
    Write(L"gone.gif", "GIF89a");
    // Counts the module locks of the handlers the test makes.
    com::CModule module;
    CHandler handler;
    // Must be read before the handler is given away: one handler, one lock. The 0 at the end then
    // shows that the object was really destroyed and not leaked.
    ASSERT_EQ(module.GetLockCount(), 1);
    // Taken while the wrapper still holds the object, because Detach passes that reference to the
    // sink. After Start returns the pointer must not be used again.
    IInternetProtocol* pProtocol = &handler.Object();
    m_sink.pReleaseOnResult = handler.Detach();
    EXPECT_EQ(pProtocol->Start(Url(L"gone.gif").c_str(), &m_sink, nullptr, 0, 0), S_OK);
    EXPECT_EQ(m_sink.calls.back(), Result(S_OK));
    EXPECT_EQ(module.GetLockCount(), 0);
}

// Continue, Abort, Terminate and the lock calls answer S_OK without doing anything, and Suspend,
// Resume and Seek answer E_NOTIMPL. The bytes are read only after all of them, so an Abort or
// Terminate that dropped the buffer would fail the last check.
TEST(HandlerMethods, MethodsThatDoNothingLeaveTheRequestReadable)
{
    const std::wstring product = testpaths::UniqueName(L"QmNoop");
    testpaths::CScopedFolder folder(ProgramFilesFolder() + L"\\" + product);
    testpaths::WriteFileBytes(folder.Path() + L"\\f.bmp", "BMdata");
    CInstalledProducts products;
    products.List(testpaths::Narrow(product));
    CRecordingSink sink;
    CHandler handler;
    ASSERT_EQ(handler->Start((L"quillmarsh://" + product + L"/f.bmp").c_str(), &sink, nullptr, 0, 0), S_OK);

    PROTOCOLDATA data = {};
    EXPECT_EQ(handler->Continue(&data), S_OK);
    EXPECT_EQ(handler->Abort(E_ABORT, 0), S_OK);
    EXPECT_EQ(handler->Terminate(0), S_OK);
    EXPECT_EQ(handler->LockRequest(0), S_OK);
    EXPECT_EQ(handler->UnlockRequest(), S_OK);
    EXPECT_EQ(handler->Suspend(), E_NOTIMPL);
    EXPECT_EQ(handler->Resume(), E_NOTIMPL);
    LARGE_INTEGER move = {};
    ULARGE_INTEGER position;
    // A marker value: Seek is refused and must leave the caller's position as it was.
    position.QuadPart = 77;
    EXPECT_EQ(handler->Seek(move, STREAM_SEEK_SET, &position), E_NOTIMPL);
    EXPECT_EQ(position.QuadPart, 77u);
    // These seven are the reports Start made for the served file; none of the methods called since
    // adds one.
    EXPECT_EQ(sink.calls.size(), 7u);
    EXPECT_EQ(ReadAll(handler.Object(), 3), "BMdata");
}

TEST(HandlerIdentity, UnknownIsTheProtocolInfoFaceAndNothingElseIsAnswered)
{
    CHandler handler;
    IUnknown* pUnknown = nullptr;
    IInternetProtocolInfo* pInfo = nullptr;
    IInternetProtocol* pProtocol = nullptr;
    IInternetProtocolRoot* pRoot = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    ASSERT_EQ(handler->QueryInterface(IID_IInternetProtocolInfo, reinterpret_cast<void**>(&pInfo)), S_OK);
    ASSERT_EQ(handler->QueryInterface(IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)), S_OK);
    ASSERT_EQ(handler->QueryInterface(IID_IInternetProtocolRoot, reinterpret_cast<void**>(&pRoot)), S_OK);
    // COM tells whether two pointers belong to one object by comparing their IUnknown, so that
    // question needs one fixed answer. Here it is the IInternetProtocolInfo pointer.
    EXPECT_EQ(static_cast<void*>(pUnknown), static_cast<void*>(pInfo));
    // IInternetProtocol derives from IInternetProtocolRoot, so both share one pointer.
    // IInternetProtocolInfo is a separate base with an address of its own.
    EXPECT_EQ(static_cast<void*>(pRoot), static_cast<void*>(pProtocol));
    EXPECT_NE(static_cast<void*>(pProtocol), static_cast<void*>(pInfo));
    // Every face answers for the same identity.
    IUnknown* pFromProtocol = nullptr;
    ASSERT_EQ(pProtocol->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFromProtocol)), S_OK);
    EXPECT_EQ(pFromProtocol, pUnknown);

    const IID* const refused[] = {&IID_IDispatch, &IID_IQuillmarshOLE, &IID_IInternetPriority,
                                  &IID_IInternetProtocolEx, &IID_IClassFactory};
    for (const IID* piid : refused)
    {
        // Starts as a non-null value to show that a refused QueryInterface clears the out pointer,
        // as COM demands.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    // Five successful queries, five releases. The casts give the elements one common type, which
    // the braced list needs. The handler's own reference is not among them.
    for (IUnknown* p : {static_cast<IUnknown*>(pInfo), static_cast<IUnknown*>(pProtocol), static_cast<IUnknown*>(pRoot),
                        pUnknown, pFromProtocol})
        p->Release();
}
} // namespace
