// The URL reader: what reaches the broker, which texts are refused and how, writing out, resolution, quoting.
#include "broker/url.hpp"

#include "broker/error.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillfen::broker::readUrl;
using quillfen::broker::resolveReference;
using quillfen::broker::Url;

// The failure text of a reading, empty when it read.
std::string failureOf(const quillfen::text::Result<Url>& reading)
{
    return reading ? std::string() : reading.error().text;
}

const std::string defaultUrl = "http://127.0.0.1:15672";
const std::string queues = "/api/queues?page=1&name=";

// Either a reading (request target and host) or the exact failure text.
struct ReadingCase {
    std::string input;
    std::string target;
    std::string host;
    std::string failure;
};

TEST(UrlReading, RequestTargetHostOrFailureText)
{
    const ReadingCase cases[] = {
        // Broker query URLs from the option values.
        {defaultUrl + queues + "tarnwick_fs_conferences_shared", queues + "tarnwick_fs_conferences_shared",
            "127.0.0.1:15672", ""},
        {defaultUrl + "/" + queues + "c", "/" + queues + "c", "127.0.0.1:15672", ""},
        {"http://broker:15672/rabbit" + queues + "c", "/rabbit" + queues + "c", "broker:15672", ""},
        {defaultUrl + queues + "a&b=c", queues + "a&b=c", "127.0.0.1:15672", ""},
        {defaultUrl + queues + "a#b", queues + "a", "127.0.0.1:15672", ""},
        {defaultUrl + queues + "a%zz", queues + "a%zz", "127.0.0.1:15672", ""},
        {defaultUrl + queues + " a b ", queues + " a b ", "127.0.0.1:15672", ""},
        {defaultUrl + queues + "kolejka-\xc5\xbc", queues + "kolejka-\xc5\xbc", "127.0.0.1:15672", ""},
        {defaultUrl + queues, queues, "127.0.0.1:15672", ""},
        {defaultUrl + queues + "a#b\tc\x7f", queues + "a", "127.0.0.1:15672", ""},
        {"broker:15672" + queues + "c", "15672" + queues + "c", "", ""},
        {queues + "c", queues + "c", "", ""},
        {"http://h:15672/x?y=1" + queues + "c", "/x?y=1" + queues + "c", "h:15672", ""},
        {"http://h:15672/x#y" + queues + "c", "/x", "h:15672", ""},
        {"http://" + queues + "c", queues + "c", "", ""},
        // Hosts, ports and user parts.
        {"HTTP://h:/p", "/p", "h", ""},
        {"http://h", "/", "h", ""},
        {"http://h?q", "/?q", "h", ""},
        {"http://h/p?", "/p?", "h", ""},
        {"http://[::1]:15672/p", "/p", "[::1]:15672", ""},
        {"http://[fe80::1%25eth0]:/p", "/p", "[fe80::1%25eth0]", ""},
        {"http://us%40er:p@ss:w@h:1/p", "/p", "h:1", ""},
        {"http://h:1:2/p", "/p", "h:1:2", ""},
        {"http://h:x:/p", "/p", "h:x:", ""}, // an empty port is dropped only where no other ":" would become the port's
        // The path goes out as written, only what may not stand unescaped encoded.
        {"http://h/my vhost" + queues + "c", "/my%20vhost" + queues + "c", "h", ""},
        {"http://h/\xc5\xbc/a%2Fb%41", "/%C5%BC/a%2Fb%41", "h", ""},
        {"http://h/a\"<>[]{}|^`\\", "/a%22%3C%3E%5B%5D%7B%7D%7C%5E%60%5C", "h", ""},
        {"http://h/!$&'()*+,;=:@-._~", "/!$&'()*+,;=:@-._~", "h", ""},
        {"http://h/p?%zz q", "/p?%zz q", "h", ""},
        {"mailto:someone@example.org", "someone@example.org", "", ""},
        {"///p", "///p", "", ""},
        {"", "/", "", ""},
        // Refusals: which text is quoted, and why.
        {defaultUrl + queues + "a\tb", "", "",
            "parse \"http://127.0.0.1:15672/api/queues?page=1&name=a\\tb\": invalid control character in URL"},
        {defaultUrl + queues + "a\nb#c", "", "",
            "parse \"http://127.0.0.1:15672/api/queues?page=1&name=a\\nb\": invalid control character in URL"},
        {"http://h/\x7f", "", "", "parse \"http://h/\\x7f\": invalid control character in URL"},
        {defaultUrl + queues + "a#b%zz\t", "", "",
            "parse \"http://127.0.0.1:15672/api/queues?page=1&name=a#b%zz\\t\": invalid URL escape \"%zz\""},
        {"http://h/a%zzb" + queues, "", "",
            "parse \"http://h/a%zzb/api/queues?page=1&name=\": invalid URL escape \"%zz\""},
        {"http://h/a%4", "", "", "parse \"http://h/a%4\": invalid URL escape \"%4\""},
        {"http://h/a%?b", "", "", "parse \"http://h/a%?b\": invalid URL escape \"%\""},
        {"http://h/a%z\xc5\xbc", "", "", "parse \"http://h/a%z\xc5\xbc\": invalid URL escape \"%z\\xc5\""},
        {"http://h/#%", "", "", "parse \"http://h/#%\": invalid URL escape \"%\""},
        {":15672" + queues + "c#x", "", "",
            "parse \":15672/api/queues?page=1&name=c\": missing protocol scheme"},
        {"127.0.0.1:15672" + queues + "c", "", "",
            "parse \"127.0.0.1:15672/api/queues?page=1&name=c\": first path segment in URL cannot contain colon"},
        {"a_b:c", "", "", "parse \"a_b:c\": first path segment in URL cannot contain colon"},
        {"http://h:15672 " + queues + "c", "", "",
            "parse \"http://h:15672 /api/queues?page=1&name=c\": invalid port \":15672 \" after host"},
        {"http://h:x\"y/p", "", "", "parse \"http://h:x\\\"y/p\": invalid port \":x\\\"y\" after host"},
        {"http://[::1]x/p", "", "", "parse \"http://[::1]x/p\": invalid port \"x\" after host"},
        {"http://[::1/p", "", "", "parse \"http://[::1/p\": missing ']' in host"},
        // A password never shows in a failure line.
        {"http://u:s3cret@h:x/p\t", "", "", "parse \"http://u:***@h:x/p\\t\": invalid control character in URL"},
        {"http://u:p:q@h:1 /p", "", "", "parse \"http://u:***@h:1 /p\": invalid port \":1 \" after host"},
        {"http://u@h/%zz", "", "", "parse \"http://u@h/%zz\": invalid URL escape \"%zz\""},
    };
    for (const auto& c : cases) {
        const auto reading = readUrl(c.input);
        if (!c.failure.empty()) {
            EXPECT_FALSE(reading.has_value()) << c.input;
            EXPECT_EQ(failureOf(reading), c.failure) << c.input;
            if (!reading) {
                EXPECT_EQ(reading.error().code, quillfen::broker::Error::unreadableUrl) << c.input;
            }
            continue;
        }
        ASSERT_TRUE(reading.has_value()) << c.input << " -> " << failureOf(reading);
        EXPECT_EQ(failureOf(reading), "");
        EXPECT_EQ(reading->requestTarget(), c.target) << c.input;
        EXPECT_EQ(reading->host, c.host) << c.input;
    }
}

