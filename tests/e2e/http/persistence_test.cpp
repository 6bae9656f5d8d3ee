// Connections over several requests: HEAD, HTTP/1.0 keep-alive, Connection: close and unread bodies.
#include "running_server.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::test::maskDate;
using quillfen::test::RunningServer;

const std::string welcome = "Welcome to Quillfen version:  1.0\nThe metrics are available here: /metrics \n";
const std::string welcomeHead11 =
    "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 76\r\nContent-Type: text/plain; charset=utf-8\r\n";

class Persistence : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(RunningServer::start()); }
    static void TearDownTestSuite() { delete server; }
    static RunningServer* server;

    // True when the connection still answers a request after what was sent before.
    static bool stillServes(quillfen::test::TcpClient& client)
    {
        client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        return maskDate(client.readResponse()) == welcomeHead11 + "\r\n" + welcome;
    }
};
RunningServer* Persistence::server = nullptr;

TEST_F(Persistence, WelcomePageOnEveryPathMethodAndQuery)
{
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /metrics/ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /metrics/more HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /nothing/here?q=1 HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
        "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    };
    for (const auto& request : requests)
        EXPECT_EQ(maskDate(server->exchange(request)), welcomeHead11 + "\r\n" + welcome) << request;
}

TEST_F(Persistence, HeadHasTheHeadersOfGetAndNoBody)
{
    auto client = server->connect();
    client->send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client->readResponse(true)), welcomeHead11 + "\r\n");
    EXPECT_TRUE(stillServes(*client));
}

TEST_F(Persistence, ConnectionHeadersDecideWhetherTheConnectionStays)
{
    struct Case {
        std::string request;
        std::string expected;
        bool stays;
    };
    const std::string head10 = "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Length: 76\r\nContent-Type: text/plain; charset=utf-8\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", welcomeHead11 + "\r\n" + welcome, true},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", welcomeHead11 + "Connection: close\r\n\r\n" + welcome, false},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive, Close\r\n\r\n", welcomeHead11 + "Connection: close\r\n\r\n" + welcome, false},
        {"GET / HTTP/1.0\r\n\r\n", head10 + "\r\n" + welcome, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", head10 + "Connection: keep-alive\r\n\r\n" + welcome, true},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", head10 + "Connection: keep-alive\r\n\r\n" + welcome, true},
        {"HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", head10 + "Connection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        auto client = server->connect();
        client->send(c.request);
        EXPECT_EQ(maskDate(client->readResponse(c.request.starts_with("HEAD"))), c.expected) << c.request;
        if (c.stays) {
            EXPECT_TRUE(stillServes(*client)) << c.request;
        } else {
            EXPECT_EQ(client->readUntilClose(), "") << c.request;
            EXPECT_TRUE(client->peerClosed()) << c.request;
        }
    }
}

std::string chunkedBody(std::size_t total, std::size_t chunk)
{
    std::string out;
    for (std::size_t sent = 0; sent < total; sent += chunk) {
        std::size_t n = std::min(chunk, total - sent);
        char size[20];
        std::snprintf(size, sizeof size, "%zx", n);
        out += std::string(size) + "\r\n" + std::string(n, 'b') + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(Persistence, UnreadBodiesAreDroppedUpTo256KiB)
{
    struct Case {
        std::string name;
        std::string request;
        bool dropped;
    };
    const std::size_t limit = 262144;
    auto withLength = [](std::size_t n) {
        return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'b');
    };
    auto chunked = [](std::size_t n) {
        return "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody(n, 10000);
    };
    const Case cases[] = {
        {"length at the limit", withLength(limit), true},
        {"length above the limit", withLength(limit + 1), false},
        {"chunked at the limit", chunked(limit), true},
        {"chunked above the limit", chunked(limit + 1), false},
        {"length 1.0 keep-alive", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello", true},
    };
    for (const auto& c : cases) {
        auto client = server->connect();
        client->send(c.request);
        std::string answer = maskDate(client->readResponse());
        if (c.dropped) {
            EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << c.name;
            EXPECT_TRUE(stillServes(*client)) << c.name;
        } else {
            EXPECT_EQ(answer, welcomeHead11 + "Connection: close\r\n\r\n" + welcome) << c.name;
            EXPECT_EQ(client->readUntilClose(), "") << c.name;
            EXPECT_TRUE(client->peerClosed()) << c.name;
        }
    }
}

TEST_F(Persistence, ContinueIsNeverSentAndTheConnectionCloses)
{
    auto client = server->connect();
    client->send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(maskDate(client->readResponse()), welcomeHead11 + "Connection: close\r\n\r\n" + welcome);
    EXPECT_EQ(client->readUntilClose(), "");
    EXPECT_TRUE(client->peerClosed());
}

TEST_F(Persistence, PipelinedRequestsAreAnsweredInOrder)
{
    auto client = server->connect();
    client->send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET //metrics HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client->readResponse()), welcomeHead11 + "\r\n" + welcome);
    EXPECT_TRUE(client->readResponse().starts_with("HTTP/1.1 301 Moved Permanently\r\n"));
    EXPECT_EQ(maskDate(client->readResponse()), welcomeHead11 + "\r\n" + welcome);
}

TEST_F(Persistence, IdleConnectionsAreHeld)
{
    auto silent = server->connect();
    auto client = server->connect();
    EXPECT_TRUE(stillServes(*client));
    silent->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(silent->readResponse()), welcomeHead11 + "\r\n" + welcome);
}

} // namespace
