// Any bytes through the registrar's script steps: widening, %NAME%
// replacement with the names registration sets, parsing, and printing back.
//
// Widening: each byte becomes the one code unit of the same number (the
// Latin-1 mapping). It is deterministic and code-page free; like the thread's
// ANSI code page it gives one code unit per byte and keeps the ASCII
// characters the grammar is made of, NUL included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "registrar/RegistrarScript.h"
#include "tests/registration/ScriptPrinter.h"

using namespace registrar_script;

namespace
{
void Require(bool bHolds, const char* pszWhat)
{
    if (!bHolds)
    {
        std::fprintf(stderr, "property violated: %s\n", pszWhat);
        std::abort();
    }
}

// A tree that a failed parse must leave as it was.
CScript Sentinel()
{
    CKey key;
    key.m_sName = L"sentinel";
    CRoot root;
    root.m_eRoot = ERootKey::Users;
    root.m_aKeys.push_back(key);
    CScript script;
    script.m_aRoots.push_back(root);
    return script;
}

const CReplacements& RegistrationNames()
{
    // As registration sets them, for a library path with a quote and a
    // percent sign in it: "Module" has the quote doubled, "Module_Raw" not.
    static const CReplacements replacements = [] {
        CReplacements names;
        names.Add(L"APPID", L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}");
        names.Add(L"Module", L"C:\\Program Files (x86)\\Q''uill %APPID%\\Quillmarsh.dll");
        names.Add(L"Module_Raw", L"C:\\Program Files (x86)\\Q'uill %APPID%\\Quillmarsh.dll");
        return names;
    }();
    return replacements;
}

// An accepted script prints to text that parses to the same tree, and that
// text prints to itself.
void CheckParse(const std::wstring& sText)
{
    CScript script = Sentinel();
    const CScriptResult result = Parse(sText, script);
    if (!result)
    {
        Require(result.m_nOffset <= sText.size(), "a refusal points inside the text");
        Require(script == Sentinel(), "a refused script leaves the tree untouched");
        return;
    }
    const std::wstring sPrinted = script_printer::Print(script);
    CScript reparsed;
    const CScriptResult again = Parse(sPrinted, reparsed);
    Require(static_cast<bool>(again), "printed text of an accepted script parses");
    Require(reparsed == script, "printed text parses to an equal tree");
    Require(script_printer::Print(reparsed) == sPrinted, "printing is stable");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::wstring sWide(nSize, L'\0');
    for (std::size_t i = 0; i < nSize; ++i)
        sWide[i] = static_cast<wchar_t>(pData[i]);

    // The parser on its own sees text that replacement would refuse too.
    CheckParse(sWide);

    std::wstring sText = L"unchanged";
    const CScriptResult result = Substitute(sWide, RegistrationNames(), sText);
    if (!result)
    {
        Require(result.m_nOffset < sWide.size() && sWide[result.m_nOffset] == L'%', "a refusal points at a '%'");
        Require(sText == L"unchanged", "a refused replacement leaves the output untouched");
        return 0;
    }
    if (sWide.find(L'%') == std::wstring::npos)
        Require(sText == sWide, "a text without '%' is unchanged");
    CheckParse(sText);
    return 0;
}