TEST(UrlReading, TakesTheUrlApart)
{
    const auto reading = readUrl("HtTp://us%40er:p%3Ass@[::1]:15672/a%20b/c?q=%zz#fr%41g");
    ASSERT_TRUE(reading.has_value()) << failureOf(reading);
    const Url& url = *reading;
    EXPECT_EQ(url.scheme, "http");
    EXPECT_TRUE(url.hasUser);
    EXPECT_EQ(url.username, "us@er");
    EXPECT_EQ(url.rawUsername, "us%40er");
    EXPECT_TRUE(url.hasPassword);
    EXPECT_EQ(url.password, "p:ss");
    EXPECT_EQ(url.host, "[::1]:15672");
    EXPECT_EQ(url.hostname(), "::1");
    EXPECT_EQ(url.port(), "15672");
    EXPECT_EQ(url.path, "/a b/c");
    EXPECT_EQ(url.rawPath, "/a%20b/c");
    EXPECT_EQ(url.rawQuery, "q=%zz");
    EXPECT_EQ(url.fragment, "frAg");
    EXPECT_EQ(url.rawFragment, "fr%41g");

    const auto named = readUrl("http://broker.local:/x");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->hostname(), "broker.local");
    EXPECT_EQ(named->port(), "");

    const auto twoColons = readUrl("http://h:x:/p");
    ASSERT_TRUE(twoColons.has_value());
    EXPECT_EQ(twoColons->hostname(), "h:x");
    EXPECT_EQ(twoColons->port(), "");
    EXPECT_TRUE(readUrl(twoColons->redacted()).has_value()) << twoColons->redacted();

    const auto opaque = readUrl("localhost:15672/api?x");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_EQ(opaque->scheme, "localhost");
    EXPECT_EQ(opaque->opaque, "15672/api");
    EXPECT_EQ(opaque->host, "");
}

