#include "tests/registration/ScriptPrinter.h"

#include <cstddef>

namespace script_printer
{
namespace
{
using namespace registrar_script;

void AppendQuoted(std::wstring& sOut, const std::wstring& sText)
{
    sOut.push_back(L'\'');
    sOut += DoubledQuotes(sText);
    sOut.push_back(L'\'');
}

void AppendKey(std::wstring& sOut, const CKey& key, std::size_t nLevel)
{
    const std::wstring sIndent(nLevel, L'\t');
    sOut += sIndent;
    if (key.m_eFlag == EKeyFlag::NoRemove)
        sOut += L"NoRemove ";
    else if (key.m_eFlag == EKeyFlag::ForceRemove)
        sOut += L"ForceRemove ";
    AppendQuoted(sOut, key.m_sName);
    if (key.m_bHasDefault)
    {
        sOut += L" = s ";
        AppendQuoted(sOut, key.m_sDefault);
    }
    sOut += L"\r\n";
    if (key.m_aValues.empty() && key.m_aSubkeys.empty())
        return;
    sOut += sIndent + L"{\r\n";
    for (const CValue& value : key.m_aValues)
    {
        sOut += sIndent + L"\tval ";
        AppendQuoted(sOut, value.m_sName);
        sOut += L" = s ";
        AppendQuoted(sOut, value.m_sData);
        sOut += L"\r\n";
    }
    for (const CKey& subkey : key.m_aSubkeys)
        AppendKey(sOut, subkey, nLevel + 1);
    sOut += sIndent + L"}\r\n";
}
} // namespace

std::wstring Print(const CScript& script)
{
    std::wstring sOut;
    for (const CRoot& root : script.m_aRoots)
    {
        sOut += RootName(root.m_eRoot);
        sOut += L"\r\n{\r\n";
        for (const CKey& key : root.m_aKeys)
            AppendKey(sOut, key, 1);
        sOut += L"}\r\n";
    }
    return sOut;
}
} // namespace script_printer
