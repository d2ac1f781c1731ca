// Where admission reads the names of the installed products: the file in the
// shared folder, its section and its key. Shared with whatever writes or
// explains the list; no platform header, so that pure text code takes it too.
#pragma once

inline constexpr wchar_t kListFileName[] = L"InstalledProducts.ini";
inline constexpr wchar_t kListSection[] = L"InstalledProducts";
inline constexpr wchar_t kListKey[] = L"dependencies";
