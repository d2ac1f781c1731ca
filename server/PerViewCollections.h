// The collections under Software\Classes, of the machine and of each user,
// that Windows 7 and later keep per registry view; every other one is one
// key seen by both views. Of these this library writes CLSID and Interface,
// which Wine 8 keeps apart in the machine's classes too; it shares all of
// the user's, which the registration measures on the class key.
//
// installer/registry-rows.py reads this list as well: the 64-bit package
// writes the keys of these collections in its own view, and of all others
// only what the 32-bit package does not. Keep it one quoted name a line
// between the braces.
#pragma once

inline constexpr const wchar_t* kPerViewCollections[] = {
    L"CLSID",
    L"DirectShow",
    L"Interface",
    L"Media Type",
    L"MediaFoundation",
};
