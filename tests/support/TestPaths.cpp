#include "tests/support/TestPaths.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/WinResources.h"
#include "tests/support/Bitness.h"

namespace testpaths
{
std::wstring ProgramFilesFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, buffer, kProgramFilesFolderId, FALSE))
        throw std::runtime_error("no Program Files folder");
    return buffer;
}

std::wstring CommonFilesFolder()
{
    wchar_t buffer[32768] = {};
    const DWORD length = ::GetEnvironmentVariableW(kCommonFilesVariable, buffer, 32768);
    return std::wstring(buffer, length < 32768 ? length : 0);
}

std::wstring UniqueName(const std::wstring& sPrefix)
{
    static std::atomic<unsigned> counter{0};
    return sPrefix + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
}

std::wstring ShortName(const std::wstring& sPath)
{
    wchar_t szShort[MAX_PATH] = {};
    const DWORD dwLength = ::GetShortPathNameW(sPath.c_str(), szShort, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return std::wstring();
    const std::wstring sShort(szShort, dwLength);
    return sShort.substr(sShort.rfind(L'\\') + 1);
}

void CreateFolders(const std::wstring& sPath)
{
    for (std::size_t pos = sPath.find_first_of(L"\\/", 3); pos != std::wstring::npos;
         pos = sPath.find_first_of(L"\\/", pos + 1))
        ::CreateDirectoryW(sPath.substr(0, pos).c_str(), nullptr);
    ::CreateDirectoryW(sPath.c_str(), nullptr);
}

void WriteFileBytes(const std::wstring& sPath, const std::string& sBytes)
{
    const std::size_t slash = sPath.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        CreateFolders(sPath.substr(0, slash));
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("cannot create " + Narrow(sPath));
    DWORD written = 0;
    if (!sBytes.empty() &&
        (!::WriteFile(file.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &written, nullptr) ||
         written != sBytes.size()))
        throw std::runtime_error("cannot write " + Narrow(sPath));
}

std::string ReadFileBytes(const std::wstring& sPath)
{
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("cannot open " + Narrow(sPath));
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

bool FileExists(const std::wstring& sPath)
{
    return ::GetFileAttributesW(sPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The search is closed before the caller changes the folder.
std::vector<std::wstring> FolderEntries(const std::wstring& sPath)
{
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW found;
    const CUniqueFindHandle search(::FindFirstFileW((sPath + L"\\*").c_str(), &found));
    if (!search)
        return entries;
    do
    {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(sPath + L"\\" + name);
    } while (::FindNextFileW(search.get(), &found));
    return entries;
}

void RemoveTree(const std::wstring& sPath)
{
    const DWORD attributes = ::GetFileAttributesW(sPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        for (const std::wstring& child : FolderEntries(sPath))
            RemoveTree(child);
        ::RemoveDirectoryW(sPath.c_str());
    }
    else
    {
        ::SetFileAttributesW(sPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(sPath.c_str());
    }
}

std::string Narrow(const std::wstring& sText)
{
    if (sText.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& sText)
{
    if (sText.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), &out[0], size);
    return out;
}

CScopedFolder::CScopedFolder(std::wstring sPath) : m_sPath(std::move(sPath))
{
    RemoveTree(m_sPath);
    CreateFolders(m_sPath);
}

CScopedFolder::~CScopedFolder()
{
    RemoveTree(m_sPath);
}

CScopedEnvironment::CScopedEnvironment(const std::wstring& sName, const std::wstring& sValue, bool bSet)
    : m_sName(sName)
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetEnvironmentVariableW(sName.c_str(), buffer.data(), 32768);
    m_bHadValue = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    m_sOldValue.assign(buffer.data(), length < 32768 ? length : 0);
    ::SetEnvironmentVariableW(sName.c_str(), bSet ? sValue.c_str() : nullptr);
}

CScopedEnvironment::~CScopedEnvironment()
{
    ::SetEnvironmentVariableW(m_sName.c_str(), m_bHadValue ? m_sOldValue.c_str() : nullptr);
}
} // namespace testpaths
