// Product admission: a request is served only for a product that the shared
// InstalledProducts.ini lists as installed. A plain function of the request
// path, so that it is called and tested without a handler.
#pragma once

#include <string>

// True when the product segment of the request path (the text before its
// first "/") is one of the names of key "dependencies" in section
// "InstalledProducts" of InstalledProducts.ini in the shared folder,
// compared code unit by code unit. A segment of dots and blanks only, or an
// empty one, names no product folder and is never admitted. The registry value, the environment
// and the file are read anew on every call; every failure to read them
// admits nothing.
bool IsInstalledProduct(std::wstring sRequestPath);
