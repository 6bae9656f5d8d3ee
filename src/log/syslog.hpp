// The connection to the local system-log daemon: a log sink that sends each line as one record,
// with the daemon's socket, the record format and the program's tag.
#pragma once

#include "log/logger.hpp"
#include "text/result.hpp"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::log {

// Facility local7 (23) times 8 plus severity info (6): the priority of every connection the
// program opens.
inline constexpr int kLocal7Info = 190;

// How long one connect or send waits for a daemon that does not take the bytes. Without a
// limit, a daemon that has stopped reading (its datagram queue, stream buffer or listen backlog
// full) would hold the log writer thread, and every line queued behind it, or a scrape's
// opening for good. A daemon that is merely busy takes a record well within a second; one that
// takes nothing for that long costs the line being sent about two such waits, as a failed send
// is tried once more on a fresh connection (the lines behind it wait in the bounded queue, and
// what overflows it is counted in the log), and, at a scrape's opening, at most one such wait
// per stream path.
inline constexpr std::chrono::milliseconds kDaemonSendTimeout{1000};

// The places where the daemon's socket may be, in the order they are tried.
std::vector<std::string> standardSocketPaths();

// The base name of path, "/" separating elements: "" gives ".", trailing slashes are dropped,
// a path of slashes only gives "/", otherwise what follows the last remaining "/".
std::string baseName(std::string_view path);

// The first command-line word exactly as the process's starter wrote it (empty when the
// process was started without one).
std::string_view programPath();

// The tag of the program's records: baseName(programPath()), computed afresh on each call.
std::string programTag();

// Appends "<PRIORITY>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" to out, the day padded with a space to
// two characters, and a newline unless the message already ends with one. localTime supplies
// month, day and time.
void appendSyslogRecord(std::string& out, int priority, const std::tm& localTime, std::string_view tag, long pid,
                        std::string_view message);

enum class SocketKind { datagram, stream };

// One connected Unix-domain socket to the daemon; closed when destroyed.
class DaemonSocket {
public:
    // Connects a socket of the given kind to path. Connecting and every later send wait at
    // most sendTimeout for a daemon that does not take the bytes.
    static text::Result<DaemonSocket> connect(SocketKind kind, const std::string& path,
                                              std::chrono::milliseconds sendTimeout);

    DaemonSocket(DaemonSocket&& other) noexcept;
    DaemonSocket& operator=(DaemonSocket&& other) noexcept;
    DaemonSocket(const DaemonSocket&) = delete;
    DaemonSocket& operator=(const DaemonSocket&) = delete;
    ~DaemonSocket();

    // Sends bytes as one datagram, or as one run of bytes on a stream (the rest of a partial
    // send follows at once); fails unless all were taken.
    text::Result<> send(std::string_view bytes);

private:
    DaemonSocket(int fd, SocketKind kind) : fd_(fd), kind_(kind) {}

    int fd_ = -1;
    SocketKind kind_ = SocketKind::datagram;
};

class SyslogConnection;

// A connection, or the failure "Unix syslog delivery error" when no socket could be connected.
using SyslogOpening = text::Result<std::shared_ptr<SyslogConnection>>;

// Opens a connection with the given priority and tag to the first daemon socket that accepts
// one (datagram over all paths, then stream over all).
//
// Every scrape opens one of its own and makes it the process log's destination; none is pooled
// or reused. A daemon that was restarted, or whose socket appeared only after start-up, is thus
// found afresh by the next scrape, and a connection lives exactly as long as someone still
// writes through it: the process logger holds it while it is the destination and while lines
// logged to it wait in the queue, and the socket closes when the last of them lets go. Nothing closes a connection explicitly.
SyslogOpening openSyslog(int priority, std::string tag, std::vector<std::string> socketPaths = standardSocketPaths());

// Each write becomes one record (appendSyslogRecord), sent whole in one send.
class SyslogConnection final : public Sink {
public:
    // Sends line as one record; on a failed send (or with no socket) connects again and sends
    // once more, with no wait between. Fails with the last send's failure, or with "Unix
    // syslog delivery error" when no socket connects; the connection then holds none, and its
    // next write begins by connecting.
    text::Result<> write(std::string_view line) override;

private:
    friend SyslogOpening openSyslog(int, std::string, std::vector<std::string>);

    SyslogConnection(int priority, std::string tag, std::vector<std::string> socketPaths);

    // Tries every path as a datagram socket, then every path as a stream socket, and keeps the
    // first that connects. Needs lock_ held.
    text::Result<> connectLocked();
    // Formats the record (time and pid read now) and sends it. Needs lock_ held.
    text::Result<> sendLocked(std::string_view line);

    std::mutex lock_;
    const int priority_;
    const std::string tag_;
    const std::vector<std::string> socketPaths_;
    std::optional<DaemonSocket> socket_;
    std::string record_;
};

} // namespace quillfen::log
