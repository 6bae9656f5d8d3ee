// The failure texts of building, sending and reading, as the handler logs them.
#include "exchange_fixture.hpp"
#include "support/scripted_broker.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(BrokerFailureText, SendFailuresBeforeAnyConnection)
{
    struct Case {
        std::string url;
        std::string failure;
    };
    const Case cases[] = {
        {"/api/queues?page=1&name=x", R"(Get "/api/queues?page=1&name=x": unsupported protocol scheme "")"},
        {"localhost:15672/api/queues?page=1&name=x",
         R"(Get "localhost:15672/api/queues?page=1&name=x": unsupported protocol scheme "localhost")"},
        {"FTP://127.0.0.1/x", R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
        {"http:///api/queues?page=1&name=x", R"(Get "http:///api/queues?page=1&name=x": http: no Host in request URL)"},
        {"HTTPS:///api", R"(Get "https:///api": http: no Host in request URL)"},
        {"http://u:pw@/x", R"(Get "http://u:***@/x": http: no Host in request URL)"},
    };
    ExchangeRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Fetched fetched = runner.fetch(c.url);
        EXPECT_EQ(fetched.buildFailure, "");
        EXPECT_EQ(fetched.sendFailure, c.failure);
    }
}

TEST(BrokerFailureText, BuildFailureIsTheUrlReadersText)
{
    ExchangeRunner runner;
    Fetched fetched = runner.fetch("http://127.0.0.1:15672/api/queues?page=1&name=a\tb");
    EXPECT_EQ(fetched.buildFailure.rfind("parse \"http://127.0.0.1:15672/api/queues?page=1&name=a\\tb\": ", 0), 0u)
        << fetched.buildFailure;
    EXPECT_EQ(fetched.sendFailure, "");
}

TEST(BrokerFailureText, NetworkFailuresCarryTheLayersTextAfterTheRedactedUrl)
{
    std::uint16_t closed = freePort();
    ExchangeRunner runner;
    Fetched fetched = runner.fetch("http://alice:secret@127.0.0.1:" + std::to_string(closed) + "/q?x=1#frag");
    std::string prefix = "Get \"http://alice:***@127.0.0.1:" + std::to_string(closed) + "/q?x=1#frag\": ";
    ASSERT_EQ(fetched.sendFailure.rfind(prefix, 0), 0u) << fetched.sendFailure;
    EXPECT_NE(fetched.sendFailure.find("Couldn't connect to server"), std::string::npos) << fetched.sendFailure;
}

TEST(BrokerFailureText, MalformedReplyHeadFailsTheSend)
{
    ScriptedBroker broker({ScriptedReply::rawThenClose("NOT HTTP AT ALL\r\n\r\n")});
    ExchangeRunner runner;
    Fetched fetched = runner.fetch(broker.url() + "/q");
    EXPECT_EQ(fetched.sendFailure.rfind("Get \"" + broker.url() + "/q\": ", 0), 0u) << fetched.sendFailure;
    EXPECT_GT(fetched.sendFailure.size(), ("Get \"" + broker.url() + "/q\": ").size());
}

TEST(BrokerFailureText, HttpProxyIsRefusedInACgiEnvironment)
{
    ScriptedBroker broker({}, ScriptedReply::raw(httpReply(200, "ok")));
    ExchangeRunner runner({{"HTTP_PROXY", "http://127.0.0.1:1"}, {"REQUEST_METHOD", "GET"}});
    Fetched fetched = runner.fetch(broker.url() + "/q");
    EXPECT_EQ(fetched.sendFailure, "Get \"" + broker.url() + "/q\": " + std::string(broker::kCgiProxyRefusal));
    EXPECT_EQ(broker.requests().size(), 0u);
}

} // namespace
} // namespace quillfen::test
