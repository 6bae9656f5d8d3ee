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

TEST(BrokerRedirect, AuthorizationFollowsOnlyTheSameHostAndPortHopByHop)
{
    ScriptedBroker other;
    ScriptedBroker broker;
    // Each hop is compared with the one before it: broker -> other (another port: dropped),
    // other -> broker (another port again: dropped), broker -> broker (same: the first
    // request's Authorization is back).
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
    EXPECT_TRUE(hasHeader(mine[2].bytes, "Authorization"));
    EXPECT_TRUE(hasLine(theirs[0].bytes, "Referer: " + broker.url() + "/start"));
    EXPECT_TRUE(hasLine(mine[1].bytes, "Referer: " + other.url() + "/on-other"));
    EXPECT_TRUE(hasLine(mine[1].bytes, "Host: 127.0.0.1:" + std::to_string(broker.port())));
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
