// Blocking socket helpers for tests: a client connection with time-limited reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::test {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t freePort();

// Polls until something accepts TCP connections on host:port, or the limit passes.
bool waitForListener(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

// A client TCP connection. Reads stop at end of stream or when no byte has
// arrived for the idle limit.
class TcpClient {
public:
    TcpClient(const std::string& host, std::uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    void shutdownWrite();
    void close();

    // Everything until the peer closes (or idle limit): the text and whether it closed.
    std::string readUntilClose(std::chrono::milliseconds idle = std::chrono::seconds(5));
    bool peerClosed() const { return peerClosed_; }

    // One HTTP response: head, then body by Content-Length, chunked coding, or
    // until close. Returns the raw bytes of that response only; bytes of a
    // following response stay buffered. Empty on time-out without data.
    std::string readResponse(bool headRequest = false, std::chrono::milliseconds idle = std::chrono::seconds(5));

private:
    bool fill(std::chrono::milliseconds idle);

    int fd_ = -1;
    std::string buffer_;
    bool peerClosed_ = false;
};

// A raw HTTP response taken apart.
struct ParsedResponse {
    std::string statusLine;
    std::string head;   // status line and header lines, without the empty line
    std::string body;   // decoded from chunked coding when it was chunked
    bool chunked = false;
    std::optional<std::string> header(std::string_view name) const; // first, case-insensitive
};
ParsedResponse parseResponse(const std::string& raw);

} // namespace quillfen::test
