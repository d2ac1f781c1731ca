#include "tools/winchecks/ProfileChecks.h"

#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "protocol/ListNames.h"
#include "tools/qmlist/ListFile.h"
#include "tools/qmlist/ListText.h"

namespace winchecks
{
namespace
{
struct CListCase
{
    const wchar_t* pszName;
    qmlist::EListEncoding encoding;
    const wchar_t* pszText;
};

// The section on the first line, right after the mark, is where a mark read
// as text would do harm; names beyond ASCII show whether the bytes are
// taken as UTF-8.
const CListCase kListCases[] = {
    {L"profile.utf8-bom-first-line", qmlist::EListEncoding::kUtf8Bom,
     L"[InstalledProducts]\r\ndependencies=Alpha,Beta\r\n"},
    {L"profile.utf8-bom-beyond-ascii", qmlist::EListEncoding::kUtf8Bom,
     L"; product list\r\n[InstalledProducts]\r\ndependencies=Gr\u00FC\u00DFe,\u03A9mega Tools\r\n"},
    {L"profile.utf16le-bom", qmlist::EListEncoding::kUtf16Le,
     L"[InstalledProducts]\r\ndependencies=Gr\u00FC\u00DFe,\u03A9mega Tools\r\n"},
};

void CheckList(CCheckRun& run, const CListCase& listCase)
{
    // What the text lists, as qmlist reads it.
    const std::vector<std::wstring> expected = config_rules::SplitNames(qmlist::ListValue(listCase.pszText));
    const CTempFolder folder;
    std::string sBytes;
    if (folder.Path().empty() || !qmlist::EncodeList(listCase.pszText, listCase.encoding, sBytes))
    {
        run.Skip(listCase.pszName, NamesText(expected), L"no temporary folder to write the list in");
        return;
    }
    const std::wstring sPath = folder.Path() + L"\\" + kListFileName;
    if (const DWORD dwError = WriteFileBytes(sPath, sBytes); dwError != ERROR_SUCCESS)
    {
        run.Skip(listCase.pszName, NamesText(expected),
                 L"cannot write " + sPath + L" (error " + std::to_wstring(dwError) + L")");
        return;
    }
    CINIReader reader;
    if (!reader.Init(sPath))
    {
        run.Add({listCase.pszName, NamesText(expected), L"the reader cannot bind to " + sPath, EStatus::kDiffers,
                 std::wstring()});
        return;
    }
    run.Compare(listCase.pszName, NamesText(expected), NamesText(reader.GetNames(kListSection, kListKey)));
}
} // namespace

void RunProfileChecks(CCheckRun& run)
{
    for (const CListCase& listCase : kListCases)
        CheckList(run, listCase);
}
} // namespace winchecks
