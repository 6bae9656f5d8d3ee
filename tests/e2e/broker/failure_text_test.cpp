// The failure texts of building, sending and reading, as the handler logs them.
#include "exchange_fixture.hpp"
#include "support/password_pieces.hpp"
#include "support/scripted_broker.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A password written into the URL shows in no failure text, whichever step
// fails and whatever the password holds.
TEST(BrokerFailureText, NoPieceOfAPasswordInTheUrl)
{
    const std::string closed = std::to_string(freePort());
    // The broker redirects to a path of its own, and then once more without saying where.
    ScriptedBroker broker({ScriptedReply::raw(httpReply(302, "", "Location: /next\r\n")),
                           ScriptedReply::raw(httpReply(302, ""))});
    const std::string open = std::to_string(broker.port());
    struct Case {
        std::string url;
        std::string password;
        std::string failure; // the whole failure text, or its beginning when a lower layer ends it
        bool whole;
    };
    const Case cases[] = {
        {"http://u:Zq9s/Kx7w@127.0.0.1:" + closed + "/x", "Zq9s/Kx7w",
         R"(parse "http://u:***@127.0.0.1:)" + closed + R"(/x": invalid port ":***" after host)", true},
        {"http://u:Zq9s#Kx7w@127.0.0.1:" + closed + "/x", "Zq9s#Kx7w",
         R"(parse "http://u:***": invalid port ":***" after host)", true},
        {"ftp://u:Zq9sKx7w@127.0.0.1/x", "Zq9sKx7w", R"(Get "ftp://u:***@127.0.0.1/x": unsupported protocol scheme "ftp")",
         true},
        {"u:Zq9s/Kx7w@127.0.0.1:" + closed + "/x", "Zq9s/Kx7w",
         R"(Get "u:***@127.0.0.1:)" + closed + R"(/x": unsupported protocol scheme "u")", true},
        // A password that begins with digits and a "/" reads as a port and a path: the request
        // goes to that port, and the layer that cannot reach it names the port.
        {"http://127.0.0.1:" + closed + "/Kx7w@h/x", closed + "/Kx7w", R"(Get "http://127.0.0.1:***@h/x": )", false},
        // The same through a redirect: the URL of the failed request keeps the masking.
        {"http://127.0.0.1:" + open + "/Kx7w@h/x", open + "/Kx7w",
         R"(Get "http://127.0.0.1:***@h/next": 302 response missing Location header)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(c.url);
        const std::string failure = fetched.buildFailure + fetched.sendFailure;
        if (c.whole)
            EXPECT_EQ(failure, c.failure);
        else
            EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_GT(failure.size(), c.failure.size() - (c.whole ? 1 : 0)) << failure;
        EXPECT_EQ(passwordPiecesIn(failure, c.password), std::vector<std::string>()) << failure;
    }
    EXPECT_EQ(broker.requests().size(), 2u);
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
