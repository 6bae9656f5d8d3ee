// Proxies chosen from the environment: absolute target and Proxy-Authorization
// through an HTTP proxy, a real forward proxy, NO_PROXY and loopback bypass.
#include "exchange_fixture.hpp"
#include "support/process.hpp"
#include "support/scripted_broker.hpp"
#include "support/services.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quillfen::test {
namespace {

// "127.1" reaches 127.0.0.1 through the resolver but is neither "localhost"
// nor an address as written, so it is not exempt from the proxy.
std::string viaName(const ScriptedBroker& broker, const std::string& path)
{
    return "http://127.1:" + std::to_string(broker.port()) + path;
}

const std::string kDeadProxy = "http://127.0.0.1:1";

// The forward proxy that scripts/services/tinyproxy runs, as "http://127.0.0.1:<port>".
std::string forwardProxy()
{
    std::ifstream in(serviceFile("tinyproxy", "port"));
    std::string port;
    in >> port;
    return port.empty() ? std::string() : "http://127.0.0.1:" + port;
}

TEST(BrokerProxy, HttpRequestGoesToTheProxyWithTheAbsoluteTarget)
{
    ScriptedBroker proxy({}, ScriptedReply::raw(httpReply(200, "from proxy")));
    std::string proxyUrl = "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port());
    ExchangeRunner runner({{"http_proxy", proxyUrl}});
    Fetched fetched = runner.fetch("http://127.1:9/api/queues?page=1&name=x");
    EXPECT_EQ(fetched.body, "from proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].bytes, "GET http://127.1:9/api/queues?page=1&name=x HTTP/1.1\r\n"
                                         "Host: 127.1:9\r\n"
                                         "Proxy-Authorization: Basic cHU6cHA=\r\n"
                                         "User-Agent: quillfen/1.0\r\n"
                                         "Authorization: Basic dXNlcjp0cm9tZWs=\r\n"
                                         "Accept-Encoding: gzip\r\n\r\n");
}

TEST(BrokerProxy, HttpsOpensATunnelWithConnect)
{
    ScriptedBroker proxy({}, ScriptedReply::rawThenClose("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
    ExchangeRunner runner({{"HTTPS_PROXY", "http://pu:pp@127.0.0.1:" + std::to_string(proxy.port())}});
    // The proxy resolves the broker's name; the client does not.
    Fetched fetched = runner.fetch("https://broker.invalid:9/q");
    EXPECT_EQ(fetched.sendFailure.rfind("Get \"https://broker.invalid:9/q\": ", 0), 0u) << fetched.sendFailure;
    ASSERT_EQ(proxy.requests().size(), 1u);
    const std::string connect = proxy.requests()[0].bytes;
    EXPECT_EQ(connect.rfind("CONNECT broker.invalid:9 HTTP/1.1\r\n", 0), 0u) << connect;
    EXPECT_NE(connect.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos) << connect;
}

TEST(BrokerProxy, ChoiceFollowsSchemeNoProxyAndLoopback)
{
    struct Case {
        const char* name;
        broker::Environment env;
        std::string host; // host in the URL, before ":<port>"
        bool direct;
    };
    const Case cases[] = {
        {"HTTP_PROXY used for http", {{"HTTP_PROXY", kDeadProxy}}, "127.1", false},
        {"lower-case http_proxy used", {{"http_proxy", kDeadProxy}}, "127.1", false},
        {"empty HTTP_PROXY falls back to http_proxy", {{"HTTP_PROXY", ""}, {"http_proxy", kDeadProxy}}, "127.1", false},
        {"HTTPS_PROXY is not used for http", {{"HTTPS_PROXY", kDeadProxy}}, "127.1", true},
        {"NO_PROXY names the host", {{"HTTP_PROXY", kDeadProxy}, {"NO_PROXY", "example.org, 127.1"}}, "127.1", true},
        {"no_proxy names the host", {{"HTTP_PROXY", kDeadProxy}, {"no_proxy", "127.1"}}, "127.1", true},
        {"NO_PROXY is *", {{"HTTP_PROXY", kDeadProxy}, {"NO_PROXY", "*"}}, "127.1", true},
        {"NO_PROXY names another host", {{"HTTP_PROXY", kDeadProxy}, {"NO_PROXY", "127.2"}}, "127.1", false},
        {"loopback address", {{"HTTP_PROXY", kDeadProxy}}, "127.0.0.1", true},
        {"localhost", {{"HTTP_PROXY", kDeadProxy}}, "localhost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "direct")));
        ExchangeRunner runner(c.env);
        Fetched fetched = runner.fetch("http://" + c.host + ":" + std::to_string(broker.port()) + "/q");
        if (c.direct) {
            EXPECT_EQ(fetched.body, "direct") << fetched.sendFailure;
        } else {
            EXPECT_NE(fetched.sendFailure, "");
            EXPECT_EQ(broker.requests().size(), 0u);
        }
    }
}

TEST(BrokerProxy, CurlDoesNotReadTheProxyEnvironmentOfTheProcess)
{
    // The process environment names a dead proxy; the pool's own (empty) one rules.
    ::setenv("http_proxy", kDeadProxy.c_str(), 1);
    ::setenv("HTTP_PROXY", kDeadProxy.c_str(), 1);
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "direct")));
    ExchangeRunner runner;
    Fetched fetched = runner.fetch(viaName(broker, "/q"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(fetched.body, "direct") << fetched.sendFailure;
}

TEST(BrokerProxy, RealForwardProxyCarriesHttp)
{
    std::string proxy = forwardProxy();
    QUILLFEN_REQUIRE_SERVICE(!proxy.empty(), "tinyproxy");
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "through tinyproxy")));
    ExchangeRunner runner({{"HTTP_PROXY", proxy}});
    Fetched fetched = runner.fetch(viaName(broker, "/api/queues?page=1&name=x"));
    EXPECT_EQ(fetched.sendFailure, "");
    EXPECT_EQ(fetched.body, "through tinyproxy");
    ASSERT_EQ(broker.requests().size(), 1u);
    const std::string request = broker.requests()[0].bytes;
    EXPECT_EQ(request.rfind("GET /api/queues?page=1&name=x HTTP/1.1\r\n", 0), 0u) << request;
    // The client never sends this; the proxy adds it.
    EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;
}

} // namespace
} // namespace quillfen::test
