/*
 * Asks the shell for the Program Files folder through a replaceable function pointer, without
 * having it created.
 */
#include "protocol/ProgramFiles.h"

ProgramFilesLookup g_pfnProgramFilesLookup = &::SHGetSpecialFolderPathW;

std::optional<std::wstring> FindProgramFilesFolder()
{
    wchar_t szFolder[MAX_PATH] = {};
    if (!g_pfnProgramFilesLookup(nullptr, szFolder, kProgramFilesFolderId, FALSE))
        return std::nullopt;
    return std::wstring(szFolder);
}
