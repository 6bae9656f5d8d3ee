// Pure helpers of the HTTP front: clean paths, path escaping, content type, dates, durations, listen addresses.
#include "http/accept_loop.hpp"
#include "http/clean_path.hpp"
#include "http/content_type.hpp"
#include "http/duration_text.hpp"
#include "http/http_date.hpp"
#include "http/listen_address.hpp"
#include "http/server_answers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quillfen::http;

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

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest)
{
    EXPECT_EQ(escapePath("/a-_.~$&+,/:;=@Z9"), "/a-_.~$&+,/:;=@Z9");
    EXPECT_EQ(escapePath("/a b?#%\"'<>\x01\xff"), "/a%20b%3F%23%25%22%27%3C%3E%01%FF");
}

TEST(HtmlEscape, FiveCharacters)
{
    EXPECT_EQ(htmlEscape("&<>\"'x"), "&amp;&lt;&gt;&#34;&#39;x");
}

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

TEST(HttpDate, ImfFixdateInGmt)
{
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(httpDate(1797237749), "Mon, 14 Dec 2026 08:42:29 GMT");
    EXPECT_EQ(currentHttpDate().size(), 29u);
}

TEST(AcceptDelay, DoublesFrom5msTo1sWrittenAsDurations)
{
    std::vector<std::string> written;
    std::chrono::milliseconds delay{0};
    for (int i = 0; i < 11; ++i) {
        delay = nextAcceptDelay(delay);
        written.push_back(durationText(delay));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms",
                                                 "1s", "1s", "1s"}));
    EXPECT_EQ(durationText(std::chrono::milliseconds(0)), "0s");
    EXPECT_EQ(durationText(std::chrono::milliseconds(1500)), "1.5s");
}

TEST(SplitHostPort, Table)
{
    struct Case {
        std::string address;
        std::string host;
        std::string port;
        std::string failure;
    };
    const Case cases[] = {
        {":9201", "", "9201", ""},
        {":", "", "", ""},
        {"127.0.0.1:80", "127.0.0.1", "80", ""},
        {"[::1]:9201", "::1", "9201", ""},
        {"[fe80::1%lo]:http", "fe80::1%lo", "http", ""},
        {"localhost:", "localhost", "", ""},
        {"9201", "", "", "address 9201: missing port in address"},
        {"::1:9201", "", "", "address ::1:9201: too many colons in address"},
        {"[::1]:9201:1", "", "", "address [::1]:9201:1: too many colons in address"},
        {"[::1", "", "", "address [::1: missing ']' in address"},
        {"[::1]", "", "", "address [::1]: missing port in address"},
        {"[::1]x:1", "", "", "address [::1]x:1: missing port in address"},
        {"a[b:1", "", "", "address a[b:1: unexpected '[' in address"},
        {"ab]:1", "", "", "address ab]:1: unexpected ']' in address"},
        {"[a[b]:1", "", "", "address [a[b]:1: unexpected '[' in address"},
    };
    for (const auto& c : cases) {
        auto result = splitHostPort(c.address);
        if (c.failure.empty()) {
            ASSERT_TRUE(std::holds_alternative<HostPort>(result)) << c.address;
            EXPECT_EQ(std::get<HostPort>(result).host, c.host) << c.address;
            EXPECT_EQ(std::get<HostPort>(result).port, c.port) << c.address;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.address;
            EXPECT_EQ(std::get<std::string>(result), c.failure);
        }
    }
}

TEST(ResolveListenAddress, PortsHostsAndTheirTexts)
{
    struct Case {
        std::string address;
        std::string text; // resolved text, or the failure
    };
    const Case cases[] = {
        {"", ":80"},
        {":http", ":80"},
        {":0", ":0"},
        {":", ":0"},
        {"127.0.0.1:+81", "127.0.0.1:81"},
        {"[::1]:9201", "[::1]:9201"},
        {"localhost:9201", "127.0.0.1:9201"},
        {":70000", "listen tcp: address 70000: invalid port"},
        {":-1", "listen tcp: address -1: invalid port"},
        {":99999999999999999999", "listen tcp: address 99999999999999999999: invalid port"},
        {":nonesuch", "listen tcp: lookup tcp/nonesuch: unknown port"},
    };
    for (const auto& c : cases) {
        auto result = resolveListenAddress(c.address);
        if (auto* resolved = std::get_if<ListenAddress>(&result))
            EXPECT_EQ(resolved->text, c.text) << c.address;
        else
            EXPECT_EQ(std::get<std::string>(result), c.text) << c.address;
    }
}

} // namespace