TEST(UrlWriting, WritesTheUrlForFailureTextsAndReferer)
{
    struct Case {
        std::string input;
        std::string redacted;
        std::string withoutUser;
    };
    const Case cases[] = {
        {defaultUrl + queues + "tarnwick_fs_conferences_shared",
            defaultUrl + queues + "tarnwick_fs_conferences_shared",
            defaultUrl + queues + "tarnwick_fs_conferences_shared"},
        {"HTTPS://user:secret@Broker:/a b#frag ment\t", "https://user:***@Broker/a%20b#frag%20ment%09",
            "https://Broker/a%20b#frag%20ment%09"},
        {"http://u@h/", "http://u@h/", "http://h/"},
        {"http://u:@h/", "http://u:***@h/", "http://h/"},
        {"http://a%20b c:pw@h/", "http://a%20b%20c:***@h/", "http://h/"},
        {"http://h:15672/x?a b&c=\xc5\xbc#", "http://h:15672/x?a b&c=\xc5\xbc#", "http://h:15672/x?a b&c=\xc5\xbc#"},
        {"http://h/\xc5\xbc%2F#a#b", "http://h/%C5%BC%2F#a%23b", "http://h/%C5%BC%2F#a%23b"},
        {queues + "c", queues + "c", queues + "c"},
        {"broker:15672" + queues + "c", "broker:15672" + queues + "c", "broker:15672" + queues + "c"},
        {"http://" + queues, "http://" + queues, "http://" + queues},
        {"///p", "///p", "///p"},
        {"http://h:x:/p", "http://h:x:/p", "http://h:x:/p"},
    };
    for (const auto& c : cases) {
        const auto reading = readUrl(c.input);
        ASSERT_TRUE(reading.has_value()) << c.input << " -> " << failureOf(reading);
        EXPECT_EQ(reading->redacted(), c.redacted) << c.input;
        EXPECT_EQ(reading->withoutUser(), c.withoutUser) << c.input;
    }
}

TEST(UrlResolution, ResolvesLocationAgainstTheRequestUrl)
{
    const auto base = readUrl("http://u:pw@h:15672/api/queues?page=1&name=c#f");
    ASSERT_TRUE(base.has_value());
    struct Case {
        std::string location;
        std::string resolved; // redacted(), or the failure text
    };
    const Case cases[] = {
        {"https://Other:8443/x/../y?z#g", "https://Other:8443/y?z#g"},
        {"//other/x", "http://other/x"},
        {"//v@other", "http://v@other"},
        {"/abs/path?q", "http://u:***@h:15672/abs/path?q"},
        {"rel", "http://u:***@h:15672/api/rel"},
        {"rel/", "http://u:***@h:15672/api/rel/"},
        {"../up", "http://u:***@h:15672/up"},
        {"../../../up", "http://u:***@h:15672/up"},
        {"./a/./b/../c", "http://u:***@h:15672/api/a/c"},
        {".", "http://u:***@h:15672/api/"},
        {"..", "http://u:***@h:15672/"},
        {"/x/..", "http://u:***@h:15672/"},
        {"?page=2", "http://u:***@h:15672/api/queues?page=2"},
        {"", "http://u:***@h:15672/api/queues?page=1&name=c"},
        {"#g", "http://u:***@h:15672/api/queues?page=1&name=c#g"},
        {"a b/%41", "http://u:***@h:15672/api/a%20b/%41"},
        {"bad%zz", "parse \"bad%zz\": invalid URL escape \"%zz\""},
        {"/\t", "parse \"/\\t\": invalid control character in URL"},
        {"1.2.3.4:80/x", "parse \"1.2.3.4:80/x\": first path segment in URL cannot contain colon"},
        // No host, and a path that begins with "//": written with an empty host part, not as a host.
        {"https:/..//other/x", "https:////other/x"},
    };
    for (const auto& c : cases) {
        const auto reading = resolveReference(*base, c.location);
        EXPECT_EQ(reading.has_value() ? reading->redacted() : failureOf(reading), c.resolved) << c.location;
    }

    const auto bare = readUrl("http://h");
    ASSERT_TRUE(bare.has_value());
    const auto below = resolveReference(*bare, "x y");
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(below->redacted(), "http://h/x%20y");
    EXPECT_EQ(below->requestTarget(), "/x%20y");
    EXPECT_EQ(below->path, "/x y");
    EXPECT_EQ(below->host, "h");
}

