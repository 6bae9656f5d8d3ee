// Dispatch over the wire: routes, clean-path redirects, "*", CONNECT, and the server's own answers.
#include "running_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using quillfen::test::maskDate;
using quillfen::test::RunningServer;

std::string textAnswer(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

std::string redirectAnswer(const std::string& location, const std::string& htmlLocation)
{
    std::string body = "<a href=\"" + htmlLocation + "\">Moved Permanently</a>.\n\n";
    return "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: " + location +
           "\r\nDate: *\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Dispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(RunningServer::start(true)); }
    static void TearDownTestSuite() { delete server; }
    static RunningServer* server;
};
RunningServer* Dispatch::server = nullptr;

TEST_F(Dispatch, RoutesAndRedirectsByPath)
{
    struct Case {
        std::string request;
        std::string expected;
    };
    const std::string root = textAnswer("root\n");
    const std::string metrics = textAnswer("metrics\n");
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", metrics},
        {"GET /metrics?name=x HTTP/1.1\r\nHost: x\r\n\r\n", metrics},
        {"GET /metrics/ HTTP/1.1\r\nHost: x\r\n\r\n", root},
        {"GET /Metrics HTTP/1.1\r\nHost: x\r\n\r\n", root},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", root},
        {"GET /anything/else HTTP/1.1\r\nHost: x\r\n\r\n", root},
        {"GET http://example.com/metrics HTTP/1.1\r\nHost: x\r\n\r\n", metrics},
        {"GET /metr%69cs HTTP/1.1\r\nHost: x\r\n\r\n", metrics},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", metrics},
        {"PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", metrics},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", metrics},
        {"GET //metrics HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/metrics", "/metrics")},
        {"GET /a/../metrics HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/metrics", "/metrics")},
        {"GET /metrics/. HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/metrics", "/metrics")},
        {"GET /metrics// HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/metrics/", "/metrics/")},
        {"GET /x/./y?z=1 HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/x/y?z=1", "/x/y?z=1")},
        {"GET /../a%20b/./c%3F HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/a%20b/c%3F", "/a%20b/c%3F")},
        {"GET /./q?a=<\"&'> HTTP/1.1\r\nHost: x\r\n\r\n",
         redirectAnswer("/q?a=<\"&'>", "/q?a=&lt;&#34;&amp;&#39;&gt;")},
        {"GET http://example.com HTTP/1.1\r\nHost: x\r\n\r\n", redirectAnswer("/", "/")},
        {"HEAD //metrics HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /metrics\r\n"
         "Date: *\r\n\r\n"},
        {"POST //metrics HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /metrics\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
         "Date: *\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
        {"CONNECT //metrics HTTP/1.1\r\nHost: x\r\n\r\n", root},
        {"CONNECT /metrics HTTP/1.1\r\n\r\n", metrics},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n"},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'o'),
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n"},
        {"GET * HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
        {"GET * HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        bool head = c.request.starts_with("HEAD");
        EXPECT_EQ(maskDate(server->exchange(c.request, head)), c.expected) << c.request;
    }
}

TEST_F(Dispatch, OptionsStarWithLargeBodyClosesTheConnection)
{
    auto client = server->connect();
    client->send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'o'));
    EXPECT_EQ(maskDate(client->readUntilClose()),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
    EXPECT_TRUE(client->peerClosed());
}

TEST_F(Dispatch, UnexpectedExpectationIsRefusedWith417AndClose)
{
    auto client = server->connect();
    client->send("GET / HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n");
    EXPECT_EQ(maskDate(client->readUntilClose()),
              "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client->peerClosed());
}

TEST_F(Dispatch, SemicolonInQueryIsServedAndWarnedAboutOnce)
{
    std::string before = server->process->standardError();
    EXPECT_EQ(maskDate(server->exchange("GET /metrics?a;b HTTP/1.1\r\nHost: x\r\n\r\n")), textAnswer("metrics\n"));
    ASSERT_TRUE(server->process->waitForStandardError("\";\"", std::chrono::seconds(5)));
    std::string added = server->process->standardError().substr(before.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
}

TEST_F(Dispatch, HandlerFaultIsLoggedAndClosesOnlyItsConnection)
{
    auto bystander = server->connect();
    bystander->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(bystander->readResponse()), textAnswer("root\n"));

    auto client = server->connect();
    client->send("GET /fault HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client->readUntilClose(), "");
    EXPECT_TRUE(client->peerClosed());
    ASSERT_TRUE(server->process->waitForStandardError("deliberate handler fault", std::chrono::seconds(5)));
    EXPECT_NE(server->process->standardError().find("http: handler fault serving 127.0.0.1:"), std::string::npos);

    bystander->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(bystander->readResponse()), textAnswer("root\n"));
}

TEST_F(Dispatch, StatusSetByTheHandler)
{
    EXPECT_EQ(maskDate(server->exchange("GET /unavailable HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 503 Service Unavailable\r\nDate: *\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
