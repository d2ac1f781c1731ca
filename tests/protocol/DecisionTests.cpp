// DecideRequest, the one decision of Start, on its own: each reason with its
// result code, the values it read on the way, and that a decision for the
// size alone holds no bytes.
#include <gtest/gtest.h>

#include <windows.h>
#include <urlmon.h>

#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "protocol/RequestDecision.h"
#include "tests/protocol/HandlerHarness.h"
#include "tests/support/Bitness.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"

using testpaths::ProgramFilesFolder;

namespace
{
void FreeProcessHeapString(char* pszText) noexcept { ::HeapFree(::GetProcessHeap(), 0, pszText); }
using CUniqueProcessHeapString = CUniqueResource<char*, &FreeProcessHeapString>;

// Starts a Linux program on a path of this prefix. start.exe neither waits for
// a Linux program (not even with /wait) nor tells how it did: the caller
// waits for the outcome.
void StartUnixProgram(const wchar_t* pszProgram, const std::wstring& sPath)
{
    using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);
    const auto pfnUnixFileName = reinterpret_cast<UnixFileNameFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (pfnUnixFileName == nullptr)
        throw std::runtime_error("not under Wine: no Unix file names");
    const CUniqueProcessHeapString unixPath(pfnUnixFileName(sPath.c_str()));
    if (!unixPath)
        throw std::runtime_error("no Unix file name for " + testpaths::Narrow(sPath));
    const std::wstring sUnixPath = testpaths::Widen(unixPath.get());

    wchar_t szSystem[MAX_PATH] = {};
    ::GetSystemDirectoryW(szSystem, MAX_PATH);
    std::wstring sCommandLine = L"\"" + std::wstring(szSystem) + L"\\start.exe\" /unix " + pszProgram +
                                L" \"" + sUnixPath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information = {};
    if (!::CreateProcessW(nullptr, &sCommandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &information))
        throw std::runtime_error("cannot start " + testpaths::Narrow(pszProgram));
    const CUniqueHandle process(information.hProcess);
    const CUniqueHandle thread(information.hThread);
    if (::WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0)
        throw std::runtime_error("start.exe did not finish for " + testpaths::Narrow(pszProgram));
}

// The type of what opens at sPath, FILE_TYPE_UNKNOWN if nothing does.
DWORD FileTypeAt(const std::wstring& sPath)
{
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
    return file ? ::GetFileType(file.get()) : FILE_TYPE_UNKNOWN;
}

// Waits, up to the limit, for what opens at sPath to be of the type; the
// caller checks whether it came to be.
void WaitForFileType(const std::wstring& sPath, DWORD dwType, DWORD dwLimitMs)
{
    const ULONGLONG ullDeadline = ::GetTickCount64() + dwLimitMs;
    while (FileTypeAt(sPath) != dwType && ::GetTickCount64() < ullDeadline)
        ::Sleep(20);
}

// A FIFO made from the Linux side, as Windows has no call that makes one in a
// folder: Wine shows it as a file that is not on disk, and cannot delete it.
class CScopedFifo
{
public:
    explicit CScopedFifo(std::wstring sPath) : m_sPath(std::move(sPath))
    {
        StartUnixProgram(L"/usr/bin/mkfifo", m_sPath);
        WaitForFileType(m_sPath, FILE_TYPE_PIPE, kLimitMs);
    }
    // Gone before the folder that holds it is removed.
    ~CScopedFifo()
    {
        try
        {
            StartUnixProgram(L"/bin/rm", m_sPath);
            WaitForFileType(m_sPath, FILE_TYPE_UNKNOWN, kLimitMs);
        }
        catch (const std::exception&)
        {
        }
    }
    CScopedFifo(const CScopedFifo&) = delete;
    CScopedFifo& operator=(const CScopedFifo&) = delete;

private:
    static constexpr DWORD kLimitMs = 20000;
    std::wstring m_sPath;
};

// DecideRequest on a new handler's behalf: parsed, then decided.
CRequestVerdict Decide(const std::wstring& sUrl, EContentRead contentRead = EContentRead::kSizeOnly)
{
    std::wstring sContentPath;
    return DecideRequest(ParseRequestUrl(sUrl.c_str()), sContentPath, contentRead);
}

