// Completion of a response: Content-Length within the 2,048-byte buffer, chunked or unframed beyond it.
#include "running_server.hpp"

#include <gtest/gtest.h>

namespace {

using quillfen::test::maskDate;
using quillfen::test::RunningServer;

class Framing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RunningServer(RunningServer::start(true)); }
    static void TearDownTestSuite() { delete server; }
    static RunningServer* server;
};
RunningServer* Framing::server = nullptr;

std::string a(std::size_t n) { return std::string(n, 'a'); }

TEST_F(Framing, LengthOrChunksByWhatTheHandlerAppends)
{
    struct Case {
        std::string request;
        std::string expected;
    };
    const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
    const Case cases[] = {
        {"GET /body?n=0 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
        {"GET /body?n=2048 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 2048\r\n" + text + "\r\n" + a(2048)},
        {"GET /body?n=2048&step=1000 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 2048\r\n" + text + "\r\n" + a(2048)},
        {"GET /body?n=2049 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text + "Transfer-Encoding: chunked\r\n\r\n801\r\n" + a(2049) +
             "\r\n0\r\n\r\n"},
        {"GET /body?n=2049&step=1000 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + a(2048) +
             "\r\n1\r\na\r\n0\r\n\r\n"},
        {"GET /body?n=5000&step=3000 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\n" + text + "Transfer-Encoding: chunked\r\n\r\nbb8\r\n" + a(3000) +
             "\r\n7d0\r\n" + a(2000) + "\r\n0\r\n\r\n"},
        {"GET /body?n=10&byte=0 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 10\r\nContent-Type: application/octet-stream\r\n\r\n" +
             std::string(10, '\0')},
        {"GET /body?n=10&byte=10 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 10\r\n" + text + "\r\n" + std::string(10, '\n')},
        {"HEAD /body?n=0 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: *\r\n\r\n"},
        {"HEAD /body?n=2048 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 2048\r\n" + text + "\r\n"},
        {"HEAD /body?n=2049 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: *\r\n" + text + "\r\n"},
    };
    for (const auto& c : cases) {
        auto client = server->connect();
        client->send(c.request);
        EXPECT_EQ(maskDate(client->readResponse(c.request.starts_with("HEAD"))), c.expected) << c.request;
        // Every one of these keeps the connection.
        client->send("GET /body?n=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(client->readResponse().ends_with("\r\n\r\na")) << c.request;
    }
}

TEST_F(Framing, Http10BodyBeyondTheBufferIsUnframedAndCloses)
{
    for (std::string connection : {"", "Connection: keep-alive\r\n"}) {
        auto client = server->connect();
        client->send("GET /body?n=2049&step=700 HTTP/1.0\r\n" + connection + "\r\n");
        EXPECT_EQ(maskDate(client->readUntilClose()),
                  "HTTP/1.0 200 OK\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + a(2049));
        EXPECT_TRUE(client->peerClosed());
    }
}

} // namespace
