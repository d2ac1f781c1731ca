// Product admission: a request is served only for a product that the shared
// InstalledProducts.ini lists as installed. Plain functions of the request
// path, so that they are called and tested without a handler. Everything is
// read anew on every call.
#pragma once

#include <string>

#include "protocol/RequestVerdict.h"

// Reads where the list lies and what it lists: the shared folder's name (the
// registry value "Common" or its default), the Common Files folder, the list
// file, whether it exists, and its names. Without a usable Common Files
// folder the list is not looked for.
CProductListTrace ReadProductList();

// Where the list lies, as ReadProductList finds it (the common name, the
// Common Files folder, the list's path), with nothing of the list read: for
// a writer, which takes the list's mutex itself.
CProductListTrace LocateProductList();

// kServed when sProduct, the product segment of the request path, is one of
// the names of key "dependencies" in section "InstalledProducts" of
// InstalledProducts.ini in the shared folder, compared code unit by code
// unit, and names its folder under sProgramFiles by the folder's own name,
// a folder that does not hold the shared folder; otherwise the reason of the
// refusal. trace gets what was read on the way. A segment that names no one
// folder is refused before anything is read. Every failure to read admits
// nothing.
ERequestReason AdmitProduct(const std::wstring& sProduct, const std::wstring& sProgramFiles, CAdmissionTrace& trace);

// For a writer of the list: kServed when sName, once listed, can be served
// by the rules admission applies to it (its text, the ".." rule, the shared
// folder's location and the folder it names), otherwise the reason that
// would refuse every request for it. The list itself is not read.
ERequestReason ListedNameProblem(const std::wstring& sName, CAdmissionTrace& trace);

// Admission's answer alone, for a whole request path, under the name its
// contract gives it: only the admission tests ask it. Start reads the reason
// through DecideRequest.
bool IsInstalledProduct(std::wstring sRequestPath);
