#include "tools/bench/ColdStart.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "Quillmarsh.h"
#include "tools/bench/FloorRequest.h"
#include "tools/bench/SampleProduct.h"
#include "tools/bench/UrlmonBind.h"

namespace bench
{
namespace
{
// A child that has not answered by then is taken as hung.
constexpr DWORD kChildTimeoutMs = 30000;
constexpr DWORD kSettleMs = 200;

double MicrosecondsBetween(const LARGE_INTEGER& liStart, const LARGE_INTEGER& liEnd)
{
    LARGE_INTEGER liFrequency = {};
    ::QueryPerformanceFrequency(&liFrequency);
    return static_cast<double>(liEnd.QuadPart - liStart.QuadPart) * 1e6 / static_cast<double>(liFrequency.QuadPart);
}

std::wstring ThisProgram()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        const DWORD cch = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (cch == 0)
            throw std::runtime_error("cannot name this program");
        if (cch < path.size())
            return std::wstring(path.data(), cch);
        path.resize(path.size() * 2);
    }
}
} // namespace

const wchar_t* ColdStepName(EColdStep step)
{
    switch (step)
    {
    case EColdStep::FileBind:
        return L"file";
    case EColdStep::HandlerBind:
        return L"quillmarsh";
    case EColdStep::LoadDll:
        return L"load";
    case EColdStep::Floor:
        return L"floor";
    }
    return L"";
}

EColdStep ColdStepFromName(const std::wstring& sName)
{
    for (EColdStep step : {EColdStep::FileBind, EColdStep::HandlerBind, EColdStep::LoadDll, EColdStep::Floor})
        if (sName == ColdStepName(step))
            return step;
    throw std::runtime_error("no such cold-start step");
}

std::wstring RegisteredServerPath()
{
    wchar_t szClsid[64] = {};
    if (::StringFromGUID2(CLSID_QuillmarshOLE, szClsid, 64) == 0)
        return std::wstring();
    const std::wstring sKey = std::wstring(L"CLSID\\") + szClsid + L"\\InprocServer32";
    wchar_t szPath[MAX_PATH] = {};
    DWORD cbPath = sizeof szPath - sizeof szPath[0];
    if (::RegGetValueW(HKEY_CLASSES_ROOT, sKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, szPath, &cbPath) !=
        ERROR_SUCCESS)
        return std::wstring();
    return szPath;
}

double TimeColdStep(EColdStep step)
{
    const CSampleFile& file = RequestFiles().front();
    // The process's own start-up (under Wine, a theme thread among others)
    // is over before the clock starts, as it is by a browser's first request.
    ::Sleep(kSettleMs);
    if (step == EColdStep::LoadDll)
    {
        const std::wstring sPath = RegisteredServerPath();
        if (sPath.empty())
            throw std::runtime_error("Quillmarsh.dll is not registered");
        LARGE_INTEGER liStart = {}, liEnd = {};
        ::QueryPerformanceCounter(&liStart);
        CUniqueModule module(::LoadLibraryW(sPath.c_str()));
        ::QueryPerformanceCounter(&liEnd);
        if (!module)
            throw std::runtime_error("LoadLibraryW of the registered DLL failed");
        return MicrosecondsBetween(liStart, liEnd);
    }
    if (step == EColdStep::Floor)
    {
        const std::wstring sProgram = ThisProgram();
        const std::wstring sEmpty = sProgram.substr(0, sProgram.find_last_of(L"\\/") + 1) + L"qm_bench_empty.dll";
        // urlmon's set-up of the process, which a quillmarsh: bind shares
        // with file:, is done first and not counted.
        std::vector<unsigned char> chunk(kReadChunk);
        if (BindAndPull(FileUrl(file), chunk.data(), kReadChunk) != file.m_dwSize)
            throw std::runtime_error("the file: bind before the floor did not deliver the 1 KiB sample file");
        LARGE_INTEGER liStart = {}, liEnd = {};
        ::QueryPerformanceCounter(&liStart);
        CUniqueModule module(::LoadLibraryW(sEmpty.c_str()));
        const long long llRead = module ? FloorRequest(std::wstring(kProductName) + L"/" + file.m_szName) : -1;
        ::QueryPerformanceCounter(&liEnd);
        if (!module)
            throw std::runtime_error("LoadLibraryW of qm_bench_empty.dll failed");
        if (llRead != file.m_dwSize)
            throw std::runtime_error("the floor request did not read the 1 KiB sample file");
        return MicrosecondsBetween(liStart, liEnd);
    }
    const std::wstring sUrl = step == EColdStep::FileBind ? FileUrl(file) : HandlerUrl(file);
    std::vector<unsigned char> chunk(kReadChunk);
    LARGE_INTEGER liStart = {}, liEnd = {};
    ::QueryPerformanceCounter(&liStart);
    const long long llDelivered = BindAndPull(sUrl, chunk.data(), kReadChunk);
    ::QueryPerformanceCounter(&liEnd);
    if (llDelivered != file.m_dwSize)
        throw std::runtime_error("the first bind did not deliver the 1 KiB sample file");
    return MicrosecondsBetween(liStart, liEnd);
}

double TimeColdStepInChild(EColdStep step)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!::CreatePipe(&hRead, &hWrite, &inheritable, 0))
        throw std::runtime_error("cannot make a pipe for the child");
    CUniqueHandle readEnd(hRead), writeEnd(hWrite);
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring sProgram = ThisProgram();
    std::wstring sCommand = L"\"" + sProgram + L"\" coldstart-once " + ColdStepName(step);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(sProgram.c_str(), &sCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process))
        throw std::runtime_error("cannot start the child process");
    CUniqueHandle child(process.hProcess), thread(process.hThread);
    writeEnd.reset();

    std::string sOutput;
    char buffer[256];
    DWORD cbRead = 0;
    while (::ReadFile(readEnd.get(), buffer, sizeof buffer, &cbRead, nullptr) && cbRead != 0)
        sOutput.append(buffer, cbRead);
    if (::WaitForSingleObject(child.get(), kChildTimeoutMs) != WAIT_OBJECT_0)
    {
        ::TerminateProcess(child.get(), 1);
        throw std::runtime_error("a cold-start child did not end");
    }
    DWORD dwExit = 1;
    ::GetExitCodeProcess(child.get(), &dwExit);
    char* pEnd = nullptr;
    const double dUs = std::strtod(sOutput.c_str(), &pEnd);
    if (dwExit != 0 || pEnd == sOutput.c_str() || dUs <= 0.0)
        throw std::runtime_error("a cold-start child failed");
    return dUs;
}
} // namespace bench
