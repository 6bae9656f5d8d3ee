// Request bodies that a scraper sends and no handler reads: the server drops at most 256 KiB of
// one to keep the connection, and otherwise closes it after the response, whatever sizes the
// chunk headers announce.
#include "support/exporter.hpp"
#include "support/socket.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillfen::test {
namespace {

struct ChunkedCase {
    std::string name;
    std::string body;   // what the scraper sends of its chunked body (possibly not all of it)
    bool keepsConnection;
};

TEST(UnreadRequestBody, ChunkSizesCannotStretchTheDropLimit)
{
    Exporter exporter({});
    ASSERT_TRUE(exporter.listening()) << exporter.why();
    const std::string limitChunk = "40000\r\n" + std::string(0x40000, 'x') + "\r\n";
    const ChunkedCase cases[] = {
        {"small body", "5\r\nhello\r\n0\r\n\r\n", true},
        {"exactly 256 KiB", limitChunk + "0\r\n\r\n", true},
        {"one byte beyond 256 KiB", limitChunk + "1\r\n", false},
        {"largest size", "ffffffffffffffff\r\nxxxx", false},
        {"size that wraps past the limit", "8\r\n12345678\r\nfffffffffffffffc\r\nxxxx", false},
        {"largest size after the limit is nearly used", "3ffff\r\n" +
             std::string(0x3ffff, 'x') + "\r\nffffffffffffffff\r\n", false},
    };
    for (const auto& c : cases) {
        TcpClient client("127.0.0.1", exporter.port());
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: " + exporter.address() +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body))
            << c.name;
        ParsedResponse response = parseResponse(client.readResponse());
        EXPECT_EQ(response.statusLine, statusOk) << c.name;
        EXPECT_EQ(response.header("Connection").value_or(""), c.keepsConnection ? "" : "close") << c.name;
        if (!c.keepsConnection) {
            client.readUntilClose();
            EXPECT_TRUE(client.peerClosed()) << c.name;
        }
    }
}

} // namespace
} // namespace quillfen::test
