// A connection to the local system-log daemon: a log sink that sends each line as one record.
#pragma once

#include "log/daemon_socket.hpp"
#include "log/sink.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quillfen::log {

// Facility local7 (23) times 8 plus severity info (6): the priority of every
// connection the program opens.
inline constexpr int kLocal7Info = 190;

// How long one connect or send waits for a daemon that does not take the bytes.
inline constexpr std::chrono::milliseconds kDaemonSendTimeout{1000};

// The places where the daemon's socket may be, in the order they are tried.
std::vector<std::string> standardSocketPaths();

class SyslogConnection;

// What opening a connection came to: a connection, or the error (whose text is
// "Unix syslog delivery error") when no socket could be connected.
struct SyslogOpening {
    std::shared_ptr<SyslogConnection> connection;
    std::error_code error;
};

// Opens a connection with the given priority and tag to the first daemon
// socket that accepts one (datagram over all paths, then stream over all).
SyslogOpening openSyslog(int priority, std::string tag,
                         std::vector<std::string> socketPaths = standardSocketPaths());

// Each write becomes one record "<priority>timestamp tag[pid]: line", sent
// whole in one send. A failed send closes the socket, connects again and
// sends once more. The socket is closed when the last owner lets go.
class SyslogConnection final : public Sink {
public:
    // Sends line as one record; on a failed send (or with no socket) connects
    // again and sends once more. True when the last send took the record.
    bool write(std::string_view line) override;

private:
    friend SyslogOpening openSyslog(int, std::string, std::vector<std::string>);

    SyslogConnection(int priority, std::string tag, std::vector<std::string> socketPaths);

    // Tries every path as a datagram socket, then every path as a stream
    // socket, and keeps the first that connects. Needs lock_ held.
    bool connectLocked();
    // Formats the record (time and pid read now) and sends it. Needs lock_ held.
    bool sendLocked(std::string_view line);

    std::mutex lock_;
    const int priority_;
    const std::string tag_;
    const std::vector<std::string> socketPaths_;
    std::optional<DaemonSocket> socket_;
    std::string record_;
};

} // namespace quillfen::log
