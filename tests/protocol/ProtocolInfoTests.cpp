/*
 * Checks what the handler answers when it is asked about a URL instead of being told to fetch it.
 * Security questions get one fixed placeholder, whatever URL they name; combining, comparing and
 * querying are handed back with INET_E_DEFAULT_ACTION. The tests need no Start, and they fill
 * buffers and lengths with marker values first, so that an answer which should write nothing can
 * be told from one that did.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <urlmon.h>

#include <string>

#include "tests/protocol/HandlerHarness.h"

using namespace handler_harness;

namespace
{
TEST(ProtocolInfo, PlaceholderIsAnInternetHttpUrlOfFourteenCharacters)
{
    const std::wstring placeholder = CQuillmarshOLE::kSecurityPlaceholder;
    EXPECT_EQ(placeholder.size(), 14u);
    EXPECT_EQ(placeholder.rfind(L"http://", 0), 0u);
    const std::wstring host = placeholder.substr(7);
    EXPECT_EQ(host.size(), 7u);
    EXPECT_NE(host.find(L'.'), std::wstring::npos) << "a dotless host is taken for the intranet";
}

// The buffer size counts characters including the terminator. With 15 the 14 characters fit, and
// the length returned is 14; with 14 the answer is S_FALSE, the length is the 15 needed, and the
// buffer stays untouched.
TEST(ProtocolInfo, ParseUrlAnswersOnlyTheSecurityActions)
{
    struct
    {
        PARSEACTION action;
        const wchar_t* url;
        DWORD bufferSize;
        HRESULT hr;
        DWORD length;  // 0xFFFF: left untouched
        bool written;
    } const cases[] = {
        {PARSE_SECURITY_URL, L"quillmarsh://P/a.js", 15, S_OK, 14, true},
        {PARSE_SECURITY_DOMAIN, L"quillmarsh://Q/b/c.html", 64, S_OK, 14, true},
        {PARSE_SECURITY_URL, L"", 15, S_OK, 14, true},
        {PARSE_SECURITY_DOMAIN, L"", 15, S_OK, 14, true},
        {PARSE_SECURITY_URL, L"quillmarsh://P/a.js", 14, S_FALSE, 15, false},
        {PARSE_SECURITY_DOMAIN, L"quillmarsh://P/a.js", 0, S_FALSE, 15, false},
        {PARSE_CANONICALIZE, L"quillmarsh://P/a.js", 64, INET_E_DEFAULT_ACTION, 0xFFFF, false},
        {PARSE_DOMAIN, L"quillmarsh://P/a.js", 64, INET_E_DEFAULT_ACTION, 0xFFFF, false},
        {PARSE_SCHEMA, L"quillmarsh://P/a.js", 64, INET_E_DEFAULT_ACTION, 0xFFFF, false},
    };
    CHandler handler;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "action " << c.action << " size " << c.bufferSize);
        wchar_t buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        DWORD length = 0xFFFF;
        EXPECT_EQ(handler->ParseUrl(c.url, c.action, 0, buffer, c.bufferSize, &length, 0), c.hr);
        EXPECT_EQ(length, c.length);
        if (c.written)
            EXPECT_STREQ(buffer, CQuillmarshOLE::kSecurityPlaceholder);
        else
            EXPECT_EQ(std::wstring(buffer, 64), std::wstring(64, L'#'));
    }
}

TEST(ProtocolInfo, OtherQuestionsAreLeftToThePlatform)
{
    CHandler handler;
    wchar_t buffer[8] = {L'#'};
    DWORD length = 0xFFFF;
    EXPECT_EQ(handler->CombineUrl(L"quillmarsh://P/", L"a.js", 0, buffer, 8, &length, 0), INET_E_DEFAULT_ACTION);
    // QueryInfo takes its buffer size in bytes, hence sizeof, while CombineUrl above takes
    // characters.
    EXPECT_EQ(handler->QueryInfo(L"quillmarsh://P/a.js", QUERY_IS_SECURE, 0, buffer, sizeof buffer, &length, 0),
              INET_E_DEFAULT_ACTION);
    EXPECT_EQ(length, 0xFFFFu);
    EXPECT_EQ(buffer[0], L'#');
    // Equal or not, the platform compares them as it does any URL.
    EXPECT_EQ(handler->CompareUrl(L"quillmarsh://P/a.js", L"quillmarsh://Q/b.js", 0), INET_E_DEFAULT_ACTION);
    EXPECT_EQ(handler->CompareUrl(L"quillmarsh://P/a.js", L"http://evil.example/", 0), INET_E_DEFAULT_ACTION);
    EXPECT_EQ(handler->CompareUrl(L"quillmarsh://P/a.js", L"quillmarsh://P/a.js", 0), INET_E_DEFAULT_ACTION);
}
} // namespace
