// What --check reads out of a page and a stylesheet: the links an HTML5
// parser finds, and the url()s and @imports that CSS's own tokenizing
// finds, from text made up here; the end-to-end tests check real pages.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"
#include "tools/qmfetch/CssLinks.h"
#include "tools/qmfetch/PageLinks.h"

namespace
{
using qmfetch::CCssLink;
using qmfetch::CPageLink;
using qmfetch::ELinkRole;


// One found link as the cases write it: "link" or "@link" for an import
// (CSS) or a stylesheet (HTML).
std::vector<std::string> Written(const std::vector<CCssLink>& links)
{
    std::vector<std::string> written;
    for (const CCssLink& link : links)
        written.push_back((link.bImport ? "@" : "") + testpaths::Narrow(link.sLink));
    return written;
}

// For a page the mark stands for the stylesheet role, which both a link element with
// rel=stylesheet and an @import in the page's own CSS get.
std::vector<std::string> Written(const std::vector<CPageLink>& links)
{
    std::vector<std::string> written;
    for (const CPageLink& link : links)
        written.push_back((link.role == ELinkRole::kStylesheet ? "@" : "") + testpaths::Narrow(link.sLink));
    return written;
}

struct CCssCase
{
    // Becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters, digits and underscores.
    const char* pszName;
    const wchar_t* pszCss;
    std::vector<std::string> links;
};

// googletest finds this by argument-dependent lookup, so it stays in the namespace of CCssCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const CCssCase& cssCase, std::ostream* pOut)
{
    *pOut << cssCase.pszName;
}

// An unquoted url with a blank, a quote or a parenthesis inside is dropped up to the next closing
// parenthesis, so only ok.png remains in that case. In the broken string the line end stops the
// first string, and the second quote opens another that runs to the end of the text and swallows
// ok.png. An escape takes up to six hexadecimal digits and one blank after them: \61 and a blank
// give a, and \110000, past the last code point, gives U+FFFD, as \0 does.
const CCssCase kCssCases[] = {
    {"Unquoted", L"body { background: url(img/back.png) }", {"img/back.png"}},
    {"QuotedEitherWay", L"a { b: url(\"a b.png\") url('c.png') }", {"a b.png", "c.png"}},
    {"BlanksAroundUnquoted", L"a { b: url(  \n x.png\t ) }", {"x.png"}},
    {"BlanksAroundQuoted", L"a { b: url(  \"x.png\"  ) }", {"x.png"}},
    {"FunctionNameInAnyCase", L"a { b: URL(x.png) Url(y.png) }", {"x.png", "y.png"}},
    {"OtherFunctionsNameNothing", L"a { b: myurl(x.png) -webkit-url(y.png) url (z.png) }", {}},
    {"Comment", L"/* url(no.png) */ a { b: url(yes.png) }", {"yes.png"}},
    {"UnclosedComment", L"a { b: url(yes.png) } /* url(no.png)", {"yes.png"}},
    {"InsideAString", L"a { content: \"url(no.png)\"; b: url(yes.png) }", {"yes.png"}},
    {"HashAndNumberAreNoFunctionName", L"a#url(no.png) { b: 3url(no.png); c: url(yes.png) }", {"yes.png"}},
    {"Escapes", L"a { b: url(a\\).png) url(\"b\\\"c.png\") url(\\61 .png) url(\\1F600.png) }",
     {"a).png", "b\"c.png", "a.png", "\xF0\x9F\x98\x80.png"}},
    {"EscapeOutOfRange", L"a { b: url(\\110000x.png) url(\\0 y.png) }", {"\xEF\xBF\xBDx.png", "\xEF\xBF\xBDy.png"}},
    {"EscapedLineEndInAString", L"a { b: url(\"a\\\nb.png\") }", {"ab.png"}},
    {"EscapedNameIsUrl", L"a { b: \\75 rl(x.png) }", {"x.png"}},
    {"MalformedUnquoted", L"a { b: url(a b.png) url(c\"d) url(e(f) url(ok.png) }", {"ok.png"}},
    {"StringBrokenByALineEnd", L"a { b: url(\"no\n.png\") } c { d: url(ok.png) }", {}},
    {"Imports", L"@import \"a.css\"; @import url(b.css) screen; @IMPORT 'c.css'; @import url(\"d.css\");",
     {"@a.css", "@b.css", "@c.css", "@d.css"}},
    {"ImportWithoutAStringImportsNothing", L"@import; a { content: \"no.css\"; b: url(yes.png) }", {"yes.png"}},
    {"OtherAtRules", L"@font-face { src: url(f.woff) } @media print { a { b: url(p.png) } }", {"f.woff", "p.png"}},
    {"EmptyUrl", L"a { b: url() url(\"\") }", {"", ""}},
    {"UnfinishedAtTheEnd", L"a { b: url(x.png", {"x.png"}},
};

class CssLinks : public testing::TestWithParam<CCssCase>
{
};

TEST_P(CssLinks, AreFoundAsCssTokenizesThem)
{
    // Compares whole vectors, so the order of the links and repeated ones count: the empty urls
    // must come out as two empty strings.
    EXPECT_EQ(GetParam().links, Written(qmfetch::FindCssLinks(GetParam().pszCss)));
}

INSTANTIATE_TEST_SUITE_P(Stylesheets, CssLinks, testing::ValuesIn(kCssCases),
                         [](const testing::TestParamInfo<CCssCase>& testInfo) { return testInfo.param.pszName; });

struct CPageCase
{
    const char* pszName;
    // A std::string because the last case holds a NUL. Its length is spelled out there: 31 is two
    // tags of 15 characters and the NUL between them.
    std::string sHtml;
    std::vector<std::string> links;
    // The <base href>; null for none.
    const char* pszBase = nullptr;
};

void PrintTo(const CPageCase& pageCase, std::ostream* pOut)
{
    *pOut << pageCase.pszName;
}

// rel is read as words in any letter case, so "Alternate StyleSheet" counts and "stylesheets" does
// not, nor does the rel of an a element. An unquoted value runs to a blank or a closing angle
// bracket, which gives a.png<b, and the href after it belongs to the same img. A link is not
// joined with the base, which is handed out on its own. Each stray \xE9 byte becomes U+FFFD.
const CPageCase kPageCases[] = {
    {"SrcAndHrefOfAnyElement",
     "<img src=a.png><a href='b.html'>b</a><script src=\"s.js\"></script><iframe src=f.html></iframe>"
     "<map><area href=m.html></map><video><source src=v.mp4></video>",
     {"a.png", "b.html", "s.js", "f.html", "m.html", "v.mp4"}},
    {"CharacterReferencesResolved", "<a href=\"p.html?a=1&amp;b=2&lt;&#x41;\">p</a>", {"p.html?a=1&b=2<A"}},
    {"BlanksAroundDropped", "<img src=\"  a.png \n\">", {"a.png"}},
    {"Stylesheets",
     "<link rel=stylesheet href=a.css><link rel=\"Alternate StyleSheet\" href=b.css><link rel=icon href=i.png>"
     "<link rel=stylesheets href=x.css><a rel=stylesheet href=y.css>y</a>",
     {"@a.css", "@b.css", "i.png", "x.css", "y.css"}},
    {"OwnCss",
     "<style>@import \"i.css\"; p { background: url(p.png) }</style><div style=\"background: url('d.png')\"></div>",
     {"@i.css", "p.png", "d.png"}},
    {"FirstBaseOnly", "<base href=\" sub/ \"><base href=other/><img src=a.png>", {"a.png"}, "sub/"},
    {"TemplateContent", "<template><img src=t.png></template>", {"t.png"}},
    {"CommentsAndScriptsNameNothing",
     "<!-- <img src=no.png> --><script>var s = '<img src=\"no.png\">';</script><img src=yes.png>", {"yes.png"}},
    {"UnquotedValueTakesAnAngleBracket", "<img src=a.png<b href='x'>", {"a.png<b", "x"}},
    {"SvgLinks", "<svg><image xlink:href=\"s.png\"/><use href=\"#i\"/></svg>", {"s.png", "#i"}},
    {"NotUtf8", "<img src=\"\xE9t\xE9.png\">", {"\xEF\xBF\xBDt\xEF\xBF\xBD.png"}},
    {"NulInTheText", std::string("<img src=a.png>\0<img src=b.png>", 31), {"a.png", "b.png"}},
};

class PageLinks : public testing::TestWithParam<CPageCase>
{
};

TEST_P(PageLinks, AreFoundAsAnHtml5ParserReadsThePage)
{
    const qmfetch::CPageLinks found = qmfetch::FindPageLinks(GetParam().sHtml);
    EXPECT_EQ(GetParam().links, Written(found.links));
    EXPECT_EQ(GetParam().pszBase != nullptr, found.base.has_value());
    // The check above does not end the test when it fails, so the base is tested again before it
    // is dereferenced.
    if (GetParam().pszBase != nullptr && found.base)
    {
        EXPECT_EQ(GetParam().pszBase, testpaths::Narrow(*found.base));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageLinks, testing::ValuesIn(kPageCases),
                         [](const testing::TestParamInfo<CPageCase>& testInfo) { return testInfo.param.pszName; });
} // namespace