// The reason DecideRequest gives, reading the file, on a thread of its
// own: nothing if it has not answered within the limit, as when a read
// blocks. A thread that does not answer is left behind with what it uses.
std::optional<ERequestReason> ReasonWithin(const std::wstring& sUrl, DWORD dwLimitMs)
{
    struct SAnswer
    {
        CUniqueHandle hAnswered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        ERequestReason reason = ERequestReason::kServed;
    };
    const auto answer = std::make_shared<SAnswer>();
    if (!answer->hAnswered)
        throw std::runtime_error("no event");
    std::thread([answer, sUrl] {
        answer->reason = Decide(sUrl, EContentRead::kWholeFile).reason;
        ::SetEvent(answer->hAnswered.get());
    }).detach();
    if (::WaitForSingleObject(answer->hAnswered.get(), dwLimitMs) != WAIT_OBJECT_0)
        return std::nullopt;
    return answer->reason;
}

class Decision : public testing::Test
{
protected:
    Decision() : m_sProduct(testpaths::UniqueName(L"QmDecision")), m_folder(ProgramFilesFolder() + L"\\" + m_sProduct)
    {
        m_products.List(testpaths::Narrow(m_sProduct) + ",Other Product");
        testpaths::WriteFileBytes(m_folder.Path() + L"\\page.xml", "<page/>");
    }

    std::wstring Url(const std::wstring& sPath) const { return L"quillmarsh://" + m_sProduct + L"/" + sPath; }

    std::wstring m_sProduct;
    testpaths::CScopedFolder m_folder;
    CInstalledProducts m_products;
};

TEST_F(Decision, ServedWithEveryValueReadOnTheWay)
{
    const CRequestVerdict verdict = Decide(Url(L"page.xml//"));

    EXPECT_EQ(ERequestReason::kServed, verdict.reason);
    EXPECT_EQ(S_OK, verdict.hrResult);
    ASSERT_TRUE(verdict.location);
    EXPECT_EQ(ProgramFilesFolder(), verdict.location->programFiles.value_or(L"(none)"));
    EXPECT_EQ(ProgramFilesFolder() + L"//" + m_sProduct + L"/page.xml", verdict.location->sContentPath);
    ASSERT_TRUE(verdict.admission);
    ASSERT_TRUE(verdict.admission->productList);
    const CProductListTrace& list = *verdict.admission->productList;
    EXPECT_EQ(L"Tavrin Suite", list.sCommonName);
    EXPECT_FALSE(list.bCommonNameFromRegistry);
    EXPECT_EQ(m_products.CommonFolder(), list.commonFiles.value_or(L"(none)"));
    ASSERT_TRUE(list.listFile);
    EXPECT_EQ(m_products.IniPath(), list.listFile->sPath);
    EXPECT_TRUE(list.listFile->bBound);
    // As the file has them.
    EXPECT_EQ((std::vector<std::wstring>{m_sProduct, L"Other Product"}), list.listFile->listed);
    EXPECT_STREQ(L"text/xml", verdict.pszContentType);
    EXPECT_EQ(7u, verdict.content.dwSize);
    EXPECT_FALSE(verdict.content.pBytes);
}

// The parts every report and check use, formed before any of them.
TEST(RequestUrl, TheTrimmedUrlTheRequestPathAndTheProduct)
{
    const std::optional<CRequestUrl> url = ParseRequestUrl(L"quillmarsh://Some Product/a/page.xml?q=1#f//");
    ASSERT_TRUE(url);
    EXPECT_EQ(L"quillmarsh://Some Product/a/page.xml?q=1#f//", url->sUrl);
    EXPECT_EQ(L"quillmarsh://Some Product/a/page.xml?q=1#f", url->sTrimmedUrl);
    EXPECT_EQ(L"Some Product/a/page.xml?q=1#f", url->sRequestPath);
    EXPECT_EQ(L"Some Product", url->sProduct);
}

TEST_F(Decision, ReadsTheBytesOnlyWhenAskedForTheWholeFile)
{
    const CRequestVerdict verdict = Decide(Url(L"page.xml"), EContentRead::kWholeFile);

    ASSERT_EQ(ERequestReason::kServed, verdict.reason);
    ASSERT_TRUE(verdict.content.pBytes);
    EXPECT_EQ("<page/>", std::string(reinterpret_cast<const char*>(verdict.content.pBytes.get()), verdict.content.dwSize));
    // The file is held open by nobody after the decision: it can go.
    EXPECT_TRUE(::DeleteFileW((m_folder.Path() + L"\\page.xml").c_str()));
}

