#include "tools/qmfetch/HandlerUrl.h"

namespace qmfetch
{
HRESULT MakeUrlMoniker(const std::wstring& sUrl, CUniqueInterface<IMoniker>& pMoniker)
{
    return ::CreateURLMonikerEx(nullptr, sUrl.c_str(), pMoniker.put(), URL_MK_UNIFORM);
}

CHandlerUrl FindHandlerUrl(const std::wstring& sUrl)
{
    CHandlerUrl handlerUrl;
    CUniqueInterface<IMoniker> pMoniker;
    handlerUrl.hrResult = MakeUrlMoniker(sUrl, pMoniker);
    if (FAILED(handlerUrl.hrResult))
        return handlerUrl;
    CUniqueInterface<IBindCtx> pContext;
    handlerUrl.hrResult = ::CreateBindCtx(0, pContext.put());
    if (FAILED(handlerUrl.hrResult))
        return handlerUrl;
    CUniqueTaskString pszName;
    handlerUrl.hrResult = pMoniker.get()->GetDisplayName(pContext.get(), nullptr, pszName.put());
    if (FAILED(handlerUrl.hrResult))
        return handlerUrl;
    handlerUrl.sUrl = pszName.get();

    // The scheme as the moniker parsed it, not as the text may be read.
    CUniqueInterface<IUriContainer> pContainer;
    CUniqueInterface<IUri> pUri;
    CUniqueBstr bstrScheme;
    if (SUCCEEDED(pMoniker.get()->QueryInterface(IID_IUriContainer, reinterpret_cast<void**>(pContainer.put()))) &&
        SUCCEEDED(pContainer.get()->GetIUri(pUri.put())) && pUri &&
        SUCCEEDED(pUri.get()->GetSchemeName(bstrScheme.put())) && bstrScheme)
        handlerUrl.sScheme = bstrScheme.get();
    return handlerUrl;
}
} // namespace qmfetch