// Every run of three bytes of the password that shows in text.
std::vector<std::string> piecesShown(const std::string& text, const std::string& password)
{
    std::vector<std::string> shown;
    for (std::size_t i = 0; i + 3 <= password.size(); ++i)
        if (text.find(password.substr(i, 3)) != std::string::npos)
            shown.push_back(password.substr(i, 3));
    return shown;
}

// A password that holds what ends a host part ("/", "?", "#") is read as a
// port, a path, a query or a fragment, or makes the reading fail; neither the
// failure text nor the URL written out for messages shows any piece of it.
TEST(UrlPassword, NoPieceOfItInAnyMessage)
{
    struct Case {
        std::string password; // written into "http://<user>:<password>@<host>/api/queues?page=1&name=c"
        std::string user;
        std::string host;
        std::string shown;    // the failure text, or redacted()
    };
    const std::string rest = queues + "c";
    const Case cases[] = {
        {"Zq9sKx7w", "u", "h:15672", "http://u:***@h:15672" + rest},
        {"Zq9s@Kx7w", "u", "h:15672", "http://u:***@h:15672" + rest},
        {"Zq9s/Kx7w", "u", "h:15672", "parse \"http://u:***@h:15672" + rest + "\": invalid port \":***\" after host"},
        {"Zq9s?Kx7w", "u", "h:15672", "parse \"http://u:***@h:15672" + rest + "\": invalid port \":***\" after host"},
        // Only the part before "#" is quoted; what it shows of the password is masked all the same.
        {"Zq9s#Kx7w", "u", "h:15672", "parse \"http://u:***\": invalid port \":***\" after host"},
        {"Zq9s%2FKx7w", "u", "h:15672", "http://u:***@h:15672" + rest},
        {"Zq9s/%zzKx7w", "u", "h:15672",
            "parse \"http://u:***@h:15672" + rest + "\": invalid port \":***\" after host"},
        {"2024/%zzKx7w", "u", "h:15672", "parse \"http://u:***@h:15672" + rest + "\": invalid URL escape \"***\""},
        {"Zq9s/Kx7w", "u", "[::1:15672", "parse \"http://u:***@[::1:15672" + rest + "\": invalid port \":***\" after host"},
        {"Zq9sKx7w", "u", "[::1:15672", "parse \"http://u:***@[::1:15672" + rest + "\": missing ']' in host"},
        {"Zq9s\tKx7w", "u", "h:15672", "parse \"http://u:***@h:15672" + rest + "\": invalid control character in URL"},
        // These read, with the password's pieces in the port, the path or the query.
        {"2024/Kx7w", "u", "h:15672", "http://u:***@h:15672" + rest},
        {"/Zq9sKx7w", "u", "h:15672", "http://u:***@h:15672" + rest},
        {"?Zq9s/Kx7w", "u", "h", "http://u:***@h" + rest},
        {"2024#Zq9s/Kx7w", "u", "h", "http://u:***@h" + rest},
        {"2024/Kx7w", "u@v", "[::1]:15672", "http://u%40v:***@[::1]:15672" + rest},
        // An "@" and then a "/": the reader's host is a piece of the password.
        {"Zq9s@Kx7w.b:1/abc", "u", "h:15672", "http://u:***@h:15672" + rest},
    };
    for (const auto& c : cases) {
        const std::string text = "http://" + c.user + ":" + c.password + "@" + c.host + rest;
        SCOPED_TRACE(text);
        const auto reading = readUrl(text);
        EXPECT_EQ(reading.has_value() ? reading->redacted() : failureOf(reading), c.shown);
        EXPECT_EQ(piecesShown(failureOf(reading), c.password), std::vector<std::string>());
        if (!reading.has_value())
            continue;
        const Url& url = *reading;
        EXPECT_EQ(piecesShown(url.redacted(), c.password), std::vector<std::string>());
        // A lower layer that names the host and port it could not reach.
        const std::string cause = "Failed to connect to " + url.hostname() + " port " + url.port() + " after 0 ms";
        EXPECT_EQ(piecesShown(url.maskedCause(cause), c.password), std::vector<std::string>()) << cause;
        // Redirects that keep the host part keep the masking.
        for (const char* location : {"/next", "next", "?page=2", "", "#f"}) {
            const auto next = resolveReference(url, location);
            ASSERT_TRUE(next.has_value()) << location;
            EXPECT_EQ(piecesShown(next->redacted(), c.password), std::vector<std::string>()) << location;
            EXPECT_EQ(piecesShown(next->maskedCause(cause), c.password), std::vector<std::string>())
                << location;
        }
    }
}

