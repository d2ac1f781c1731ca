#include "tests/e2e/E2eEnvironment.h"

#include <cstdio>
#include <stdexcept>

namespace e2e
{
std::wstring WindowsPath(const char* pszPath)
{
    std::wstring sPath = testpaths::Widen(pszPath);
    if (sPath.empty() || sPath[0] != L'/')
        return sPath;
    for (wchar_t& ch : sPath)
    {
        if (ch == L'/')
            ch = L'\\';
    }
    return L"Z:" + sPath;
}

std::wstring ServerDll()
{
    return WindowsPath(QM_E2E_SERVER_DLL);
}

std::wstring QmFetchExe()
{
    return WindowsPath(QM_E2E_QMFETCH);
}

std::wstring SystemProgram(const wchar_t* pszName)
{
    wchar_t szFolder[MAX_PATH] = {};
    const UINT nLength = ::GetSystemDirectoryW(szFolder, MAX_PATH);
    if (nLength == 0 || nLength >= MAX_PATH)
        throw std::runtime_error("no system folder");
    return std::wstring(szFolder, nLength) + L"\\" + pszName;
}

std::wstring StallHandlerDll()
{
    return WindowsPath(QM_E2E_STALL_DLL);
}

std::wstring SyncClientExe()
{
    return WindowsPath(QM_E2E_SYNC_CLIENT);
}

std::wstring ListWriterExe()
{
    return WindowsPath(QM_E2E_LIST_WRITER);
}

std::wstring CopyScript(const wchar_t* pszName, const std::wstring& sFolder)
{
    const std::wstring sSource = WindowsPath(QM_E2E_SCRIPTS) + L"\\" + pszName;
    std::wstring sCopy = sFolder + L"\\" + pszName;
    if (!::CopyFileW(sSource.c_str(), sCopy.c_str(), FALSE))
        throw std::runtime_error("cannot copy " + testpaths::Narrow(sSource));
    return sCopy;
}

std::wstring ProductFolder(const std::wstring& sProduct)
{
    return testpaths::ProgramFilesFolder() + L"\\" + sProduct;
}

std::wstring SampleUrl(const std::wstring& sPath)
{
    return std::wstring(L"quillmarsh://") + kProduct + L"/" + sPath;
}

std::string SampleBytes(const std::wstring& sPath)
{
    std::wstring sFile = ProductFolder() + L"\\" + sPath;
    for (wchar_t& ch : sFile)
    {
        if (ch == L'/')
            ch = L'\\';
    }
    return testpaths::ReadFileBytes(sFile);
}

std::string DigestHex(const std::string& sBytes)
{
    unsigned long long ullHash = 14695981039346656037ull;
    for (const char ch : sBytes)
    {
        ullHash ^= static_cast<unsigned char>(ch);
        ullHash *= 1099511628211ull;
    }
    char szHex[24] = {};
    std::snprintf(szHex, sizeof szHex, "%016llx", ullHash);
    return szHex;
}

std::size_t FirstDifference(const std::string& sLeft, const std::string& sRight)
{
    const std::size_t nCommon = sLeft.size() < sRight.size() ? sLeft.size() : sRight.size();
    for (std::size_t i = 0; i < nCommon; ++i)
    {
        if (sLeft[i] != sRight[i])
            return i;
    }
    return sLeft.size() == sRight.size() ? std::string::npos : nCommon;
}

std::string BytesFromSavedHex(const std::string& sSavedXml)
{
    const std::size_t nRoot = sSavedXml.find("<body");
    if (nRoot == std::string::npos)
        throw std::runtime_error("no <body> element in the saved file");
    const std::size_t nTagEnd = sSavedXml.find('>', nRoot);
    if (nTagEnd == std::string::npos)
        throw std::runtime_error("the <body> tag does not end");
    if (sSavedXml[nTagEnd - 1] == '/')
        return std::string();
    const std::size_t nClose = sSavedXml.find("</body>", nTagEnd);
    if (nClose == std::string::npos)
        throw std::runtime_error("no </body> in the saved file");
    const auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    };
    std::string sBytes;
    sBytes.reserve((nClose - nTagEnd) / 2);
    for (std::size_t i = nTagEnd + 1; i < nClose; i += 2)
    {
        const int nHigh = nibble(sSavedXml[i]);
        const int nLow = i + 1 < nClose ? nibble(sSavedXml[i + 1]) : -1;
        if (nHigh < 0 || nLow < 0)
            throw std::runtime_error("the saved hex text is malformed at offset " + std::to_string(i));
        sBytes += static_cast<char>(nHigh * 16 + nLow);
    }
    return sBytes;
}

CScratchFolder::CScratchFolder() : m_folder([] {
    wchar_t szTemp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp) + testpaths::UniqueName(L"qm_e2e_");
}())
{
}

CHardTimeout::CHardTimeout(const char* pszWhat, DWORD dwLimitMs)
    : m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_pszWhat(pszWhat), m_dwLimitMs(dwLimitMs)
{
    m_thread.reset(::CreateThread(nullptr, 0, &CHardTimeout::Watch, this, 0, nullptr));
}

CHardTimeout::~CHardTimeout()
{
    ::SetEvent(m_done.get());
    if (m_thread)
        ::WaitForSingleObject(m_thread.get(), INFINITE);
}

DWORD WINAPI CHardTimeout::Watch(void* pThis)
{
    const CHardTimeout* pTimeout = static_cast<const CHardTimeout*>(pThis);
    if (::WaitForSingleObject(pTimeout->m_done.get(), pTimeout->m_dwLimitMs) == WAIT_OBJECT_0)
        return 0;
    std::fprintf(stderr, "\nHUNG: %s did not finish within %lu ms; the test fails.\n", pTimeout->m_pszWhat,
                 static_cast<unsigned long>(pTimeout->m_dwLimitMs));
    std::fflush(stderr);
    std::fflush(stdout);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return 0;
}
} // namespace e2e
