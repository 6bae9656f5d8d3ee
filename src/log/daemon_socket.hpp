// A connected Unix-domain socket to the local system-log daemon.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::log {

enum class SocketKind { datagram, stream };

// Owns one connected socket; closes it when destroyed.
class DaemonSocket {
public:
    // Connects a socket of the given kind to path. Connecting and every later
    // send wait at most sendTimeout for a daemon that does not take the bytes.
    // Nothing on failure; the reason is not kept.
    static std::optional<DaemonSocket> connect(SocketKind kind, const std::string& path,
                                               std::chrono::milliseconds sendTimeout);

    DaemonSocket(DaemonSocket&& other) noexcept;
    DaemonSocket& operator=(DaemonSocket&& other) noexcept;
    DaemonSocket(const DaemonSocket&) = delete;
    DaemonSocket& operator=(const DaemonSocket&) = delete;
    ~DaemonSocket();

    // Sends bytes as one datagram, or as one run of bytes on a stream (the
    // rest of a partial send follows at once). True when all were taken.
    bool send(std::string_view bytes);

private:
    DaemonSocket(int fd, SocketKind kind) : fd_(fd), kind_(kind) {}

    int fd_ = -1;
    SocketKind kind_ = SocketKind::datagram;
};

} // namespace quillfen::log
