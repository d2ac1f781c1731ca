// File-system and environment helpers for the test programs, on the real
// platform of the test prefix.
#pragma once

#include <string>
#include <vector>

namespace testpaths
{
// The Program Files folder exactly as the handler finds it (the shell): the
// one of 32-bit programs, also in a 64-bit process.
std::wstring ProgramFilesFolder();
// The value of the Common Files variable the handler reads (Bitness.h), or
// an empty string.
std::wstring CommonFilesFolder();
// A name unique to this process and call: prefix, process id, counter.
std::wstring UniqueName(const std::wstring& sPrefix);
// Writes bytes to a file, creating its missing parent folders.
void WriteFileBytes(const std::wstring& sPath, const std::string& sBytes);
std::string ReadFileBytes(const std::wstring& sPath);
bool FileExists(const std::wstring& sPath);
// The 8.3 short name of a file or folder's last component, or an empty
// string when the volume keeps none.
std::wstring ShortName(const std::wstring& sPath);
// Creates a folder and its missing parents.
void CreateFolders(const std::wstring& sPath);
// The full paths of what a folder holds, without "." and ".."; empty for a
// missing folder.
std::vector<std::wstring> FolderEntries(const std::wstring& sPath);
// Removes a file or a folder with everything under it; missing is fine.
void RemoveTree(const std::wstring& sPath);
// UTF-16 to UTF-8 and back.
std::string Narrow(const std::wstring& sText);
std::wstring Widen(const std::string& sText);

// A folder that is created for a test and removed with everything in it.
class CScopedFolder
{
public:
    explicit CScopedFolder(std::wstring sPath);
    ~CScopedFolder();
    CScopedFolder(const CScopedFolder&) = delete;
    CScopedFolder& operator=(const CScopedFolder&) = delete;
    const std::wstring& Path() const { return m_sPath; }

private:
    std::wstring m_sPath;
};

// Sets (or, with bSet false, unsets) an environment variable of this process
// and restores its previous state on destruction.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const std::wstring& sName, const std::wstring& sValue, bool bSet = true);
    ~CScopedEnvironment();
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::wstring m_sName;
    std::wstring m_sOldValue;
    bool m_bHadValue = false;
};
} // namespace testpaths
