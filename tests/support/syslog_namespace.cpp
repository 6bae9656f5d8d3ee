// Private system-log sockets for one process: a datagram receiver and a mount-namespace wrapper.
#include "support/syslog_namespace.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quillfen::test {
namespace {

constexpr char unshareProgram[] = "/usr/bin/unshare";
constexpr char shellProgram[] = "/bin/bash";

// Runs in the new namespace as: bash -c SCRIPT bash PLACEMENT SOCKET ARGV0 PROGRAM ARGS...
// It mounts, then replaces itself with the program (same pid, argv[0] as given). A socket
// path is covered with /dev/null, to which nothing can connect. A directory mounted at /run
// (rundir) is searched at every connect, so a socket in it can be replaced. Without a "/dev/log" to
// mount over (creating one would not stay inside the namespace), a directory holding the
// receiver's socket as "syslog" covers /run, so that "/var/run/syslog" answers.
constexpr char wrapperScript[] = R"(set -e
placement=$1 socket=$2 argv0=$3 program=$4
shift 4
case $placement in
own)
  if [ -e /dev/log ]; then
    mount --bind "$socket" /dev/log
  else
    run=$(dirname "$socket")/run
    mkdir -p "$run"
    ln -f "$socket" "$run/syslog"
    mount --bind "$run" /run
  fi ;;
none)
  for path in /dev/log /var/run/syslog /var/run/log; do
    if [ -S "$path" ]; then mount --bind /dev/null "$path"; fi
  done ;;
rundir)
  if [ -S /dev/log ]; then mount --bind /dev/null /dev/log; fi
  mount --bind "$socket" /run ;;
esac
exec -a "$argv0" "$program" "$@"
)";

const char* placementWord(SyslogPlacement::Kind kind)
{
    switch (kind) {
    case SyslogPlacement::Kind::Own: return "own";
    case SyslogPlacement::Kind::RunDirectory: return "rundir";
    default: return "none";
    }
}

} // namespace

SyslogReceiver::SyslogReceiver()
{
    char pattern[] = "/tmp/quillfen-syslog-XXXXXX";
    if (!::mkdtemp(pattern))
        return;
    dir_ = pattern;
    path_ = dir_ + "/log";
    bind();
}

SyslogReceiver::SyslogReceiver(const std::string& path) : path_(path)
{
    bind();
}

void SyslogReceiver::bind()
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fd_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

SyslogReceiver::~SyslogReceiver()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (dir_.empty() && fd_ >= 0)
        ::unlink(path_.c_str());
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void SyslogReceiver::drain(std::chrono::milliseconds wait)
{
    if (fd_ < 0)
        return;
    pollfd p{fd_, POLLIN, 0};
    int timeout = static_cast<int>(wait.count());
    while (::poll(&p, 1, timeout) > 0) {
        char record[65536];
        ssize_t n = ::recv(fd_, record, sizeof record, 0);
        if (n < 0)
            break;
        records_.emplace_back(record, static_cast<std::size_t>(n));
        timeout = 0;
    }
}

std::vector<std::string> SyslogReceiver::records()
{
    drain(std::chrono::milliseconds(0));
    return records_;
}

std::optional<std::string> SyslogReceiver::waitFor(const std::string& text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = 0;
    while (true) {
        drain(std::chrono::milliseconds(50));
        for (; seen < records_.size(); ++seen)
            if (records_[seen].find(text) != std::string::npos)
                return records_[seen];
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
}

bool privateSyslogAvailable()
{
    static const bool available = [] {
        if (::geteuid() != 0 || ::access(unshareProgram, X_OK) != 0)
            return false;
        try {
            ProcessOptions options;
            options.program = unshareProgram;
            options.args = {"unshare", "-m", "--", "/bin/sh", "-c", "mount --bind /dev/null /dev/null"};
            Process probe(options);
            auto status = probe.exitCode(std::chrono::seconds(10));
            return status && *status == 0;
        } catch (...) {
            return false;
        }
    }();
    return available;
}

ProcessOptions withSyslog(ProcessOptions options, const SyslogPlacement& placement)
{
    if (placement.kind == SyslogPlacement::Kind::Host)
        return options;
    std::vector<std::string> args = options.args;
    if (args.empty())
        args.push_back(options.program);
    std::vector<std::string> wrapped = {"unshare", "-m", "--", shellProgram, "-c", wrapperScript, "bash",
                                        placementWord(placement.kind),
                                        placement.socket.empty() ? "-" : placement.socket, args.front(),
                                        options.program};
    wrapped.insert(wrapped.end(), args.begin() + 1, args.end());
    options.args = std::move(wrapped);
    options.program = unshareProgram;
    return options;
}

} // namespace quillfen::test
