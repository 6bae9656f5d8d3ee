// Blocking socket helpers for tests.
#include "support/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <thread>

namespace quillfen::test {
namespace {

// Connects a blocking TCP client to a literal IPv4 or IPv6 address and reads HTTP responses off it
// one at a time. TcpClient keeps received bytes in buffer_ across calls: fill adds the result of
// one recv after poll has waited up to the idle limit, and readResponse and readUntilClose both
// grow the buffer through fill and take their result out of it, so bytes past one response wait
// for the next call. parseResponse splits a finished raw response into status line, head and body,
// decoding chunked coding, and ParsedResponse::header looks up lines in that head. freePort and
// waitForListener stand apart, for picking a port and polling until something accepts on it.
int connectTo(const std::string& host, std::uint16_t port)
{
    // A host containing a colon is taken as IPv6 text (such as "::1"), anything else as IPv4
    // dotted text.
    bool v6 = host.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The descriptor is closed on failure, so callers only need to test for -1.
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The cast to unsigned char matters because std::tolower on a negative char value is undefined.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Binding to port 0 lets the kernel choose a port, read back with getsockname; the socket is
// closed at once, so the port may be taken again before the caller binds it.
std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool waitForListener(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each try opens and closes a real connection, which the listener sees as accepted; tries
    // repeat every 10 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = connectTo(host, port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TcpClient::TcpClient(const std::string& host, std::uint16_t port) : fd_(connectTo(host, port)) {}

TcpClient::~TcpClient() { close(); }

void TcpClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 keeps the destructor from closing the descriptor again after an explicit
    // close.
    fd_ = -1;
}

bool TcpClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes writing to a connection the peer has closed fail here instead of
        // raising SIGPIPE; partial writes loop until every byte is sent.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Half-close: the peer sees end of stream while this side can still read.
void TcpClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool TcpClient::fill(std::chrono::milliseconds idle)
{
    // fill returns false both on idle time-out and on end of stream; peerClosed_ tells the two
    // apart and stops further reads once the peer closed.
    if (fd_ < 0 || peerClosed_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(idle.count())) <= 0)
        return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        peerClosed_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string TcpClient::readUntilClose(std::chrono::milliseconds idle)
{
    // The result includes bytes left in the buffer by an earlier readResponse.
    while (fill(idle)) {
    }
    std::string out;
    out.swap(buffer_);
    return out;
}

std::string TcpClient::readResponse(bool headRequest, std::chrono::milliseconds idle)
{
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        // When the head never completes, whatever arrived is returned as it is, which is empty
        // when nothing came.
        if (!fill(idle)) {
            std::string out;
            out.swap(buffer_);
            return out;
        }
    }
    std::size_t bodyStart = headEnd + 4;
    ParsedResponse head = parseResponse(buffer_.substr(0, bodyStart));
    std::size_t end = std::string::npos;
    bool untilClose = false;
    // The code sits at offset 9, after "HTTP/1.1 ": "HTTP/1.1 204 No Content" gives "204"; a
    // shorter status line gives the empty text.
    auto status = head.statusLine.size() >= 12 ? head.statusLine.substr(9, 3) : std::string();
    // These responses carry no body, so the response ends right after the empty line.
    if (headRequest || status == "304" || status == "204" || status[0] == '1') {
        end = bodyStart;
    } else if (auto te = head.header("Transfer-Encoding"); te && lower(*te) == "chunked") {
        std::size_t pos = bodyStart;
        while (true) {
            std::size_t lineEnd;
            while ((lineEnd = buffer_.find("\r\n", pos)) == std::string::npos)
                if (!fill(idle))
                    goto done;
            // The size line is hexadecimal: "1a" gives 26, so next skips the size line, 26 data
            // bytes and their CRLF.
            std::size_t size = std::stoul(buffer_.substr(pos, lineEnd - pos), nullptr, 16);
            std::size_t next = lineEnd + 2 + size + 2;
            // The last chunk has no data, only the CRLF that closes the message.
            if (size == 0) {
                // no trailers expected: the last chunk is followed by CRLF
                next = lineEnd + 2 + 2;
            }
            while (buffer_.size() < next)
                if (!fill(idle))
                    goto done;
            pos = next;
            if (size == 0) {
                end = pos;
                break;
            }
        }
    } else if (auto cl = head.header("Content-Length")) {
        // With the head ending at offset 100 and "Content-Length: 5", the response ends at 105.
        end = bodyStart + std::stoul(*cl);
        while (buffer_.size() < end)
            if (!fill(idle))
                break;
    } else {
        untilClose = true;
    }
done:
    // When the end was never reached or is not defined, everything up to close or idle time-out is
    // returned and the buffer is emptied.
    if (untilClose || end == std::string::npos || end > buffer_.size()) {
        while (fill(idle)) {
        }
        std::string out;
        out.swap(buffer_);
        return out;
    }
    // Only this response is taken; bytes of a following response stay buffered.
    std::string out = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return out;
}

std::optional<std::string> ParsedResponse::header(std::string_view name) const
{
    // The search starts after the status line, so it is never matched as a header.
    std::size_t pos = head.find("\r\n");
    std::string wanted = lower(name);
    while (pos != std::string::npos && pos + 2 < head.size()) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == wanted) {
            std::string value = line.substr(colon + 1);
            // Leading spaces are stripped from the value, trailing ones are kept; the first
            // matching line wins.
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            return value;
        }
        pos = end;
    }
    return std::nullopt;
}

ParsedResponse parseResponse(const std::string& raw)
{
    ParsedResponse r;
    // Without an empty line the whole text becomes the head and the body stays empty.
    std::size_t headEnd = raw.find("\r\n\r\n");
    r.head = raw.substr(0, headEnd);
    r.statusLine = r.head.substr(0, r.head.find("\r\n"));
    if (headEnd == std::string::npos)
        return r;
    std::string rest = raw.substr(headEnd + 4);
    auto te = r.header("Transfer-Encoding");
    if (te && lower(*te) == "chunked") {
        r.chunked = true;
        std::size_t pos = 0;
        // Decoding stops at the zero-size chunk or at an unfinished size line; trailers are
        // ignored.
        while (pos < rest.size()) {
            std::size_t lineEnd = rest.find("\r\n", pos);
            if (lineEnd == std::string::npos)
                break;
            std::size_t size = std::stoul(rest.substr(pos, lineEnd - pos), nullptr, 16);
            if (size == 0)
                break;
            r.body += rest.substr(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    } else {
        r.body = rest;
    }
    return r;
}

} // namespace quillfen::test
