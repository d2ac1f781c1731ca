#include "tests/support/LogCapture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/LogFacilityTestSeam.h"

namespace
{
std::wstring PrivateTempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring sBase(buffer, length <= MAX_PATH ? length : 0);
    if (sBase.empty())
        sBase = L"C:\\windows\\temp\\";
    if (sBase.back() != L'\\')
        sBase += L'\\';
    return sBase + testpaths::UniqueName(L"qm_log_");
}

bool IsTimeOfDay(const std::string& sLine)
{
    // "HH:MM:SS"
    for (int i = 0; i < 8; ++i)
    {
        const char c = sLine[i];
        if (i == 2 || i == 5 ? c != ':' : (c < '0' || c > '9'))
            return false;
    }
    return true;
}
} // namespace

CLogCapture::CLogCapture()
    : m_folder(PrivateTempFolder()), m_temp(L"TEMP", m_folder.Path()), m_bOldFileLog(CLogFacilityTestSeam::FileLog())
{
    CLogFacilityTestSeam::SetFileLog(true);
}

CLogCapture::~CLogCapture()
{
    CLogFacilityTestSeam::SetFileLog(m_bOldFileLog);
}

std::wstring CLogCapture::LogFilePath() const
{
    return m_folder.Path() + L"\\toolbar_log.txt";
}

std::vector<std::wstring> CLogCapture::Records() const
{
    std::vector<std::wstring> records;
    const std::wstring sPath = LogFilePath();
    if (!testpaths::FileExists(sPath))
        return records;
    const std::string sBytes = testpaths::ReadFileBytes(sPath);
    const std::string sHead = " | ";
    const std::string sTail = " ||";
    std::size_t nStart = 0;
    while (nStart < sBytes.size())
    {
        std::size_t nEnd = sBytes.find("\r\n", nStart);
        if (nEnd == std::string::npos)
        {
            ADD_FAILURE() << "log line without CR LF at byte " << nStart;
            nEnd = sBytes.size();
        }
        const std::string sLine = sBytes.substr(nStart, nEnd - nStart);
        nStart = nEnd + 2;
        const bool bWellFormed = sLine.size() >= 8 + sHead.size() + sTail.size() && IsTimeOfDay(sLine) &&
                                 sLine.compare(8, sHead.size(), sHead) == 0 &&
                                 sLine.compare(sLine.size() - sTail.size(), sTail.size(), sTail) == 0;
        std::string sText = sLine;
        if (bWellFormed)
            sText = sLine.substr(8 + sHead.size(), sLine.size() - 8 - sHead.size() - sTail.size());
        else
            ADD_FAILURE() << "malformed log line: " << sLine;
        // One byte per character, as the sink writes it.
        std::wstring sRecord;
        for (const char c : sText)
            sRecord += static_cast<wchar_t>(static_cast<unsigned char>(c));
        records.push_back(sRecord);
    }
    return records;
}