TEST_F(Decision, EachRefusalHasItsReasonAndResult)
{
    testpaths::CreateFolders(m_folder.Path() + L"\\sub");
    // More than a 32-bit process can hold, and more than a DWORD can count:
    // told as such though no byte is read.
    handler_harness::WriteSparseFile(m_folder.Path() + L"\\huge.bin", 3LL << 30);
    handler_harness::WriteSparseFile(m_folder.Path() + L"\\huger.bin", 5LL << 30);
    if (HasFatalFailure())
        return;
    struct
    {
        std::wstring sUrl;
        ERequestReason reason;
        HRESULT hrResult;
    } const cases[] = {
        {Url(L"a..b.js"), ERequestReason::kParentReference, INET_E_INVALID_URL},
        {Url(L"page.xml?x=../y"), ERequestReason::kParentReference, INET_E_INVALID_URL},
        {Url(std::wstring(300, L'a')), ERequestReason::kPathTooLong, INET_E_INVALID_URL},
        {L"quillmarsh://./" + m_sProduct + L"/page.xml", ERequestReason::kNotAProduct, INET_E_RESOURCE_NOT_FOUND},
        {L"quillmarsh://Nobody/page.xml", ERequestReason::kNotListed, INET_E_RESOURCE_NOT_FOUND},
        {Url(L"NUL.xml"), ERequestReason::kDeviceName, INET_E_RESOURCE_NOT_FOUND},
        {Url(L"sub"), ERequestReason::kNotAFile, INET_E_RESOURCE_NOT_FOUND},
        {Url(L"missing.xml"), ERequestReason::kNotFound, INET_E_RESOURCE_NOT_FOUND},
#ifndef _WIN64  // bitness: a 64-bit process can hold 3 GiB
        {Url(L"huge.bin"), ERequestReason::kOutOfMemory, E_OUTOFMEMORY},
#endif
        {Url(L"huger.bin"), ERequestReason::kOutOfMemory, E_OUTOFMEMORY},
    };
    for (const auto& c : cases)
    {
        const CRequestVerdict verdict = Decide(c.sUrl);
        EXPECT_EQ(c.reason, verdict.reason) << testpaths::Narrow(c.sUrl);
        EXPECT_EQ(c.hrResult, verdict.hrResult) << testpaths::Narrow(c.sUrl);
        EXPECT_EQ(nullptr, verdict.pszContentType) << testpaths::Narrow(c.sUrl);
        EXPECT_EQ(0u, verdict.content.dwSize) << testpaths::Narrow(c.sUrl);
    }
}

// Neither missing nor a folder, a FIFO opens as a file does: only the check
// of what was opened keeps it from being read, and a read of one may block.
TEST_F(Decision, AFifoUnderTheProductFolderIsNotAFile)
{
    const CScopedFifo fifo(m_folder.Path() + L"\\pipe.js");
    // Else the case would prove nothing.
    ASSERT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), FileTypeAt(m_folder.Path() + L"\\pipe.js"));

    const std::optional<ERequestReason> reason = ReasonWithin(Url(L"pipe.js"), 20000);

    ASSERT_TRUE(reason) << "no answer within 20 s";
    EXPECT_EQ(ERequestReason::kNotAFile, *reason);
}

TEST_F(Decision, ADotProductIsRefusedBeforeTheListIsRead)
{
    m_products.List(".," + testpaths::Narrow(m_sProduct));

    const CRequestVerdict verdict =
        Decide((L"quillmarsh://./" + m_sProduct + L"/page.xml"));

    EXPECT_EQ(ERequestReason::kNotAProduct, verdict.reason);
    ASSERT_TRUE(verdict.admission);
    EXPECT_FALSE(verdict.admission->productList);
}

