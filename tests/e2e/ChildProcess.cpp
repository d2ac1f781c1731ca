#include "tests/e2e/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <new>
#include <thread>

#include "common/WinResources.h"
#include "tests/support/TestPaths.h"

namespace e2e
{
namespace
{
// Drains a pipe into a string until every writer has gone.
void ReadAll(HANDLE hPipe, std::string* pText)
{
    char chunk[65536];
    DWORD cbRead = 0;
    while (::ReadFile(hPipe, chunk, sizeof chunk, &cbRead, nullptr) && cbRead > 0)
        pText->append(chunk, cbRead);
}

void FreeEnvironment(wchar_t* pszBlock) noexcept
{
    ::FreeEnvironmentStringsW(pszBlock);
}

bool NameIs(const std::wstring& sEntry, const std::wstring& sName)
{
    return sEntry.size() > sName.size() && sEntry[sName.size()] == L'=' &&
           ::CompareStringOrdinal(sEntry.data(), static_cast<int>(sName.size()), sName.data(),
                                  static_cast<int>(sName.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment block with the changes made; empty for none.
std::wstring EnvironmentBlock(const CEnvironmentChanges& changes)
{
    std::wstring sBlock;
    if (changes.empty())
        return sBlock;
    const CUniqueResource<wchar_t*, &FreeEnvironment> current(::GetEnvironmentStringsW());
    for (const wchar_t* pszEntry = current.get(); pszEntry != nullptr && *pszEntry != L'\0';
         pszEntry += std::wcslen(pszEntry) + 1)
    {
        const std::wstring sEntry = pszEntry;
        bool bChanged = false;
        for (const CEnvironmentChange& change : changes)
            bChanged = bChanged || NameIs(sEntry, change.sName);
        if (!bChanged)
            sBlock += sEntry + L'\0';
    }
    for (const CEnvironmentChange& change : changes)
    {
        if (change.value)
            sBlock += change.sName + L"=" + *change.value + L'\0';
    }
    sBlock += L'\0';
    return sBlock;
}

std::wstring LastErrorText(const wchar_t* pszWhat)
{
    return std::wstring(pszWhat) + L" failed with error " + std::to_wstring(::GetLastError());
}

// The children run since the current test started, and those its suite's
// set-up ran. Each failure prints the ones it has not printed yet in this
// test, so that an assertion on one value (a line of the report, a JSON
// member) still shows how the child ended and what it said.
class CChildRunLog final : public testing::EmptyTestEventListener
{
public:
    void Add(const CChildResult& result)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        (m_bInTest ? m_testRuns : m_suiteRuns).push_back(result);
    }

    void OnTestStart(const testing::TestInfo&) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bInTest = true;
        m_testRuns.clear();
        m_nSuiteRunsPrinted = 0;
        m_nTestRunsPrinted = 0;
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bInTest = false;
        m_testRuns.clear();
    }
    void OnTestSuiteEnd(const testing::TestSuite&) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_suiteRuns.clear();
    }
    void OnTestPartResult(const testing::TestPartResult& part) override
    {
        if (!part.failed())
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        PrintFrom(m_suiteRuns, m_nSuiteRunsPrinted, "of the suite's set-up");
        PrintFrom(m_testRuns, m_nTestRunsPrinted, "of this test");
        std::fflush(stdout);
    }

private:
    static void PrintFrom(const std::vector<CChildResult>& runs, std::size_t& nPrinted, const char* pszWhose)
    {
        for (; nPrinted < runs.size(); ++nPrinted)
            std::printf("--- child %u %s ---\n%s\n", static_cast<unsigned>(nPrinted + 1), pszWhose,
                        Describe(runs[nPrinted]).c_str());
    }

    std::mutex m_mutex;
    bool m_bInTest = false;
    std::vector<CChildResult> m_suiteRuns;
    std::vector<CChildResult> m_testRuns;
    std::size_t m_nSuiteRunsPrinted = 0;
    std::size_t m_nTestRunsPrinted = 0;
};

// Appended before main runs, so that no test is running yet: GoogleTest
// owns the listener from then on and deletes it at exit.
CChildRunLog* AppendChildRunLog() noexcept
{
    CChildRunLog* pLog = new (std::nothrow) CChildRunLog();
    if (pLog != nullptr)
        testing::UnitTest::GetInstance()->listeners().Append(pLog);
    return pLog;
}

CChildRunLog* const g_pChildRunLog = AppendChildRunLog();

CChildResult RunChildProcess(const std::wstring& sProgram, const std::vector<std::wstring>& arguments,
                             DWORD dwTimeoutMs, const CEnvironmentChanges& environment);
} // namespace

std::wstring QuoteArgument(const std::wstring& sArgument)
{
    if (!sArgument.empty() && sArgument.find_first_of(L" \t\"") == std::wstring::npos)
        return sArgument;
    std::wstring sQuoted = L"\"";
    std::size_t nBackslashes = 0;
    for (const wchar_t ch : sArgument)
    {
        if (ch == L'\\')
        {
            ++nBackslashes;
            continue;
        }
        // Backslashes before a quote are doubled, the quote escaped.
        sQuoted.append(ch == L'"' ? nBackslashes * 2 + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        sQuoted += ch;
    }
    sQuoted.append(nBackslashes * 2, L'\\');
    sQuoted += L'"';
    return sQuoted;
}

CChildResult RunChild(const std::wstring& sProgram, const std::vector<std::wstring>& arguments, DWORD dwTimeoutMs,
                      const CEnvironmentChanges& environment)
{
    CChildResult result = RunChildProcess(sProgram, arguments, dwTimeoutMs, environment);
    if (g_pChildRunLog != nullptr)
        g_pChildRunLog->Add(result);
    return result;
}

namespace
{
CChildResult RunChildProcess(const std::wstring& sProgram, const std::vector<std::wstring>& arguments,
                             DWORD dwTimeoutMs, const CEnvironmentChanges& environment)
{
    CChildResult result;
    result.sCommandLine = QuoteArgument(sProgram);
    for (const std::wstring& sArgument : arguments)
        result.sCommandLine += L" " + QuoteArgument(sArgument);
    std::wstring sCommandLine = result.sCommandLine;

    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    CUniqueHandle outRead, outWrite, errRead, errWrite;
    if (!::CreatePipe(outRead.put(), outWrite.put(), &inheritable, 0) ||
        !::CreatePipe(errRead.put(), errWrite.put(), &inheritable, 0))
    {
        result.sStartError = LastErrorText(L"CreatePipe");
        return result;
    }
    ::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    CUniqueFileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                          OPEN_EXISTING, 0, nullptr));

    // Every process the child starts belongs to the job and dies with it.
    CUniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
    {
        result.sStartError = LastErrorText(L"CreateJobObject");
        return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input ? input.get() : nullptr;
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION information = {};
    const ULONGLONG ullStart = ::GetTickCount64();
    std::wstring sEnvironment = EnvironmentBlock(environment);
    // Wine now and then fails to start a 64-bit process on a loaded machine
    // with ERROR_INTERNAL_ERROR, before the program runs: that start is tried
    // again, a few times; any other failure, or the program's own, is not.
    BOOL bCreated = FALSE;
    for (int nAttempt = 0; nAttempt < 3; ++nAttempt)
    {
        bCreated = ::CreateProcessW(nullptr, &sCommandLine[0], nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                    sEnvironment.empty() ? nullptr : &sEnvironment[0], nullptr, &startup,
                                    &information);
        if (bCreated || ::GetLastError() != ERROR_INTERNAL_ERROR)
            break;
        ::Sleep(200);
    }
    if (!bCreated)
    {
        result.sStartError = LastErrorText(L"CreateProcess") + L" for " + sCommandLine;
        return result;
    }
    CUniqueHandle process(information.hProcess);
    CUniqueHandle thread(information.hThread);
    ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(thread.get());
    result.bStarted = true;
    // Only the child may hold the write ends now, or the readers never end.
    outWrite.reset();
    errWrite.reset();
    input.reset();

    std::thread outReader(ReadAll, outRead.get(), &result.sOut);
    std::thread errReader(ReadAll, errRead.get(), &result.sErr);
    if (::WaitForSingleObject(process.get(), dwTimeoutMs) != WAIT_OBJECT_0)
    {
        result.bTimedOut = true;
        ::TerminateJobObject(job.get(), ERROR_TIMEOUT);
        ::WaitForSingleObject(process.get(), 10000);
    }
    ::GetExitCodeProcess(process.get(), &result.dwExitCode);
    result.dwElapsedMs = static_cast<DWORD>(::GetTickCount64() - ullStart);
    // Children the child left behind still hold the pipes: they go with the job.
    job.reset();
    outReader.join();
    errReader.join();
    return result;
}
} // namespace

std::string Describe(const CChildResult& result)
{
    const auto clip = [](const std::string& sText) {
        return sText.size() > 4000 ? sText.substr(0, 4000) + "..." : sText;
    };
    // The state comes first: a message reader (and a test) looks there.
    const std::string sCommand = "\ncommand: " + clip(testpaths::Narrow(result.sCommandLine));
    if (!result.bStarted)
        return "not started: " + testpaths::Narrow(result.sStartError) + sCommand;
    char szHead[96] = {};
    std::snprintf(szHead, sizeof szHead, "%s exit code 0x%08lX after %lu ms",
                  result.bTimedOut ? "HUNG, killed;" : "ended:", static_cast<unsigned long>(result.dwExitCode),
                  static_cast<unsigned long>(result.dwElapsedMs));
    return szHead + sCommand + "\n--- stdout ---\n" + clip(result.sOut) + "\n--- stderr ---\n" + clip(result.sErr);
}

void PrintTo(const CChildResult& result, std::ostream* pOut)
{
    *pOut << Describe(result);
}
} // namespace e2e
