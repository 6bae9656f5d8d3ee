// Watches the TLS handshake of a new broker connection: whether the peer
// answered in plain HTTP, and how long the handshake has been running.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace quillfen::broker {

// What one transfer's new TLS connection showed. Written by OpenSSL's
// callbacks and read on the transfers' strand.
class TlsWatch {
public:
    // A received record header read "HTTP/": the peer speaks plain HTTP.
    bool plainHttpSeen() const { return plainHttp_.load(); }
    // A handshake began and has not finished for longer than limit.
    bool handshakeOverdue(std::chrono::steady_clock::duration limit) const;

    void notePlainHttp() { plainHttp_.store(true); }
    void noteHandshakeStart();
    void noteHandshakeDone() { done_.store(true); }

private:
    std::atomic<bool> plainHttp_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::chrono::steady_clock::rep> startedAt_{0}; // 0: not begun
};

// Hooks watch into an OpenSSL SSL_CTX* (as libcurl hands it over for each
// new connection); the context keeps its own reference to watch.
void attachTlsWatch(void* sslContext, std::shared_ptr<TlsWatch> watch);

} // namespace quillfen::broker
