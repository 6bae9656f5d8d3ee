// Pure helpers of the HTTP front: clean paths, path escaping, content type, dates.
#include "http/clean_path.hpp"
#include "http/content_type.hpp"
#include "http/http_date.hpp"
#include "http/server_answers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillfen::http;

// cleanPath resolves "." and "..", keeps the result under "/" and keeps a trailing slash only
// after an ordinary segment.
TEST(CleanPath, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},          {"/", "/"},           {"a", "/a"},          {"a/", "/a/"},
        {"//metrics", "/metrics"}, {"/a/../metrics", "/metrics"}, {"/metrics/.", "/metrics"},
        {"/metrics//", "/metrics/"}, {"/x/./y", "/x/y"}, {"/..", "/"}, {"/../..//a/b/../c/", "/a/c/"},
        {"/./", "/"},       {"/a/.", "/a"},       {"/a/..", "/"},       {"/a/b/..", "/a"},
        {"/..a/b..", "/..a/b.."}, {"/metrics", "/metrics"}, {"/a/b/", "/a/b/"},
    };
    for (const auto& [path, clean] : cases)
        EXPECT_EQ(cleanPath(path), clean) << path;
}

// Only the listed path punctuation, letters and digits survive unchanged; each other byte becomes
// %XX in uppercase hex.
TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest)
{
    EXPECT_EQ(escapePath("/a-_.~$&+,/:;=@Z9"), "/a-_.~$&+,/:;=@Z9");
    EXPECT_EQ(escapePath("/a b?#%\"'<>\x01\xff"), "/a%20b%3F%23%25%22%27%3C%3E%01%FF");
}

// htmlEscape rewrites exactly these five characters, writing the two quotes as numeric references,
// and leaves other characters such as x untouched.
TEST(HtmlEscape, FiveCharacters)
{
    EXPECT_EQ(htmlEscape("&<>\"'x"), "&amp;&lt;&gt;&#34;&#39;x");
}

// Only the first 512 bytes decide; a binary control byte at index 511 counts, one at index 512
// does not.
TEST(ContentType, TextUnlessABinaryByteWithinTheFirst512)
{
    EXPECT_EQ(detectContentType("Welcome to Quillfen\n"), textPlainType);
    EXPECT_EQ(detectContentType("\t\n\x0c\r text \x1a"), octetStreamType);
    for (int b : {0x00, 0x08, 0x0B, 0x0E, 0x1A, 0x1C, 0x1F})
        EXPECT_EQ(detectContentType("ab" + std::string(1, static_cast<char>(b))), octetStreamType) << b;
    for (int b : {0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x20, 0x7F, 0x80, 0xFF})
        EXPECT_EQ(detectContentType("ab" + std::string(1, static_cast<char>(b))), textPlainType) << b;
    EXPECT_EQ(detectContentType(std::string(511, 'a') + '\x01'), octetStreamType);
    EXPECT_EQ(detectContentType(std::string(512, 'a') + '\x01'), textPlainType);
}

// httpDate turns seconds since the Unix epoch into the fixed-width GMT form "Day, DD Mon YYYY
// HH:MM:SS GMT"; zero gives the epoch itself.
TEST(HttpDate, ImfFixdateInGmt)
{
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(httpDate(1797237749), "Mon, 14 Dec 2026 08:42:29 GMT");
    // The current moment cannot be pinned, so only the length is checked: 4+1+2+1+3+1+4+1+8+1+3
    // gives 29 characters.
    EXPECT_EQ(currentHttpDate().size(), 29u);
}

} // namespace