// Listed or not, a segment that Windows would read as more than one folder
// name, a drive or a stream is never admitted: ".\\" would open all of
// Program Files, the list itself among it.
TEST_F(Decision, ASegmentThatIsNoOneFolderNameIsNeverAdmitted)
{
    testpaths::WriteFileBytes(ProgramFilesFolder() + L"\\" + m_sProduct + L"\\x.js", "x");
    m_products.List(".\\,\\,.\\.,\\\\,C:," + testpaths::Narrow(m_sProduct) + "\\.," + testpaths::Narrow(m_sProduct));
    const std::wstring sListTail = m_products.IniPath().substr(ProgramFilesFolder().size() + 1);
    const std::wstring urls[] = {
        L"quillmarsh://.\\/" + m_sProduct + L"/page.xml",
        L"quillmarsh://.\\/" + sListTail,
        L"quillmarsh://\\/" + m_sProduct + L"/page.xml",
        L"quillmarsh://.\\./" + m_sProduct + L"/page.xml",
        L"quillmarsh://\\\\/" + m_sProduct + L"/page.xml",
        L"quillmarsh://" + m_sProduct + L"\\./x.js",
        L"quillmarsh://C:/" + m_sProduct + L"/page.xml",
    };
    for (const std::wstring& sUrl : urls)
    {
        const CRequestVerdict verdict = Decide(sUrl);
        EXPECT_EQ(ERequestReason::kNotAProduct, verdict.reason) << testpaths::Narrow(sUrl);
        ASSERT_TRUE(verdict.admission) << testpaths::Narrow(sUrl);
        EXPECT_FALSE(verdict.admission->productList) << "the list was read for " << testpaths::Narrow(sUrl);
    }
    // The product as it is listed is served as ever.
    EXPECT_EQ(ERequestReason::kServed, Decide(Url(L"page.xml")).reason);
}

// No copy is made of a URL that no Windows path could hold: refused at once,
// with nothing read.
TEST_F(Decision, AUrlLongerThanAnyPathIsRefusedBeforeItIsCopied)
{
    const std::wstring sAtCap = Url(L"page.xml?") + std::wstring(32767 - Url(L"page.xml?").size(), L'q');
    ASSERT_EQ(32767u, sAtCap.size());
    const CRequestVerdict atCap = Decide(sAtCap);
    EXPECT_EQ(ERequestReason::kServed, atCap.reason);

    const std::wstring sPastCap = sAtCap + L"q";
    const CRequestVerdict pastCap = Decide(sPastCap);
    EXPECT_EQ(ERequestReason::kUrlTooLong, pastCap.reason);
    EXPECT_EQ(INET_E_INVALID_URL, pastCap.hrResult);
    EXPECT_FALSE(ParseRequestUrl(sPastCap.c_str())) << "copied";
    EXPECT_FALSE(pastCap.location);
    EXPECT_FALSE(pastCap.admission);
}

// The list's mutex as a writer holds it, on a thread of the test's own.
class CListWriter
{
public:
    explicit CListWriter(const std::wstring& sListPath)
    {
        if (!OpenFileMutex(m_hMutex, sListPath))
            throw std::runtime_error("no mutex");
    }
    // Takes the mutex on a thread that then ends without letting go of it.
    void Abandon() const
    {
        const HANDLE hMutex = m_hMutex.get();
        std::thread([hMutex] { ::WaitForSingleObject(hMutex, INFINITE); }).join();
    }
    HANDLE Mutex() const { return m_hMutex.get(); }

private:
    CUniqueHandle m_hMutex;
};