TEST(UrlPassword, WrittenOutAndResolvedAsTheMaskedTextReads)
{
    const auto reading = readUrl("HTTP://u:2024/Kx7w@h:15672/api/queues?page=1&name=c#f");
    ASSERT_TRUE(reading.has_value());
    const Url& url = *reading;
    // The reading itself is unchanged: the request goes where it went before.
    EXPECT_EQ(url.host, "u:2024");
    EXPECT_EQ(url.rawPath, "/Kx7w@h:15672/api/queues");
    EXPECT_FALSE(url.hasUser);
    EXPECT_EQ(url.maskedText, "HTTP://u:***@h:15672/api/queues?page=1&name=c#f");
    EXPECT_EQ(url.redacted(), "http://u:***@h:15672/api/queues?page=1&name=c#f");
    // The port where it stands as a number of its own; other numbers stay.
    EXPECT_EQ(url.maskedCause("port 2024, after 20245 ms, port 2024"), "port ***, after 20245 ms, port ***");

    struct Case {
        std::string location;
        std::string redacted;
        std::string cause; // "port <the port>" as a lower layer would name it
    };
    const Case cases[] = {
        {"/next", "http://u:***@h:15672/next", "port ***"},
        {"rel", "http://u:***@h:15672/api/rel", "port ***"},
        {"?page=2", "http://u:***@h:15672/api/queues?page=2", "port ***"},
        {"", "http://u:***@h:15672/api/queues?page=1&name=c", "port ***"},
        // A host part of its own: the reference's text, nothing masked.
        {"//other:1/x@y", "http://other:1/x@y", "port 1"},
        {"https://v:1/x@y", "https://v:1/x@y", "port 1"},
    };
    for (const auto& c : cases) {
        const auto next = resolveReference(url, c.location);
        ASSERT_TRUE(next.has_value()) << c.location;
        EXPECT_EQ(next->redacted(), c.redacted) << c.location;
        EXPECT_EQ(next->maskedCause("port " + next->port()), c.cause) << c.location;
    }

    // A port with leading zeros is named by its number.
    const auto zeros = readUrl("http://u:0080/Kx7w@h/");
    ASSERT_TRUE(zeros.has_value());
    EXPECT_EQ(zeros->maskedCause("u port 80: refused"), "u port ***: refused");
    const auto one = readUrl("http://127.0.0.1:1/Kx7w@h/");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->maskedCause("127.0.0.1 port 1 (1.5, 1)."), "127.0.0.1 port *** (1.5, ***).");

    // After a user part the host name is a piece of the password too; before one it is not.
    const auto hostInside = readUrl("http://u:Zq9s@Kx7w.b:1/abc@h/");
    ASSERT_TRUE(hostInside.has_value());
    EXPECT_EQ(hostInside->hostname(), "Kx7w.b");
    EXPECT_EQ(hostInside->maskedCause("Could not resolve host: Kx7w.b"), "Could not resolve host: ***");
    EXPECT_EQ(url.maskedCause("Could not resolve host: u"), "Could not resolve host: u");

    // A host name that is part of the mask itself is masked once, not for ever.
    for (const std::string host : {"*", "**", "***"}) {
        const auto stars = readUrl("http://u:p@" + host + ":1/x?y@z");
        ASSERT_TRUE(stars.has_value()) << host;
        EXPECT_EQ(stars->maskedCause("Could not resolve host: " + host), "Could not resolve host: ***") << host;
    }
}

