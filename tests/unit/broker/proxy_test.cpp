// Proxy choice from an environment snapshot, and the no-proxy list as an operator may write it.
#include "broker/proxy.hpp"

#include <gtest/gtest.h>

namespace quillfen::broker {
namespace {

TEST(ProxyChoice, FollowsSchemeCaseFallbackAndExemptions)
{
    struct Case {
        const char* name;
        Environment env;
        std::string scheme, host, port;
        std::string proxy;   // expected proxy URL, empty: direct
        bool refused = false;
    };
    const Case cases[] = {
        {"nothing set", {}, "http", "broker", "", ""},
        {"HTTP_PROXY for http", {{"HTTP_PROXY", "http://p:3128"}}, "http", "broker", "", "http://p:3128"},
        {"http_proxy when HTTP_PROXY unset", {{"http_proxy", "http://q:1"}}, "http", "broker", "", "http://q:1"},
        {"upper case wins", {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://q:1"}}, "http", "broker", "", "http://p:1"},
        {"empty upper case falls back", {{"HTTP_PROXY", ""}, {"http_proxy", "http://q:1"}}, "http", "broker", "", "http://q:1"},
        {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://s:1"}}, "https", "broker", "", "http://s:1"},
        {"https_proxy for https", {{"https_proxy", "http://s:1"}}, "https", "broker", "", "http://s:1"},
        {"http never uses HTTPS_PROXY", {{"HTTPS_PROXY", "http://s:1"}}, "http", "broker", "", ""},
        {"https never uses HTTP_PROXY", {{"HTTP_PROXY", "http://p:1"}}, "https", "broker", "", ""},
        {"value without scheme is http", {{"HTTP_PROXY", "p:3128"}}, "http", "broker", "", "http://p:3128"},
        {"socks value kept", {{"HTTPS_PROXY", "socks5://s:1080"}}, "https", "broker", "", "socks5://s:1080"},
        {"localhost direct", {{"HTTP_PROXY", "p:1"}}, "http", "localhost", "", ""},
        {"LOCALHOST direct", {{"HTTP_PROXY", "p:1"}}, "http", "LocalHost", "", ""},
        {"127.0.0.1 direct", {{"HTTP_PROXY", "p:1"}}, "http", "127.0.0.1", "15672", ""},
        {"127.9.9.9 direct", {{"HTTP_PROXY", "p:1"}}, "http", "127.9.9.9", "", ""},
        {"::1 direct", {{"HTTPS_PROXY", "p:1"}}, "https", "::1", "", ""},
        {"mapped loopback direct", {{"HTTPS_PROXY", "p:1"}}, "https", "::ffff:127.0.0.1", "", ""},
        {"other address proxied", {{"HTTP_PROXY", "p:1"}}, "http", "10.0.0.1", "", "http://p:1"},
        {"NO_PROXY listed", {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "a,broker"}}, "http", "broker", "", ""},
        {"no_proxy when NO_PROXY unset", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "broker"}}, "http", "broker", "", ""},
        {"CGI refuses the HTTP proxy", {{"HTTP_PROXY", "p:1"}, {"REQUEST_METHOD", "GET"}}, "http", "broker", "", "", true},
        {"CGI refusal even for loopback", {{"HTTP_PROXY", "p:1"}, {"REQUEST_METHOD", "GET"}}, "http", "127.0.0.1", "", "", true},
        {"CGI without HTTP proxy value", {{"REQUEST_METHOD", "GET"}}, "http", "broker", "", ""},
        {"CGI keeps the HTTPS proxy", {{"HTTPS_PROXY", "p:1"}, {"REQUEST_METHOD", "GET"}}, "https", "broker", "", "http://p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = chooseProxy(proxySettingsFrom(c.env), c.scheme, c.host, c.port);
        EXPECT_EQ(choice ? *choice : std::string(), c.proxy);
        EXPECT_EQ(choice.has_error(), c.refused);
        if (choice.has_error()) {
            EXPECT_EQ(choice.error().text, kCgiProxyRefusal);
        }
    }
}

struct NoProxyCase {
    std::string list;
    std::string hostname;
    std::string port;
    bool covered;
};

TEST(NoProxyList, MatchesNamesSubdomainsAddressesRangesAndPorts)
{
    const NoProxyCase cases[] = {
        {"", "broker", "80", false},
        {"*", "anything", "80", true},
        {"broker.example", "broker.example", "80", true},
        {"broker.example", "rmq.broker.example", "80", true},
        {"broker.example", "otherbroker.example", "80", false},
        {".broker.example", "broker.example", "80", false},
        {".broker.example", "rmq.broker.example", "80", true},
        {"*.broker.example", "rmq.broker.example", "80", true},
        {"BROKER.example", "broker.EXAMPLE", "80", true},
        {" a , broker ", "broker", "80", true},
        {"broker:15672", "broker", "15672", true},
        {"broker:15672", "broker", "80", false},
        {"10.1.2.3", "10.1.2.3", "80", true},
        {"10.1.2.3", "10.1.2.4", "80", false},
        {"10.0.0.0/8", "10.200.0.1", "80", true},
        {"10.0.0.0/8", "11.0.0.1", "80", false},
        {"10.0.0.0/8", "ten.example", "80", false},
        {"fd00::/8", "fd12::1", "443", true},
        {"[fd00::1]:443", "fd00::1", "443", true},
        {"fd00::1", "fd00::1", "443", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noProxyCovers(c.list, c.hostname, c.port), c.covered) << c.list << " / " << c.hostname << ":" << c.port;
}

TEST(NoProxyList, EntriesWithoutAHostNameCoverNothing)
{
    const NoProxyCase cases[] = {
        {":80", "broker.", "80", false},
        {":80", "broker", "80", false},
        {":", "broker.", "80", false},
        {"[]:80", "broker.", "80", false},
        {"[]", "broker.", "80", false},
        {" , :80 ,", "broker.", "80", false},
        // Well-formed entries next to them still count.
        {":80,broker", "broker", "80", true},
        {":80,.example", "broker.example", "80", true},
        {"[]:80,broker:80", "broker", "80", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noProxyCovers(c.list, c.hostname, c.port), c.covered)
            << "list \"" << c.list << "\", host " << c.hostname << ":" << c.port;
}

TEST(NoProxyList, MalformedEntryDoesNotSendAHostAroundTheProxy)
{
    ProxySettings settings;
    settings.httpProxy = "http://proxy.example:3128";
    settings.noProxy = ":80";
    const auto choice = chooseProxy(settings, "http", "broker.example.", "");
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, settings.httpProxy);
}

} // namespace
} // namespace quillfen::broker