TEST_F(Decision, AListWhoseWriterHoldsItsMutexIsNotRead)
{
    const CListWriter writer(m_products.IniPath());
    // Held for longer than a request waits: refused as busy, after the wait.
    {
        const HANDLE hMutex = writer.Mutex();
        CUniqueHandle hTaken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        CUniqueHandle hDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::thread holder([&] {
            ::WaitForSingleObject(hMutex, INFINITE);
            ::SetEvent(hTaken.get());
            ::WaitForSingleObject(hDone.get(), 30000);
            ::ReleaseMutex(hMutex);
        });
        ::WaitForSingleObject(hTaken.get(), 30000);
        const ULONGLONG ullStart = ::GetTickCount64();
        const CRequestVerdict busy = Decide(Url(L"page.xml"));
        const ULONGLONG ullWaited = ::GetTickCount64() - ullStart;
        ::SetEvent(hDone.get());
        holder.join();
        EXPECT_EQ(ERequestReason::kListBusy, busy.reason);
        EXPECT_EQ(INET_E_RESOURCE_NOT_FOUND, busy.hrResult);
        ASSERT_TRUE(busy.admission && busy.admission->productList && busy.admission->productList->listFile);
        EXPECT_EQ(EFileLock::kTimedOut, busy.admission->productList->listFile->lock);
        EXPECT_TRUE(busy.admission->productList->listFile->listed.empty());
        // It did wait, and not for ever.
        EXPECT_GE(ullWaited, 80u);
        EXPECT_LT(ullWaited, 20000u);
    }
    // Let go of: served again.
    EXPECT_EQ(ERequestReason::kServed, Decide(Url(L"page.xml")).reason);

    // A writer that ended mid-write: this one request is refused, and the
    // mutex is let go, so the next one is served.
    writer.Abandon();
    const CRequestVerdict abandoned = Decide(Url(L"page.xml"));
    EXPECT_EQ(ERequestReason::kListAbandoned, abandoned.reason);
    ASSERT_TRUE(abandoned.admission && abandoned.admission->productList && abandoned.admission->productList->listFile);
    EXPECT_EQ(EFileLock::kAbandoned, abandoned.admission->productList->listFile->lock);
    EXPECT_EQ(ERequestReason::kServed, Decide(Url(L"page.xml")).reason);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ::WaitForSingleObject(writer.Mutex(), 0)) << "the mutex was kept";
    ::ReleaseMutex(writer.Mutex());
}

// A writer in another session (an installer's action in session 0) holds
// the global mutex alone: the request waits for it too, then is refused.
TEST_F(Decision, AWriterThatHoldsOnlyTheGlobalMutexKeepsTheListUnread)
{
    const CUniqueHandle hGlobal(::CreateMutexW(nullptr, FALSE, GlobalFileMutexName(m_products.IniPath()).c_str()));
    ASSERT_TRUE(hGlobal);
    CUniqueHandle hTaken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CUniqueHandle hDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread holder([&] {
        ::WaitForSingleObject(hGlobal.get(), INFINITE);
        ::SetEvent(hTaken.get());
        ::WaitForSingleObject(hDone.get(), 30000);
        ::ReleaseMutex(hGlobal.get());
    });
    ::WaitForSingleObject(hTaken.get(), 30000);
    const CRequestVerdict busy = Decide(Url(L"page.xml"));
    ::SetEvent(hDone.get());
    holder.join();
    EXPECT_EQ(ERequestReason::kListBusy, busy.reason);
    // Let go of: served again.
    EXPECT_EQ(ERequestReason::kServed, Decide(Url(L"page.xml")).reason);
}

TEST_F(Decision, TheListIsNotReadWithoutACommonFilesFolderNorFoundWhereItIsNot)
{
    {
        const testpaths::CScopedEnvironment unset(testpaths::kCommonFilesVariable, L"", false);
        const CRequestVerdict verdict = Decide(Url(L"page.xml"));
        EXPECT_EQ(ERequestReason::kNoCommonFiles, verdict.reason);
        ASSERT_TRUE(verdict.admission);
        ASSERT_TRUE(verdict.admission->productList);
        EXPECT_FALSE(verdict.admission->productList->commonFiles);
        EXPECT_FALSE(verdict.admission->productList->listFile);
    }
    m_products.RemoveIni();
    const CRequestVerdict verdict = Decide(Url(L"page.xml"));
    EXPECT_EQ(ERequestReason::kListMissing, verdict.reason);
    ASSERT_TRUE(verdict.admission && verdict.admission->productList && verdict.admission->productList->listFile);
    EXPECT_FALSE(verdict.admission->productList->listFile->bBound);
    EXPECT_TRUE(verdict.admission->productList->listFile->listed.empty());
}

