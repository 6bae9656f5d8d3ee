// Requests refused before dispatch: each answer byte for byte, then the connection closes.
#include "running_server.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::test::RunningServer;

const std::string plainHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

std::string named(const std::string& status, const std::string& check)
{
    return "HTTP/1.1 " + status + ": " + check + plainHeaders + status + ": " + check;
}

const std::string badRequest = "HTTP/1.1 400 Bad Request" + plainHeaders + "400 Bad Request";
const std::string unsupportedEncoding = "HTTP/1.1 501 Not Implemented" + plainHeaders + "Unsupported transfer encoding";
const std::string tooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large" + plainHeaders + "431 Request Header Fields Too Large";

class Refusals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(RunningServer::start()); }
    static void TearDownTestSuite() { delete server; }
    static RunningServer* server;

    // Sends the request and reads everything up to the server's close.
    static std::string answerTo(const std::string& request, bool* closed)
    {
        auto client = server->connect();
        client->send(request);
        std::string answer = client->readUntilClose();
        *closed = client->peerClosed();
        return answer;
    }
};
RunningServer* Refusals::server = nullptr;

TEST_F(Refusals, AnswersEachRefusedRequestExactlyAndCloses)
{
    struct Case {
        std::string request;
        std::string expected;
    };
    const std::string missingHost = named("400 Bad Request", "missing required Host header");
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", unsupportedEncoding},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", unsupportedEncoding},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         unsupportedEncoding},
        {"GET / HTTP/1.1\r\n\r\n", missingHost},
        {"GET / HTTP/1.9\r\n\r\n", missingHost},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", named("400 Bad Request", "malformed Host header")},
        {"GET / HTTP/1.1\r\nHost: x/y\r\n\r\n", named("400 Bad Request", "malformed Host header")},
        {"GET / HTTP/1.1\r\nHost: x\r\nBad Name: v\r\n\r\n", named("400 Bad Request", "invalid header name")},
        {"GET / HTTP/1.1\r\nHost: x\r\nName : v\r\n\r\n", named("400 Bad Request", "invalid header name")},
        {"GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", named("400 Bad Request", "invalid header name")},
        {std::string("GET / HTTP/1.1\r\nHost: x\r\nName: a\x01z\r\n\r\n"),
         named("400 Bad Request", "invalid header value")},
        {std::string("GET / HTTP/1.1\r\nHost: x\r\nName: a\rz\r\n\r\n"),
         named("400 Bad Request", "invalid header value")},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", named("505 HTTP Version Not Supported", "unsupported protocol version")},
        {"GET / HTTP/0.9\r\nHost: x\r\n\r\n", named("505 HTTP Version Not Supported", "unsupported protocol version")},
        {"GET / HTTP/1.1 x\r\nHost: x\r\n\r\n", badRequest},
        {"GET / HTTP/11.1\r\nHost: x\r\n\r\n", badRequest},
        {"GET /\r\nHost: x\r\n\r\n", badRequest},
        {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"\r\n", badRequest},
        {"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"GET foo HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"GET /%2 HTTP/1.1\r\nHost: x\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\n Folded: x\r\nHost: x\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", badRequest},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", badRequest},
    };
    for (const auto& c : cases) {
        bool closed = false;
        EXPECT_EQ(answerTo(c.request, &closed), c.expected) << c.request;
        EXPECT_TRUE(closed) << c.request;
    }
}

TEST_F(Refusals, AcceptsWhatOnlyLooksOdd)
{
    const std::string requests[] = {
        "GET / HTTP/1.0\r\n\r\n",                                   // no Host needed before 1.1
        "GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",        // transfer codings count from 1.1 on
        "GET / HTTP/1.1\nHost: x\n\n",                              // bare line feeds
        "GET / HTTP/1.1\r\nHost: x\r\nX-A: one\r\n  two\r\n\r\n",   // folded header line
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
        "GET / HTTP/1.1\r\nHost:\r\n\r\n",                          // empty Host
        "GET / HTTP/1.1\r\nHost: x\r\nX-Utf8: \xc3\xa9t\xc3\xa9\r\n\r\n",
    };
    for (const auto& request : requests)
        EXPECT_TRUE(server->exchange(request).starts_with("HTTP/1.")) << request;
    for (const auto& request : requests)
        EXPECT_NE(server->exchange(request).find(" 200 OK\r\n"), std::string::npos) << request;
}

// A head of the given total length (request line to the empty line included).
std::string headOfLength(std::size_t length)
{
    std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ";
    std::string end = "\r\n\r\n";
    return start + std::string(length - start.size() - end.size(), 'f') + end;
}

TEST_F(Refusals, HeadLimitIsOneMebibytePlusFourKibibytes)
{
    const std::size_t limit = 1048576 + 4096;
    {
        auto client = server->connect();
        client->send(headOfLength(limit));
        EXPECT_NE(client->readResponse().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    }
    {
        auto client = server->connect();
        client->send(headOfLength(1048576));
        EXPECT_NE(client->readResponse().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    }
    {
        auto client = server->connect();
        client->send(headOfLength(limit + 1));
        EXPECT_EQ(client->readUntilClose(), tooLarge);
        EXPECT_TRUE(client->peerClosed());
    }
    {
        // A head that never ends: the answer comes once the limit is passed.
        auto client = server->connect();
        client->send("GET / HTTP/1.1\r\nX-Endless: " + std::string(limit, 'e'));
        EXPECT_EQ(client->readUntilClose(), tooLarge);
    }
}

TEST_F(Refusals, ConnectionEndingMidHeadGetsNoAnswer)
{
    auto client = server->connect();
    client->send("GET / HTTP/1.1\r\nHost: x\r\n");
    client->shutdownWrite();
    EXPECT_EQ(client->readUntilClose(), "");
    EXPECT_TRUE(client->peerClosed());
}

} // namespace
