// The string rules of the configuration readers: the comma split of an INI
// list, the mutex name of an INI file, the registry key path of a product
// folder and the shared folder's path. Pure code-unit work on std::wstring,
// with no platform header, so that they also build and are tested natively.
#pragma once

#include <string>
#include <vector>

namespace config_rules
{
// Appended to an INI file's path to name the mutex that goes with it.
constexpr wchar_t kMutexSuffix[] = L"_Tavrin_MUTEX";

// The non-empty pieces between commas in the order of the value, each once
// (where it first comes), compared with letter case significant. Pieces are
// not trimmed: only the comma separates.
std::vector<std::wstring> SplitNames(const std::wstring& sValue);


// Replaces in place every code unit outside A-Z, a-z and 0-9 by "_"; the
// length does not change. Run over path + kMutexSuffix it gives the mutex
// name, which thus never carries a namespace prefix.
void SanitizeObjectName(std::wstring& sName);

// "SOFTWARE\" then the folder, unless the folder's first nine code units
// already read "software\" in any ASCII letter case; the folder itself is
// never changed.
std::wstring RegistryKeyPath(const std::wstring& sFolder);

// The value up to its last comma, or empty when it has none: the complete
// pieces of a value that was cut at a length, whose last piece may be cut.
std::wstring CompletePieces(const std::wstring& sValue);

// True for a drive letter, ":" and a separator (C:\...), or two separators
// (a UNC path, \\server\share). Anything else is taken relative to the
// current folder or drive by the platform.
bool IsAbsolutePath(const std::wstring& sPath);

// The Common Files folder with a backslash added unless it ends in one, then
// the shared folder's name and a closing backslash, always.
std::wstring SharedFolderPath(const std::wstring& sCommonFiles, const std::wstring& sCommonName);
} // namespace config_rules
