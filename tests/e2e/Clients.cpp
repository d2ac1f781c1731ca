#include "tests/e2e/Clients.h"

#include <cstdio>
#include <stdexcept>

#include "common/WinResources.h"
#include "tests/e2e/StallHandler.h"

namespace e2e
{
namespace
{
void WriteMachineValue(const std::wstring& sKey, const wchar_t* pszName, const std::wstring& sValue)
{
    CUniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, sKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS ||
        ::RegSetValueExW(key.get(), pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(sValue.c_str()),
                         static_cast<DWORD>((sValue.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write HKLM\\" + testpaths::Narrow(sKey));
}

struct CClientInfo
{
    const wchar_t* pszName;
    const wchar_t* pszKind;
    const wchar_t* pszProgId;
    const wchar_t* pszMode;
};

CClientInfo Info(EScriptClient client)
{
    switch (client)
    {
    case EScriptClient::XmlHttp30Sync:
        return {L"XmlHttp30Sync", L"xmlhttp", L"Msxml2.XMLHTTP", L"sync"};
    case EScriptClient::XmlHttp30Async:
        return {L"XmlHttp30Async", L"xmlhttp", L"Msxml2.XMLHTTP", L"async"};
    case EScriptClient::XmlHttp60Sync:
        return {L"XmlHttp60Sync", L"xmlhttp", L"Msxml2.XMLHTTP.6.0", L"sync"};
    case EScriptClient::XmlHttp60Async:
        return {L"XmlHttp60Async", L"xmlhttp", L"Msxml2.XMLHTTP.6.0", L"async"};
    case EScriptClient::Document30Sync:
        return {L"Document30Sync", L"document", L"Msxml2.DOMDocument", L"sync"};
    case EScriptClient::Document60Async:
        return {L"Document60Async", L"document", L"Msxml2.DOMDocument.6.0", L"async"};
    }
    return {L"?", L"?", L"?", L"?"};
}

std::string ResultLine(const std::string& sOut)
{
    const std::size_t nStart = sOut.find("RESULT ");
    if (nStart == std::string::npos)
        return std::string();
    std::string sLine = sOut.substr(nStart + 7, sOut.find('\n', nStart) - (nStart + 7));
    while (!sLine.empty() && (sLine.back() == '\r' || sLine.back() == ' '))
        sLine.pop_back();
    return sLine;
}
} // namespace

const wchar_t* ClientName(EScriptClient client)
{
    return Info(client).pszName;
}

void PrintTo(EScriptClient client, std::ostream* pOut)
{
    *pOut << testpaths::Narrow(ClientName(client));
}

bool IsDocumentClient(EScriptClient client)
{
    return std::wstring(Info(client).pszKind) == L"document";
}

void PrintTo(const CScriptRun& run, std::ostream* pOut)
{
    *pOut << Describe(run.child) << "\nresult line: " << (run.sResult.empty() ? "(none)" : run.sResult);
}

CScriptRun RunScriptClient(EScriptClient client, const std::wstring& sUrl, const CScratchFolder& scratch,
                           DWORD dwLimitMs, const CEnvironmentChanges& environment)
{
    const CClientInfo info = Info(client);
    const std::wstring sScript = CopyScript(L"xmlclient.js", scratch.Path());
    const std::wstring sHexFile = scratch.File(L"body.xml");
    std::vector<std::wstring> arguments = {L"//nologo", sScript, info.pszKind, info.pszProgId, info.pszMode, sUrl};
    if (!IsDocumentClient(client))
        arguments.push_back(sHexFile);
    arguments.push_back(std::to_wstring(kScriptWaitMs));

    CScriptRun run;
    run.child = RunChild(SystemProgram(L"cscript.exe"), arguments, dwLimitMs, environment);
    run.sResult = ResultLine(run.child.sOut);
    if (!IsDocumentClient(client) && run.sResult.compare(0, 3, "ok ") == 0 && testpaths::FileExists(sHexFile))
        run.sBody = BytesFromSavedHex(testpaths::ReadFileBytes(sHexFile));
    return run;
}

namespace
{
struct CSyncClientInfo
{
    ESyncClient client;
    const char* pszName;
    const wchar_t* pszMode; // qm_sync_client's first argument
};

const CSyncClientInfo kSyncClientInfo[] = {
    {ESyncClient::DownloadToFile, "DownloadToFile", L"download-to-file"},
    {ESyncClient::DownloadToCacheFile, "DownloadToCacheFile", L"cache-file"},
    {ESyncClient::OpenBlockingStream, "OpenBlockingStream", L"blocking-stream"},
    {ESyncClient::BindToStorage, "BindToStorage", L"bind-to-storage"},
};

const CSyncClientInfo& Info(ESyncClient client)
{
    for (const CSyncClientInfo& info : kSyncClientInfo)
    {
        if (info.client == client)
            return info;
    }
    throw std::logic_error("a synchronous client without its row");
}
} // namespace

const char* ClientName(ESyncClient client)
{
    return Info(client).pszName;
}

void PrintTo(ESyncClient client, std::ostream* pOut)
{
    *pOut << ClientName(client);
}

void PrintTo(const CSyncRun& run, std::ostream* pOut)
{
    *pOut << Describe(run.child) << "\nbody saved: " << (run.bSaved ? "yes" : "no") << ", " << run.sBody.size()
          << " bytes";
}

CSyncRun RunSyncClient(ESyncClient client, const std::wstring& sUrl, const CScratchFolder& scratch,
                       const CEnvironmentChanges& environment)
{
    const wchar_t* pszMode = Info(client).pszMode;
    const std::wstring sOut = scratch.File(L"body.out");
    CSyncRun run;
    run.child = RunChild(SyncClientExe(), {pszMode, sUrl, sOut}, kClientLimitMs, environment);
    run.bSaved = testpaths::FileExists(sOut);
    if (run.bSaved)
        run.sBody = testpaths::ReadFileBytes(sOut);
    return run;
}

void RegisterStallHandler()
{
    const std::wstring sClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kStallHandlerClsid;
    WriteMachineValue(sClassKey + L"\\InprocServer32", nullptr, StallHandlerDll());
    WriteMachineValue(sClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    WriteMachineValue(L"Software\\Classes\\PROTOCOLS\\Handler\\qmstall", L"CLSID", kStallHandlerClsid);
}

CChildResult RunQmFetch(const std::vector<std::wstring>& arguments, DWORD dwLimitMs,
                        const CEnvironmentChanges& environment)
{
    return RunChild(QmFetchExe(), arguments, dwLimitMs, environment);
}

std::string ReportValue(const std::string& sReport, const std::string& sLabel)
{
    std::size_t nStart = 0;
    while (nStart < sReport.size())
    {
        const std::size_t nEnd = sReport.find('\n', nStart);
        std::string sLine = sReport.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (sLine.compare(0, sLabel.size(), sLabel) == 0)
        {
            sLine.erase(0, sLabel.size());
            sLine.erase(0, sLine.find_first_not_of(' '));
            while (!sLine.empty() && (sLine.back() == '\r' || sLine.back() == ' '))
                sLine.pop_back();
            return sLine;
        }
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return std::string();
}

std::string HexCode(DWORD dwCode)
{
    char szHex[16] = {};
    std::snprintf(szHex, sizeof szHex, "0x%08lX", static_cast<unsigned long>(dwCode));
    return szHex;
}
} // namespace e2e
