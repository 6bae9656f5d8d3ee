// The fixed answers: status texts, HTML escaping of a redirect location, HTTP dates.
#include "http/answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace quillfen::http;

// One table holds every reason phrase: of the responses, of the refusals and of the redirect.
TEST(StatusText, KnownReasonsAndTheFallback)
{
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {301, "301 Moved Permanently"},
        {400, "400 Bad Request"},
        {404, "404 Not Found"},
        {417, "417 Expectation Failed"},
        {431, "431 Request Header Fields Too Large"},
        {501, "501 Not Implemented"},
        {503, "503 Service Unavailable"},
        {505, "505 HTTP Version Not Supported"},
        {299, "299 status code 299"},
        {42, "042 status code 42"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(statusText(code), text) << code;
}

TEST(HtmlEscape, FiveCharacters)
{
    EXPECT_EQ(htmlEscape("&<>\"'x"), "&amp;&lt;&gt;&#34;&#39;x");
}

TEST(HttpDate, ImfFixdateInGmt)
{
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(httpDate(1797237749), "Mon, 14 Dec 2026 08:42:29 GMT");
    EXPECT_EQ(currentHttpDate().size(), 29u);
    // The year has four digits, zero-padded, and more where it needs them.
    EXPECT_EQ(httpDate(-30636125757), "Thu, 07 Mar 0999 05:04:03 GMT");
    EXPECT_EQ(httpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(httpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
}

} // namespace