// Texts without a password are shown byte for byte as before, whatever they hold.
TEST(UrlPassword, TextsWithoutOneAreUnchanged)
{
    struct Case {
        std::string input;
        std::string shown; // the failure text, or redacted()
    };
    const Case cases[] = {
        {defaultUrl + queues + "c", defaultUrl + queues + "c"},
        {"http://h/a@b" + queues + "c@d", "http://h/a@b" + queues + "c@d"},
        {"http://u@h/p?q=a@b", "http://u@h/p?q=a@b"},
        {"http://h:15672/p#a:b", "http://h:15672/p#a:b"},
        {"http://h:15672/a%zz", "parse \"http://h:15672/a%zz\": invalid URL escape \"%zz\""},
        {"http://h:1x/p?a", "parse \"http://h:1x/p?a\": invalid port \":1x\" after host"},
        {"http://[::1:15672/p", "parse \"http://[::1:15672/p\": missing ']' in host"},
        {"http://h:15672/\x01", "parse \"http://h:15672/\\x01\": invalid control character in URL"},
        {"ftp://h:21/p", "ftp://h:21/p"},
        {"127.0.0.1:15672" + queues + "c",
            "parse \"127.0.0.1:15672" + queues + "c\": first path segment in URL cannot contain colon"},
    };
    for (const auto& c : cases) {
        const auto reading = readUrl(c.input);
        EXPECT_EQ(reading.has_value() ? reading->redacted() : failureOf(reading), c.shown) << c.input;
        if (reading.has_value()) {
            EXPECT_EQ(reading->maskedText, "") << c.input;
            EXPECT_EQ(reading->maskedCause("port 15672"), "port 15672") << c.input;
        }
    }
}

// What a text may hold as a password, whatever its shape.
TEST(UrlPassword, MaskedFromTheFirstColonAfterTheSlashesToTheLastAt)
{
    using quillfen::broker::maskPassword;
    EXPECT_EQ(maskPassword("http://u:p/a?b#c@d@h:1/x"), "http://u:***@h:1/x");
    EXPECT_EQ(maskPassword("http://u:@h/"), "http://u:***@h/");
    EXPECT_EQ(maskPassword("\thttp://u:p@h/"), "\thttp://u:***@h/");
    EXPECT_EQ(maskPassword("u:p/w@h:15672/api"), "u:***@h:15672/api"); // no scheme written
    EXPECT_EQ(maskPassword("http://u@h:1/p"), "http://u@h:1/p");
    EXPECT_EQ(maskPassword("http://h/p"), "http://h/p");
    // A port before an "@" of the path cannot be told from a password.
    EXPECT_EQ(maskPassword("http://h:1/p@q"), "http://h:***@q");
}

TEST(UrlQuoting, EscapesWhatCannotBeShown)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text ~!", "plain text ~!"},
        {"\"\\", "\\\"\\\\"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("\x00\x01\x1b\x1f", 4), "\\x00\\x01\\x1b\\x1f"},
        {"\x7f", "\\x7f"},
        {"a\xff" "b", "a\\xffb"},
        {"\xc5", "\\xc5"},
        {"\xc5(", "\\xc5("},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xc5\xbc\xc3\xb3\xc5\x82w \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc5\xbc\xc3\xb3\xc5\x82w \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"\xe2\x80\xa8", "\\u2028"},
        {"\xc2\x85\xc2\xa0\xef\xbb\xbf", "\\u0085\\u00a0\\ufeff"},
        {"\xf3\xa0\x80\x81", "\\U000e0001"},
        {"\xf4\x8f\xbf\xbf", "\\U0010ffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillfen::text::quoted(c.text), c.shown) << c.shown;
}

} // namespace
