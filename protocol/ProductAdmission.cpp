#include "protocol/ProductAdmission.h"

#include <map>

#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ContentRules.h"

bool IsInstalledProduct(std::wstring sRequestPath)
{
    const std::wstring sProduct = content_rules::ProductSegment(sRequestPath);
    if (!content_rules::CanNameProduct(sProduct))
        return false;
    const std::wstring sCommonName = CRegistry::GetCommonName();

    std::wstring sFolderPath;
    // Without the Common Files folder the INI path would be a bare file name,
    // resolved against whatever the current folder is: admit nothing then.
    if (GetCommonFilesPath(sFolderPath, sCommonName) != 0)
        return false;

    CINIReader reader;
    reader.Init(sFolderPath + L"InstalledProducts.ini");
    const std::map<std::wstring, bool> installed = reader.GetList(L"InstalledProducts", L"dependencies");
    return installed.find(sProduct) != installed.end();
}
