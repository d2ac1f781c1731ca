// The resources an HTML page names, as an HTML5 parser (gumbo) reads the
// page: every src and href attribute, character references resolved, the
// url()s and @imports of its <style> elements and style attributes, and its
// <base href>. Pure parsing of UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/shared/Console.h"

namespace qmfetch
{
enum class ELinkRole
{
    kResource,
    // <link rel="stylesheet"> or an @import of the page's own CSS: a
    // stylesheet that names resources of its own.
    kStylesheet,
};

struct CPageLink
{
    std::wstring sLink;
    ELinkRole role = ELinkRole::kResource;
};

struct CPageLinks
{
    // The first <base href>, which relative links are resolved against.
    std::optional<std::wstring> base;
    // In document order.
    std::vector<CPageLink> links;
};

CPageLinks FindPageLinks(const std::string& sUtf8Page);

using tools::FromUtf8;
} // namespace qmfetch
