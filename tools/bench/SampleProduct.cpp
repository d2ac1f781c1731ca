#include "tools/bench/SampleProduct.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <wininet.h>

#include <stdexcept>

#include "common/WinResources.h"
#include "config/Registry.h"
#include "protocol/RequestDecision.h"

namespace bench
{
const wchar_t kProductName[] = L"QmBench";

namespace
{
// The shared folder's default name; the registry value repeats it.
const wchar_t kCommonName[] = L"Tavrin Suite";
// A short list like an installation's, the product not first.
const char kIniText[] = "[InstalledProducts]\r\ndependencies=Tavrin Notes,QmBench,Tavrin Mail\r\n";

std::string Narrow(const std::wstring& sText)
{
    return std::string(sText.begin(), sText.end());
}

std::wstring CommonFilesFolder()
{
    wchar_t szFolder[MAX_PATH] = {};
    const DWORD dwLength = ::GetEnvironmentVariableW(kCommonFilesVariable, szFolder, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        throw std::runtime_error("no Common Files folder in the environment");
    return szFolder;
}

void CreateFolder(const std::wstring& sPath)
{
    if (!::CreateDirectoryW(sPath.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("cannot create " + Narrow(sPath));
}

DWORD FileSize(const std::wstring& sPath)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(sPath.c_str(), GetFileExInfoStandard, &data) || data.nFileSizeHigh != 0)
        return MAXDWORD;
    return data.nFileSizeLow;
}

void WriteBytes(const std::wstring& sPath, const void* pBytes, DWORD cbBytes)
{
    const CUniqueFileHandle hFile(::CreateFileW(sPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile)
        throw std::runtime_error("cannot create " + Narrow(sPath));
    DWORD cbWritten = 0;
    if (cbBytes != 0 && (!::WriteFile(hFile.get(), pBytes, cbBytes, &cbWritten, nullptr) || cbWritten != cbBytes))
        throw std::runtime_error("cannot write " + Narrow(sPath));
}

void WritePatternFile(const std::wstring& sPath, DWORD dwSize)
{
    std::vector<unsigned char> bytes(dwSize);
    for (DWORD dwOffset = 0; dwOffset < dwSize; ++dwOffset)
        bytes[dwOffset] = PatternByte(dwOffset);
    WriteBytes(sPath, bytes.data(), dwSize);
}

void WriteCommonNameValue()
{
    CUniqueRegKey hKey;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrin Toolbar", 0, nullptr, 0,
                          KEY_SET_VALUE | kProductRegistryView, nullptr, hKey.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the registry key");
    if (::RegSetValueExW(hKey.get(), L"Common", 0, REG_SZ, reinterpret_cast<const BYTE*>(kCommonName),
                         sizeof kCommonName) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry value");
}
} // namespace

const std::vector<CSampleFile>& RequestFiles()
{
    static const std::vector<CSampleFile> files = {
        {"1 KiB", L"1KiB.bin", kKiB},
        {"64 KiB", L"64KiB.bin", 64 * kKiB},
        {"16 MiB", L"16MiB.bin", 16 * kMiB},
    };
    return files;
}

const CSampleFile& LargeFile()
{
    static const CSampleFile file = {"64 MiB", L"64MiB.bin", 64 * kMiB};
    return file;
}

std::wstring ProgramFilesFolder()
{
    wchar_t szFolder[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, szFolder, kProgramFilesFolderId, FALSE))
        throw std::runtime_error("no Program Files folder");
    return szFolder;
}

std::wstring ProductFolder()
{
    return ProgramFilesFolder() + L"\\" + kProductName;
}

std::wstring FilePath(const CSampleFile& file)
{
    return ProductFolder() + L"\\" + file.m_szName;
}

std::wstring HandlerUrl(const CSampleFile& file)
{
    return std::wstring(L"quillmarsh://") + kProductName + L"/" + file.m_szName;
}

std::wstring FileUrl(const CSampleFile& file)
{
    wchar_t szUrl[INTERNET_MAX_URL_LENGTH] = {};
    DWORD cchUrl = INTERNET_MAX_URL_LENGTH;
    if (FAILED(::UrlCreateFromPathW(FilePath(file).c_str(), szUrl, &cchUrl, 0)))
        throw std::runtime_error("cannot form the file: URL");
    return szUrl;
}

bool MatchesPattern(const std::vector<unsigned char>& bytes, DWORD dwSize)
{
    if (bytes.size() != dwSize)
        return false;
    for (DWORD dwOffset = 0; dwOffset < dwSize; ++dwOffset)
    {
        if (bytes[dwOffset] != PatternByte(dwOffset))
            return false;
    }
    return true;
}

void Prepare()
{
    CreateFolder(ProductFolder());
    std::vector<CSampleFile> files = RequestFiles();
    files.push_back(LargeFile());
    for (const CSampleFile& file : files)
    {
        if (FileSize(FilePath(file)) != file.m_dwSize)
            WritePatternFile(FilePath(file), file.m_dwSize);
    }

    const std::wstring sShared = CommonFilesFolder() + L"\\" + kCommonName;
    CreateFolder(sShared);
    WriteBytes(sShared + L"\\InstalledProducts.ini", kIniText, sizeof kIniText - 1);
    WriteCommonNameValue();
}

void CheckPrepared()
{
    std::vector<CSampleFile> files = RequestFiles();
    files.push_back(LargeFile());
    for (const CSampleFile& file : files)
    {
        if (FileSize(FilePath(file)) != file.m_dwSize)
            throw std::runtime_error("sample file missing or of the wrong size: " + Narrow(FilePath(file)) +
                                     " (run the prepare step first)");
    }
}
} // namespace bench
