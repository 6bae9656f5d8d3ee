// Giving one process its own system-log socket, or none at all. The program under test
// connects to fixed paths ("/dev/log", "/var/run/syslog", "/var/run/log"), so it is started in
// a private mount namespace (unshare -m, needs root) in which those paths are bind-mounted over.
#pragma once

#include "support/process.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test {

// A datagram Unix socket in a temporary directory that collects every record sent to it.
class SyslogReceiver {
public:
    SyslogReceiver();
    // Bound at the given path, which it removes again when it is destroyed (as a daemon that
    // stops removes its socket); a new receiver at the same path is a restarted daemon.
    explicit SyslogReceiver(const std::string& path);
    ~SyslogReceiver();
    SyslogReceiver(const SyslogReceiver&) = delete;
    SyslogReceiver& operator=(const SyslogReceiver&) = delete;

    bool bound() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Every record received so far (each datagram is one record), in arrival order.
    std::vector<std::string> records();
    // Polls until a record contains the text; that record, or nothing on time-out.
    std::optional<std::string> waitFor(const std::string& text,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void bind();
    void drain(std::chrono::milliseconds wait);

    int fd_ = -1;
    std::string dir_;
    std::string path_;
    std::vector<std::string> records_;
};

// Where the system-log socket of a started process comes from.
struct SyslogPlacement {
    enum class Kind { Host, Own, None, RunDirectory } kind = Kind::Host;
    std::string socket; // for Own: the receiver's socket path; for RunDirectory: the directory
    static SyslogPlacement host() { return {}; }
    static SyslogPlacement own(const SyslogReceiver& receiver) { return {Kind::Own, receiver.path()}; }
    static SyslogPlacement none() { return {Kind::None, {}}; }
    // "/var/run/syslog" is "<directory>/syslog", looked up afresh at every connect, so that
    // the socket there can be replaced while the process runs; "/dev/log" answers nothing.
    static SyslogPlacement runDirectory(const std::string& directory) { return {Kind::RunDirectory, directory}; }
};

// True when private mount namespaces can be made here (root and a working unshare).
// The answer is computed once.
bool privateSyslogAvailable();

// Rewrites the options so that the program runs with the given placement: Host leaves them
// as they are; Own makes the receiver's socket answer at "/dev/log" (or, when the host has no
// "/dev/log" to mount over, at "/var/run/syslog"); None covers every socket at the three paths
// with /dev/null; RunDirectory covers "/dev/log" and puts the directory at /run. argv[0] and
// the process id stay the program's own.
ProcessOptions withSyslog(ProcessOptions options, const SyslogPlacement& placement);

} // namespace quillfen::test