// A list that is there but cannot be read is told apart from one that is
// missing and from one that lists nothing: each state is made for real and
// undone before the next.
TEST_F(Decision, AListThatIsThereButCannotBeReadIsUnreadable)
{
    const std::wstring sList = m_products.IniPath();
    {
        const CUniqueFileHandle heldAway(::CreateFileW(sList.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(heldAway);
        const CRequestVerdict verdict = Decide(Url(L"page.xml"));
        EXPECT_EQ(ERequestReason::kListUnreadable, verdict.reason) << "held open without sharing";
        ASSERT_TRUE(verdict.admission && verdict.admission->productList && verdict.admission->productList->listFile);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), verdict.admission->productList->listFile->dwReadError);
    }
    {
        // The name of the list's mutex taken by another kind of object.
        const CUniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, FileMutexName(sList).c_str()));
        ASSERT_TRUE(event);
        const CRequestVerdict verdict = Decide(Url(L"page.xml"));
        EXPECT_EQ(ERequestReason::kListUnreadable, verdict.reason) << "mutex name taken";
        ASSERT_TRUE(verdict.admission && verdict.admission->productList && verdict.admission->productList->listFile);
        EXPECT_FALSE(verdict.admission->productList->listFile->bBound);
        EXPECT_TRUE(verdict.admission->productList->listFile->bFileFound);
    }
    m_products.RemoveIni();
    ASSERT_TRUE(::CreateDirectoryW(sList.c_str(), nullptr));
    EXPECT_EQ(ERequestReason::kListUnreadable, Decide(Url(L"page.xml")).reason) << "a folder";
    ASSERT_TRUE(::RemoveDirectoryW(sList.c_str()));

    // Read, and listing nothing: not listed; not there: missing.
    testpaths::WriteFileBytes(sList, "[InstalledProducts]\r\ndependencies=\r\n");
    const CRequestVerdict empty = Decide(Url(L"page.xml"));
    EXPECT_EQ(ERequestReason::kNotListed, empty.reason);
    ASSERT_TRUE(empty.admission && empty.admission->productList && empty.admission->productList->listFile);
    EXPECT_EQ(0u, empty.admission->productList->listFile->dwReadError);
    m_products.RemoveIni();
    EXPECT_EQ(ERequestReason::kListMissing, Decide(Url(L"page.xml")).reason);
}

TEST_F(Decision, WithoutProgramFilesTheEarlierContentPathIsCheckedButNotServed)
{
    const std::wstring sEarlier = ProgramFilesFolder() + L"//" + m_sProduct + L"/page.xml";
    const handler_harness::CProgramFilesLookupOverride noFolder(&handler_harness::NoProgramFilesFolder);
    const CRequestVerdict fresh = Decide(Url(L"page.xml"));
    std::wstring sKept = sEarlier;
    const CRequestVerdict again = DecideRequest(ParseRequestUrl(Url(L"other.xml").c_str()), sKept, EContentRead::kSizeOnly);
    std::wstring sDotted = L"C:\\a..b";
    const CRequestVerdict dotted = DecideRequest(ParseRequestUrl(Url(L"page.xml").c_str()), sDotted, EContentRead::kSizeOnly);

    EXPECT_EQ(ERequestReason::kNoProgramFiles, fresh.reason);
    EXPECT_EQ(INET_E_RESOURCE_NOT_FOUND, fresh.hrResult);
    ASSERT_TRUE(fresh.location);
    EXPECT_FALSE(fresh.location->programFiles);
    EXPECT_EQ(L"", fresh.location->sContentPath);
    EXPECT_FALSE(fresh.admission);

    EXPECT_EQ(ERequestReason::kNoProgramFiles, again.reason);
    EXPECT_EQ(sEarlier, again.location->sContentPath);
    EXPECT_EQ(sEarlier, sKept) << "the kept path was replaced without a folder";

    EXPECT_EQ(ERequestReason::kParentReference, dotted.reason);
    EXPECT_EQ(INET_E_INVALID_URL, dotted.hrResult);
}

// Only what the URL's text shows wrong makes an invalid URL, only memory has
// a code of its own, and everything else is "not found": what a client sees
// of a reason follows from what the reason is, not from a second list.
TEST(DecisionResults, OnlyTheUrlsTextMakesAnInvalidUrlAndOnlyMemoryHasItsOwnCode)
{
    for (const CRequestReasonRow& row : kRequestReasons)
    {
        const bool bUrlText = row.reason == ERequestReason::kParentReference ||
                              row.reason == ERequestReason::kPathTooLong || row.reason == ERequestReason::kUrlTooLong;
        const HRESULT hrExpected = row.reason == ERequestReason::kServed       ? S_OK
                                   : bUrlText                                 ? INET_E_INVALID_URL
                                   : row.reason == ERequestReason::kOutOfMemory ? E_OUTOFMEMORY
                                                                                : INET_E_RESOURCE_NOT_FOUND;
        EXPECT_EQ(hrExpected, RequestResult(row.reason)) << testpaths::Narrow(row.pszId);
    }
}

} // namespace
