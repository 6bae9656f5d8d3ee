// Redirects: which are followed, which headers go along, and the failures.
#include "exchange_fixture.hpp"
#include "support/scripted_broker.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

std::string redirect(int status, const std::string& location, const std::string& body = "moved")
{
    return httpReply(status, body, location.empty() ? "" : "Location: " + location + "\r\n");
}

bool hasLine(const std::string& request, const std::string& line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

bool hasHeader(const std::string& request, const std::string& name)
{
    return request.find("\r\n" + name + ":") != std::string::npos;
}

TEST(BrokerRedirect, FollowsEveryRedirectStatusWithAuthorizationAndReferer)
{
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        ScriptedBroker broker({ScriptedReply::raw(redirect(status, "/next?x=1")),
                               ScriptedReply::raw(httpReply(200, "final"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch("http://alice:secret@127.0.0.1:" + std::to_string(broker.port()) + "/first");
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.body, "final");
        auto requests = broker.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].bytes, "GET /next?x=1 HTTP/1.1\r\n"
                                     "Host: 127.0.0.1:" + std::to_string(broker.port()) + "\r\n"
                                     "User-Agent: quillfen/1.0\r\n"
                                     "Authorization: Basic dXNlcjp0cm9tZWs=\r\n"
                                     "Referer: " + broker.url() + "/first\r\n"
                                     "Accept-Encoding: gzip\r\n\r\n");
        // The short redirect body was read, so its connection carried the next request.
        EXPECT_EQ(requests[1].connection, requests[0].connection);
    }
}

TEST(BrokerRedirect, AuthorizationDroppedOnTheWayNeverComesBack)
{
    ScriptedBroker other;
    ScriptedBroker broker;
    // broker -> other (another port: dropped), other -> broker (dropped already),
    // broker -> broker (the same host as the first request, but the chain has
    // passed through another host: still dropped).
    broker.add(ScriptedReply::raw(redirect(302, other.url() + "/on-other")));
    other.add(ScriptedReply::raw(redirect(302, broker.url() + "/back")));
    broker.add(ScriptedReply::raw(redirect(302, "/same-host")));
    broker.add(ScriptedReply::raw(httpReply(200, "done")));
    ExchangeRunner runner;
    Fetched fetched = runner.fetch(broker.url() + "/start");
    ASSERT_EQ(fetched.sendFailure, "");
    auto mine = broker.requests();
    auto theirs = other.requests();
    ASSERT_EQ(mine.size(), 3u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_TRUE(hasHeader(mine[0].bytes, "Authorization"));
    EXPECT_FALSE(hasHeader(theirs[0].bytes, "Authorization"));
    EXPECT_FALSE(hasHeader(mine[1].bytes, "Authorization")) << "other -> broker is another host and port";
    EXPECT_FALSE(hasHeader(mine[2].bytes, "Authorization")) << "a hop back home does not restore it";
    EXPECT_TRUE(hasLine(theirs[0].bytes, "Referer: " + broker.url() + "/start"));
    EXPECT_TRUE(hasLine(mine[1].bytes, "Referer: " + other.url() + "/on-other"));
    EXPECT_TRUE(hasLine(mine[1].bytes, "Host: 127.0.0.1:" + std::to_string(broker.port())));
}

// The broker sends the client on to a foreign host, which redirects to paths
// of its own: no request to the foreign host carries the broker's credentials,
// however many hops it makes on itself.
TEST(BrokerRedirect, ForeignHostRedirectingToItselfGetsNoCredentials)
{
    const std::string credentials = "Basic dXNlcjp0cm9tZWs="; // user:tromek
    for (Loopback family : {Loopback::v4, Loopback::v6}) {
        SCOPED_TRACE(family == Loopback::v4 ? "foreign host on 127.0.0.1, another port" : "foreign host on [::1]");
        ScriptedBroker foreign({}, ScriptedReply::rawThenClose(httpReply(500, "")), 0, family);
        if (!foreign.listening()) {
            ADD_FAILURE() << "cannot listen on this loopback address";
            continue;
        }
        ScriptedBroker broker;
        broker.add(ScriptedReply::raw(redirect(302, "/api/moved")));
        broker.add(ScriptedReply::raw(redirect(301, foreign.url() + "/one")));
        foreign.add(ScriptedReply::raw(redirect(302, "/two")));
        foreign.add(ScriptedReply::raw(redirect(307, foreign.url() + "/three")));
        foreign.add(ScriptedReply::raw(redirect(308, "four?x=1")));
        foreign.add(ScriptedReply::raw(httpReply(200, "foreign body")));
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/api/queues?page=1&name=x");
        ASSERT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.body, "foreign body");

        auto home = broker.requests();
        ASSERT_EQ(home.size(), 2u);
        for (const auto& request : home) // same host and port: credentials go along
            EXPECT_TRUE(hasLine(request.bytes, "Authorization: " + credentials)) << request.bytes;

        auto abroad = foreign.requests();
        ASSERT_EQ(abroad.size(), 4u);
        const std::string targets[] = {"/one", "/two", "/three", "/four?x=1"};
        for (std::size_t i = 0; i < abroad.size(); ++i) {
            SCOPED_TRACE(abroad[i].bytes);
            EXPECT_EQ(abroad[i].bytes.rfind("GET " + targets[i] + " HTTP/1.1\r\n", 0), 0u);
            EXPECT_TRUE(hasLine(abroad[i].bytes, "Host: " + foreign.hostAndPort()));
            EXPECT_FALSE(hasHeader(abroad[i].bytes, "Authorization"));
            EXPECT_EQ(abroad[i].bytes.find("dXNlcjp0cm9tZWs"), std::string::npos);
        }
        // Everything else about the hops is as before: each names the one before it.
        EXPECT_TRUE(hasLine(abroad[0].bytes, "Referer: " + broker.url() + "/api/moved"));
        EXPECT_TRUE(hasLine(abroad[1].bytes, "Referer: " + foreign.url() + "/one"));
        EXPECT_TRUE(hasLine(abroad[3].bytes, "Referer: " + foreign.url() + "/three"));
    }
}

TEST(BrokerRedirect, WithoutLocation307IsFinalAnd302Fails)
{
    {
        ScriptedBroker broker({ScriptedReply::raw(redirect(307, "", "temporary body"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/q");
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.status, 307);
        EXPECT_EQ(fetched.body, "temporary body");
    }
    for (int status : {301, 302, 303}) {
        ScriptedBroker broker({ScriptedReply::raw(redirect(status, ""))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/q?a=1");
        EXPECT_EQ(fetched.sendFailure, "Get \"" + broker.url() + "/q?a=1\": " + std::to_string(status) +
                                           " response missing Location header");
    }
}

TEST(BrokerRedirect, StopsAfterTenRequests)
{
    ScriptedBroker broker;
    for (int i = 1; i <= 11; ++i)
        broker.add(ScriptedReply::raw(redirect(302, "/hop" + std::to_string(i) + "#f")));
    ExchangeRunner runner;
    Fetched fetched = runner.fetch("http://alice:secret@127.0.0.1:" + std::to_string(broker.port()) + "/hop0");
    // The failure shows the last Location as received.
    EXPECT_EQ(fetched.sendFailure, "Get \"/hop10#f\": stopped after 10 redirects");
    EXPECT_EQ(broker.requests().size(), 10u);
}

TEST(BrokerRedirect, UnreadableLocationFails)
{
    ScriptedBroker broker({ScriptedReply::raw(redirect(301, ":no-scheme"))});
    ExchangeRunner runner;
    Fetched fetched = runner.fetch("http://alice:secret@127.0.0.1:" + std::to_string(broker.port()) + "/q");
    EXPECT_EQ(fetched.sendFailure, "Get \"http://alice:***@127.0.0.1:" + std::to_string(broker.port()) +
                                       "/q\": failed to parse Location header \":no-scheme\": "
                                       "parse \":no-scheme\": missing protocol scheme");
}

TEST(BrokerRedirect, LongRedirectBodyIsNotReadAndItsConnectionNotReused)
{
    struct Case {
        const char* name;
        std::string reply;
        bool sameConnection;
    };
    const std::string big(4096, 'x');
    const Case cases[] = {
        {"2048 bytes announced: drained", redirect(302, "/next", std::string(2048, 'x')), true},
        {"4096 bytes announced: closed", redirect(302, "/next", big), false},
        {"chunked, longer than 2048: closed",
         "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + big + "\r\n0\r\n\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({ScriptedReply::raw(c.reply), ScriptedReply::raw(httpReply(200, "ok"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/first");
        EXPECT_EQ(fetched.body, "ok");
        auto requests = broker.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].connection == requests[0].connection, c.sameConnection);
    }
}

} // namespace
} // namespace quillfen::test
