// The resources an HTML page names, as an HTML5 parser (gumbo) reads the
// page: every src and href attribute, character references resolved, the
// url()s and @imports of its <style> elements and style attributes, and its
// <base href>. Pure parsing of UTF-8 text, no platform call.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// UTF-16 of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring FromUtf8(const std::string& sUtf8);
} // namespace qmfetch
