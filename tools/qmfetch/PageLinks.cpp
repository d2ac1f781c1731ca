/*
 * Turns the UTF-8 text of an HTML page into a flat list of links and the page's first base.
 * FindPageLinks has gumbo build the tree, walks it with a stack of its own and hands each element
 * to AddElementLinks, which appends to the one CPageLinks passed along by reference. CSS found in
 * style attributes and style elements goes through FindCssLinks into the same list. Nothing is
 * resolved, fetched or freed of duplicates here; that is left to the caller.
 */
#include "tools/qmfetch/PageLinks.h"

#include <windows.h>

#include <gumbo.h>

#include <cstring>

#include "common/AsciiText.h"
#include "common/UniqueResource.h"
#include "tools/qmfetch/CssLinks.h"

namespace qmfetch
{
namespace
{
// gumbo frees the tree through the allocator named in the options, so these must be the options
// the parse was given.
void DestroyOutput(GumboOutput* pOutput) noexcept
{
    gumbo_destroy_output(&kGumboDefaultOptions, pOutput);
}
using CUniqueGumboOutput = CUniqueResource<GumboOutput*, &DestroyOutput>;

bool IsAsciiBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\r' || ch == L'\f';
}

// HTML takes a URL attribute with the blanks around it dropped.
std::wstring WithoutSurroundingBlanks(const std::wstring& sText)
{
    std::size_t nStart = 0;
    std::size_t nEnd = sText.size();
    while (nStart < nEnd && IsAsciiBlank(sText[nStart]))
        ++nStart;
    // Stops at nStart, so a text of blanks alone gives an empty string.
    while (nEnd > nStart && IsAsciiBlank(sText[nEnd - 1]))
        --nEnd;
    return sText.substr(nStart, nEnd - nStart);
}

bool IsUrlAttribute(const GumboAttribute& attribute)
{
    // The HTML parser has already put attribute names in lower case, so an exact comparison finds
    // HREF too.
    return std::strcmp(attribute.name, "src") == 0 || std::strcmp(attribute.name, "href") == 0;
}

// rel is a set of blank-separated keywords, compared without letter case.
bool NamesStylesheet(const char* pszRel)
{
    const std::wstring sRel = FromUtf8(pszRel);
    std::size_t nAt = 0;
    while (nAt < sRel.size())
    {
        while (nAt < sRel.size() && IsAsciiBlank(sRel[nAt]))
            ++nAt;
        // Whole keywords are compared: "alternate stylesheet" matches by its second word,
        // "stylesheets" does not. Blanks at the end leave an empty last keyword, which matches
        // nothing.
        std::size_t nEnd = nAt;
        while (nEnd < sRel.size() && !IsAsciiBlank(sRel[nEnd]))
            ++nEnd;
        if (ascii_text::EqualsNoCase(sRel.substr(nAt, nEnd - nAt), L"stylesheet"))
            return true;
        nAt = nEnd;
    }
    return false;
}

void AddCssLinks(const std::wstring& sCss, CPageLinks& links)
{
    for (CCssLink& cssLink : FindCssLinks(sCss))
    {
        // The role decides whether CheckPage reads the fetched body for further links, which it
        // does for an @import but not for a url().
        const ELinkRole role = cssLink.bImport ? ELinkRole::kStylesheet : ELinkRole::kResource;
        links.links.push_back({std::move(cssLink.sLink), role});
    }
}

std::string TextOf(const GumboElement& element)
{
    std::string sText;
    for (unsigned int i = 0; i < element.children.length; ++i)
    {
        const GumboNode* pChild = static_cast<const GumboNode*>(element.children.data[i]);
        if (pChild->type == GUMBO_NODE_TEXT)
            sText += pChild->v.text.text;
    }
    return sText;
}

void AddElementLinks(const GumboElement& element, CPageLinks& links)
{
    if (element.tag == GUMBO_TAG_BASE && element.tag_namespace == GUMBO_NAMESPACE_HTML)
    {
        const GumboAttribute* pHref = gumbo_get_attribute(&element.attributes, "href");
        // A base without href leaves the place open for a later one; an empty href takes it, since
        // the optional is then set.
        if (pHref != nullptr && !links.base)
            links.base = WithoutSurroundingBlanks(FromUtf8(pHref->value));
        return;
    }
    // rel counts on a link element alone, so an anchor with rel="stylesheet" stays a plain
    // resource.
    const GumboAttribute* pRel =
        element.tag == GUMBO_TAG_LINK ? gumbo_get_attribute(&element.attributes, "rel") : nullptr;
    const ELinkRole hrefRole = pRel != nullptr && NamesStylesheet(pRel->value) ? ELinkRole::kStylesheet
                                                                                : ELinkRole::kResource;
    for (unsigned int i = 0; i < element.attributes.length; ++i)
    {
        const GumboAttribute& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (IsUrlAttribute(attribute))
            links.links.push_back({WithoutSurroundingBlanks(FromUtf8(attribute.value)),
                                   std::strcmp(attribute.name, "href") == 0 ? hrefRole : ELinkRole::kResource});
        else if (std::strcmp(attribute.name, "style") == 0)
            AddCssLinks(FromUtf8(attribute.value), links);
    }
    if (element.tag == GUMBO_TAG_STYLE)
        AddCssLinks(FromUtf8(TextOf(element)), links);
}
} // namespace

CPageLinks FindPageLinks(const std::string& sUtf8Page)
{
    // The tree lives until this goes out of scope; the links hold strings of their own and outlast
    // it.
    CUniqueGumboOutput output(
        gumbo_parse_with_options(&kGumboDefaultOptions, sUtf8Page.data(), sUtf8Page.size()));
    CPageLinks links;
    if (!output)
        return links;
    // Depth first in document order, without recursion: a page may nest
    // deeper than a thread's stack.
    std::vector<const GumboNode*> pending{output.get()->root};
    while (!pending.empty())
    {
        const GumboNode* pNode = pending.back();
        pending.pop_back();
        // Both of these node types keep their data in v.element; for any other type, reading that
        // union member would be wrong.
        if (pNode->type != GUMBO_NODE_ELEMENT && pNode->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement& element = pNode->v.element;
        AddElementLinks(element, links);
        // Pushed last to first, so the first child is popped next: of children A and B, A's whole
        // subtree is done before B. The unsigned counter ends at 1 and indexes i - 1, so it never
        // wraps.
        for (unsigned int i = element.children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
    return links;
}
} // namespace qmfetch
