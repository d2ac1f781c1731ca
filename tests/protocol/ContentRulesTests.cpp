/*
 * Checks the text rules that take a quillmarsh URL apart and build a file path from it, by
 * comparing what they return for literal inputs with tables of expected answers. The rules build
 * on one another: the request path follows the URL's prefix, the product and extension are cut
 * from that path, and the content path joins it to a Program Files folder before it is put into
 * Windows form. Three helper templates run the tables of rules that take a single text, while
 * rules with other needs loop over a local table. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>

#include "protocol/ContentRules.h"

using namespace content_rules;

namespace
{
// One input of a text rule and the text it must give.
struct CTextCase
{
    const wchar_t* input;
    const wchar_t* expected;
};

// Each failure names its input.
template <class Rule>
void ExpectEachGives(Rule rule, std::initializer_list<CTextCase> cases)
{
    for (const CTextCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        // Wrapping the result in a wstring compares characters, even for a rule that returns a
        // plain pointer, where EXPECT_EQ would otherwise compare addresses.
        EXPECT_EQ(std::wstring(rule(c.input)), c.expected);
    }
}

// One input of a yes-or-no rule and its answer.
struct CAnswerCase
{
    const wchar_t* input;
    bool expected;
};

// The rule's type is deduced, so a function or a lambda fits. The trace quotes the input, which
// keeps an empty or blank one visible in a failure.
template <class Rule>
void ExpectEachAnswers(Rule rule, std::initializer_list<CAnswerCase> cases)
{
    for (const CAnswerCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        EXPECT_EQ(rule(c.input), c.expected);
    }
}

// A length of text and whether a length rule finds it too long.
struct CLengthCase
{
    std::size_t length;
    bool tooLong;
};

// Only the length counts here: the text is that many x characters, built anew for each case, and
// the trace gives the number instead of printing thousands of letters.
template <class Rule>
void ExpectEachLengthIsTooLong(Rule rule, std::initializer_list<CLengthCase> cases)
{
    for (const CLengthCase& c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.length));
        EXPECT_EQ(rule(std::wstring(c.length, L'x')), c.tooLong);
    }
}
} // namespace

// The slashes after the colon stay because other text follows them. Text made of slashes alone
// shrinks to nothing, so the trimming has to stop at the start of the string.
TEST(ContentRules, TrimmedUrlDropsOnlyTheTrailingRunOfSlashes)
{
    struct
    {
        const wchar_t* url;
        const wchar_t* trimmed;
    } const cases[] = {
        {L"quillmarsh://P/a.js", L"quillmarsh://P/a.js"},
        {L"quillmarsh://P/dir//", L"quillmarsh://P/dir"},
        {L"quillmarsh://P/", L"quillmarsh://P"},
        {L"///", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        EXPECT_EQ(TrimmedUrl(c.url), c.trimmed);
    }
}

TEST(ContentRules, RequestPathSkipsThirteenCharactersWithoutLookingAtThem)
{
    ExpectEachGives(RequestPath, {
                                     {L"quillmarsh://Prod/x.js", L"Prod/x.js"},
                                     {L"QUILLMARSH://Prod/x.js", L"Prod/x.js"},
                                     // One slash after the colon: the product segment loses its first letter.
                                     {L"quillmarsh:/Prod/x.js", L"rod/x.js"},
                                     // Shorter than the prefix, or just the prefix: nothing is read past the end.
                                     {L"quillmarsh:", L""},
                                     {L"quillmarsh://", L""},
                                     {L"", L""},
                                 });
}

TEST(ContentRules, ProductSegmentIsTextBeforeFirstSlash)
{
    ExpectEachGives(ProductSegment, {
                                        {L"Prod/sub/x.js", L"Prod"},
                                        {L"Prod", L"Prod"},
                                        {L"/Prod/x.js", L""},
                                        {L"", L""},
                                        // The query is cut first: the segment is the first element of the file's path.
                                        {L"Prod?x/y.js", L"Prod"},
                                        {L"Prod/x.js?a/b", L"Prod"},
                                    });
}

// Whichever of the two signs comes first ends the path, so ?v=3#x and #x?v=3 both leave P/a.js.
// Parent references behind a hash go with the rest of the fragment.
TEST(ContentRules, WithoutQueryCutsAtTheFirstQuestionMarkOrHash)
{
    struct
    {
        const wchar_t* path;
        const wchar_t* file;
    } const cases[] = {
        {L"P/app.js?v=3", L"P/app.js"}, {L"P/app.js?a?b", L"P/app.js"},     {L"P/app.js?", L"P/app.js"},
        {L"?x", L""},                   {L"P/app.js", L"P/app.js"},         {L"P/page.html#top", L"P/page.html"},
        {L"P/a.js?v=3#x", L"P/a.js"},   {L"P/a.js#x?v=3", L"P/a.js"},       {L"P/a.js#", L"P/a.js"},
        {L"#P/a.js", L""},              {L"P/a.js#/../../Q/s.js", L"P/a.js"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithoutQuery(c.path), c.file) << testing::PrintToString(std::wstring(c.path));
    // The product, extension and content path rules make the same cut themselves. Without it the
    // extension of P/app.js#x.png would be png and the file would get the wrong type.
    EXPECT_EQ(ProductSegment(L"P#x/y.js"), L"P");
    EXPECT_EQ(Extension(L"P/app.js#x.png"), L"js");
    EXPECT_EQ(ContentPath(L"C:\\PF", L"P/page.html#top"), L"C:\\PF//P/page.html");
}

// Slashes and backslashes count alike, and a mixed run becomes one backslash: the three separators
// after C:\PF in the second case shrink to one. Only a pair at the very start survives, since a
// UNC path needs it.
TEST(ContentRules, WindowsFilePathHasBackslashesAndNoDoubledSeparator)
{
    struct
    {
        const wchar_t* content;
        const wchar_t* file;
    } const cases[] = {
        {L"C:\\Program Files (x86)//P/sub/a.js", L"C:\\Program Files (x86)\\P\\sub\\a.js"},
        {L"C:\\PF\\//P//a.js", L"C:\\PF\\P\\a.js"},
        {L"C:\\PF//P/dir\\/a.js", L"C:\\PF\\P\\dir\\a.js"},
        // A UNC folder keeps its leading pair.
        {L"\\\\server\\share//P/a.js", L"\\\\server\\share\\P\\a.js"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsFilePath(c.content), c.file) << testing::PrintToString(std::wstring(c.content));
}

TEST(ContentRules, OnlyASegmentWithMoreThanDotsAndBlanksCanNameAProduct)
{
    // Dots and blanks name Program Files itself; a separator, a drive or
    // stream colon, a control character or a wildcard never one folder.
    for (const wchar_t* product : {L".", L". ", L" .", L" ", L". .", L"", L".\\", L"\\", L".\\.", L"\\\\",
                                   L"A\\B", L"A/B", L"C:", L"A:stream", L"A\tB", L"A\x1F", L"A*", L"A?", L"\"A\"",
                                   L"<A>", L"A|B"})
        EXPECT_FALSE(CanNameProduct(product)) << testing::PrintToString(std::wstring(product));
    // These sit just inside the limits: one character besides dots and blanks is enough, and 0x7F
    // passes although 0x1F does not. A# passes here, but ProductSegment cuts at the hash, so it
    // would not yield such a name.
    for (const wchar_t* product : {L".A", L"A.", L"A", L" A ", L"-", L"A B (x86)", L"A\x7F", L"\u00C4rger", L"A#"})
        EXPECT_TRUE(CanNameProduct(product)) << testing::PrintToString(std::wstring(product));
}

TEST(ContentRules, AUrlIsTooLongPastTheLongestWindowsPath)
{
    EXPECT_EQ(kMaxUrlLength, 32767u);
    // The helper hands over a wstring while this rule is given a C string, so the lambda converts.
    // The limit itself is still allowed; one character more is too long.
    ExpectEachLengthIsTooLong([](const std::wstring& sUrl) { return IsUrlTooLong(sUrl.c_str()); },
                              {{kMaxUrlLength, false}, {kMaxUrlLength + 1, true}, {0, false}});
}

TEST(ContentRules, ContentPathsUpToMaxPathLessItsNulAreShortEnough)
{
    // MAX_PATH is 260 and counts the terminating NUL, which leaves 259 characters. The cases below
    // use plain numbers, so a changed constant cannot move them along with it.
    EXPECT_EQ(kMaxContentPathLength, 259u);
    ExpectEachLengthIsTooLong(IsTooLong, {{259, false}, {260, true}, {0, false}});
}

// Percent escapes stay as they are, so a%20b.js is not decoded, but a query is cut off. A folder
// that ends in a backslash still gets both slashes; WindowsFilePath later merges such a run.
TEST(ContentRules, ContentPathAppendsTwoSlashesAndTheRequestPathUnchanged)
{
    struct
    {
        const wchar_t* programFiles;
        const wchar_t* requestPath;
        const wchar_t* contentPath;
    } const cases[] = {
        {L"C:\\Program Files", L"Prod/sub/a%20b.js", L"C:\\Program Files//Prod/sub/a%20b.js"},
        {L"C:\\PF\\", L"P", L"C:\\PF\\//P"},
        {L"C:\\PF", L"P/app.js?v=3", L"C:\\PF//P/app.js"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.programFiles) + L" + " + c.requestPath));
        EXPECT_EQ(ContentPath(c.programFiles, c.requestPath), c.contentPath);
    }
}

// Two dots in a row count wherever they stand, even inside a file name or in the Program Files
// folder's own name. Dots apart from each other, as in .x/y.z, do not.
TEST(ContentRules, ParentReferenceIsAPlainSubstringTest)
{
    ExpectEachAnswers(HasParentReference, {
                                              {L"C:\\PF//P/../x", true},
                                              {L"C:\\PF//P/two..dots.js", true},
                                              {L"C:\\PF//P/.../x", true},
                                              {L"C:\\Odd..Folder//P/x.js", true},
                                              {L"C:\\PF//P/.x/y.z", false},
                                          });
}

// The last dot is sought in the whole path once the query is gone, not just in the last element.
// So P/dir.d/file gives d/file, which the MIME table does not know and answers with text/html.
TEST(ContentRules, ExtensionFollowsTheLastDotOfTheRequestPath)
{
    ExpectEachGives(Extension, {
                                   {L"P/a.b.js", L"js"},
                                   {L"P/noext", L""},
                                   {L"P/dir.d/file", L"d/file"},
                                   {L"P/trailing.", L""},
                                   {L"P/app.js?v=3.1", L"js"},
                                   {L"P/app?x.png", L""},
                               });
}

// Case matters, and whatever the table lacks becomes text/html: js is a script, but JS and Js are
// not. The result is compared with EXPECT_STREQ because it is a C string.
TEST(ContentRules, MimeTypeTableMatchesExactly)
{
    struct
    {
        const wchar_t* extension;
        const wchar_t* type;
    } const cases[] = {
        {L"js", L"text/javascript"}, {L"gif", L"image/gif"}, {L"png", L"image/png"},  {L"jpg", L"image/jpeg"},
        {L"bmp", L"image/bmp"},      {L"xml", L"text/xml"},  {L"JS", L"text/html"},   {L"Js", L"text/html"},
        {L"jpeg", L"text/html"},     {L"htm", L"text/html"}, {L"css", L"text/html"},  {L"", L"text/html"},
        {L"PNG", L"text/html"},      {L"d/file", L"text/html"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(MimeType(c.extension), c.type) << testing::PrintToString(std::wstring(c.extension));
}

TEST(ContentRules, DeviceNamesAreRecognisedInTheLastElementOnly)
{
    // Case is ignored, and what follows a dot or colon does not count, nor does a blank before the
    // dot: nul .js is still NUL. A backslash starts a new element too, and the superscript one
    // counts as a port digit.
    const wchar_t* const devices[] = {L"P/CON",     L"P/con.txt", L"P/NUL",     L"P/nul .js", L"P/COM1.js",
                                      L"P/lpt9",    L"P/Aux.xml", L"P\\PRN",    L"P/CONOUT$", L"P/conin$.x",
                                      L"P/COM\u00B9", L"P/com3:stream"};
    for (const wchar_t* path : devices)
        EXPECT_TRUE(NamesDevice(path)) << testing::PrintToString(std::wstring(path));
    // Near misses: a longer word, a port number of 0 or 10, a port name without its digit, and a
    // device name used as a folder or as an extension.
    const wchar_t* const files[] = {L"P/console.js", L"P/COM10", L"P/COM0", L"P/nul/x.js", L"P/a.con", L"P/xnul",
                                    L"P/LPT", L""};
    for (const wchar_t* path : files)
        EXPECT_FALSE(NamesDevice(path)) << testing::PrintToString(std::wstring(path));
}
