// What the broker receives for a request, and that every status is a reply.
#include "exchange_fixture.hpp"
#include "support/scripted_broker.hpp"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

TEST(BrokerRequest, SendsExactlyTheWireLinesInOrder)
{
    struct Case {
        const char* name;
        std::string urlPrefix; // before "127.0.0.1:<port>"
        std::string path;
        Credentials credentials;
        std::string target;
        std::string authorization;
    };
    const std::string defaultQuery = "/api/queues?page=1&name=tarnwick_fs_conferences_shared";
    const Case cases[] = {
        {"default options", "http://", defaultQuery, {"user", "tromek"}, defaultQuery, "Basic dXNlcjp0cm9tZWs="},
        {"empty credentials", "http://", defaultQuery, {"", ""}, defaultQuery, "Basic Og=="},
        {"colon in user name", "http://", defaultQuery, {"a:b", "c"}, defaultQuery, "Basic YTpiOmM="},
        {"user part in URL is not sent", "http://alice:secret@", defaultQuery, {"user", "tromek"}, defaultQuery,
         "Basic dXNlcjp0cm9tZWs="},
        {"scheme in upper case", "HTTP://", "/api/queues?page=1&name=x", {"user", "tromek"},
         "/api/queues?page=1&name=x", "Basic dXNlcjp0cm9tZWs="},
        {"trailing slash keeps two slashes", "http://", "//api/queues?page=1&name=x", {"user", "tromek"},
         "//api/queues?page=1&name=x", "Basic dXNlcjp0cm9tZWs="},
        {"blank and non-ASCII in the query go out unchanged", "http://", "/api/queues?page=1&name=a b\xc3\xa9",
         {"user", "tromek"}, "/api/queues?page=1&name=a b\xc3\xa9", "Basic dXNlcjp0cm9tZWs="},
        {"fragment is not sent", "http://", "/api/queues?page=1&name=q#frag", {"user", "tromek"},
         "/api/queues?page=1&name=q", "Basic dXNlcjp0cm9tZWs="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({ScriptedReply::raw(httpReply(200, "{}"))});
        ExchangeRunner runner;
        std::string host = "127.0.0.1:" + std::to_string(broker.port());
        Fetched fetched = runner.fetch(c.urlPrefix + host + c.path, c.credentials);
        ASSERT_EQ(fetched.sendFailure, "");
        ASSERT_EQ(broker.requests().size(), 1u);
        EXPECT_EQ(broker.requests()[0].bytes, "GET " + c.target + " HTTP/1.1\r\n"
                                              "Host: " + host + "\r\n"
                                              "User-Agent: quillfen/1.0\r\n"
                                              "Authorization: " + c.authorization + "\r\n"
                                              "Accept-Encoding: gzip\r\n"
                                              "\r\n");
    }
}

TEST(BrokerRequest, CarriesOneAuthorizationWithTheGivenCredentials)
{
    ScriptedBroker broker({ScriptedReply::raw(httpReply(200, "{}"))});
    ExchangeRunner runner;
    ASSERT_EQ(runner.fetch(broker.url() + "/q", {"user", "tromek"}).sendFailure, "");
    ASSERT_EQ(broker.requests().size(), 1u);
    const std::string request = broker.requests()[0].bytes;
    const auto first = request.find("\r\nAuthorization: ");
    ASSERT_NE(first, std::string::npos) << request;
    EXPECT_EQ(request.find("\r\nAuthorization: ", first + 1), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nAuthorization: Basic dXNlcjp0cm9tZWs=\r\n"), std::string::npos) << request;
}

TEST(BrokerRequest, EveryStatusIsAReplyWhoseBodyIsRead)
{
    for (int status : {200, 300, 304, 401, 404, 500}) {
        SCOPED_TRACE(status);
        std::string body = status == 304 ? "" : "body of " + std::to_string(status);
        ScriptedBroker broker({ScriptedReply::raw(httpReply(status, body, "Location: /elsewhere\r\n"))});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/api/queues?page=1&name=x");
        EXPECT_EQ(fetched.sendFailure, "");
        EXPECT_EQ(fetched.status, status);
        EXPECT_EQ(fetched.body, body);
        EXPECT_EQ(broker.requests().size(), 1u);
    }
}

TEST(BrokerRequest, ChunkedAndCloseDelimitedBodiesAreReadWhole)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
    };
    const Case cases[] = {
        {"chunked", ScriptedReply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")},
        {"until close", ScriptedReply::rawThenClose("HTTP/1.1 200 OK\r\n\r\nhello world")},
        {"HTTP/1.0", ScriptedReply::rawThenClose("HTTP/1.0 200 OK\r\n\r\nhello world")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBroker broker({c.reply});
        ExchangeRunner runner;
        Fetched fetched = runner.fetch(broker.url() + "/");
        EXPECT_EQ(fetched.readFailure, "");
        EXPECT_EQ(fetched.body, "hello world");
    }
}

} // namespace
} // namespace quillfen::test
