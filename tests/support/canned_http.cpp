// A loopback HTTP responder for tests: one thread, one connection at a time.
#include "support/canned_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillfen::test {

CannedHttpServer::CannedHttpServer(std::string reply) : reply_(std::move(reply))
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
    // The thread starts only after fd_ and port_ are set, so serve() never sees a half-built
    // listener.
    thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer()
{
    // Set before the join: serve() checks stopping_ at least every 50 ms, so the join ends
    // promptly. The socket closes only after the join because serve() polls and accepts on fd_.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::string> CannedHttpServer::requests() const
{
    // Copied under the lock because the serving thread may be appending at the same time.
    std::lock_guard guard(lock_);
    return requests_;
}

void CannedHttpServer::serve()
{
    while (!stopping_) {
        pollfd listener{fd_, POLLIN, 0};
        if (::poll(&listener, 1, 50) <= 0)
            continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string head;
        // Reads until the blank line that ends a head; peer close or error stops early. The
        // recorded head may be partial, empty, or hold body bytes that came in the same chunk.
        while (head.find("\r\n\r\n") == std::string::npos && !stopping_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard guard(lock_);
            requests_.push_back(head);
        }
        std::string_view rest = reply_;
        while (!rest.empty()) {
            // MSG_NOSIGNAL turns a reset by the peer into an error return instead of a SIGPIPE
            // that would kill the test process.
            ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }
}

// For example cannedReply(200, "OK", "text/plain", "hi") gives "HTTP/1.1 200 OK\r\nContent-Type:
// text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi".
std::string cannedReply(int status, const std::string& reason, const std::string& contentType, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace quillfen::test
