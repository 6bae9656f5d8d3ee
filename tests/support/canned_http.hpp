// A loopback HTTP responder for tests: answers every request with the same raw bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::test {

// Listens on 127.0.0.1 at a port of its own; for every connection it reads one request head,
// writes `reply` exactly as given (status line, headers and body, or a cut-short body) and
// closes the connection. The request heads it received can be read back.
class CannedHttpServer {
public:
    explicit CannedHttpServer(std::string reply);
    ~CannedHttpServer();
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;

    bool listening() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() const;

private:
    void serve();

    std::string reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A whole reply with Content-Length and Connection: close.
std::string cannedReply(int status, const std::string& reason, const std::string& contentType, const std::string& body);

} // namespace quillfen::test
