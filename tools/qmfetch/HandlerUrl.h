// The URL as urlmon hands it to a handler's Start. A bind parses and
// canonicalises the URL when it makes the URL moniker: blanks at either end,
// tabs and zero-width spaces are dropped, "." and ".." segments resolved and
// the scheme lowered; under Wine 8 a backslash stays as it is (right after
// the host it becomes part of the host). The
// moniker's display name is exactly what Start receives (measured under
// Wine against the handler's own progress reports).
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string>

#include "common/WinResources.h"

namespace qmfetch
{
// The URL moniker a fetch binds: made as a browser makes it.
HRESULT MakeUrlMoniker(const std::wstring& sUrl, CUniqueInterface<IMoniker>& pMoniker);

struct CHandlerUrl
{
    // Failed: urlmon makes no moniker of the URL, and a fetch fails with
    // this code before any handler is asked.
    HRESULT hrResult = E_UNEXPECTED;
    std::wstring sUrl;
    // In lower case, as urlmon looks its handler up; empty when it has none.
    std::wstring sScheme;
};

// Needs COM on the calling thread.
CHandlerUrl FindHandlerUrl(const std::wstring& sUrl);
} // namespace qmfetch
