// The clients the end-to-end tests drive, each in a process of its own
// with a hard time limit: Wine's msxml through cscript (xmlclient.js) and
// qmfetch.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eEnvironment.h"

namespace e2e
{
// A client that takes longer than this is taken as hung and killed.
constexpr DWORD kClientLimitMs = 30000;
// How long xmlclient.js waits for an asynchronous request by itself.
constexpr DWORD kScriptWaitMs = 15000;

enum class EScriptClient
{
    XmlHttp30Sync,
    XmlHttp30Async,
    XmlHttp60Sync,
    XmlHttp60Async,
    Document30Sync,
    Document60Async,
};

const wchar_t* ClientName(EScriptClient client);
// For GoogleTest's messages.
void PrintTo(EScriptClient client, std::ostream* pOut);
bool IsDocumentClient(EScriptClient client);

struct CScriptRun
{
    CChildResult child;
    // The line after "RESULT ", or empty when the script printed none.
    std::string sResult;
    // For an XMLHTTP client that succeeded: the body as msxml got it.
    std::string sBody;
};
// For GoogleTest's messages: the child, and the result line.
void PrintTo(const CScriptRun& run, std::ostream* pOut);

// Runs xmlclient.js for one URL; its files live in scratch.
CScriptRun RunScriptClient(EScriptClient client, const std::wstring& sUrl, const CScratchFolder& scratch,
                           DWORD dwLimitMs = kClientLimitMs, const CEnvironmentChanges& environment = {});

// urlmon's synchronous calls, as qm_sync_client (SyncClient.cpp) makes them.
enum class ESyncClient
{
    DownloadToFile,
    DownloadToCacheFile,
    OpenBlockingStream,
    BindToStorage,
};

inline constexpr ESyncClient kSyncClients[] = {ESyncClient::DownloadToFile, ESyncClient::DownloadToCacheFile,
                                               ESyncClient::OpenBlockingStream, ESyncClient::BindToStorage};

const char* ClientName(ESyncClient client);
void PrintTo(ESyncClient client, std::ostream* pOut);

struct CSyncRun
{
    CChildResult child;
    // The output file exists: the client saved a body.
    bool bSaved = false;
    std::string sBody;
};
// For GoogleTest's messages: the child, and whether it saved a body.
void PrintTo(const CSyncRun& run, std::ostream* pOut);

// Runs qm_sync_client for one URL, its output file in scratch.
CSyncRun RunSyncClient(ESyncClient client, const std::wstring& sUrl, const CScratchFolder& scratch,
                       const CEnvironmentChanges& environment = {});

// Registers the test handler of qmstall: (StallHandler.cpp) machine-wide in
// this prefix, for the rest of the run: tests in other processes may use it
// at the same time, and the prefix is made anew for each run.
void RegisterStallHandler();

// Runs qmfetch with these arguments.
CChildResult RunQmFetch(const std::vector<std::wstring>& arguments, DWORD dwLimitMs = kClientLimitMs,
                        const CEnvironmentChanges& environment = {});

// A line of qmfetch's report that starts with sLabel ("result:"), without
// the label and the blanks after it; empty when there is none.
std::string ReportValue(const std::string& sReport, const std::string& sLabel);

// "0x800C0005" for a result code.
std::string HexCode(DWORD dwCode);
} // namespace e2e
