// The system-log connection: the program's tag, the record format, the daemon's sockets, six
// connect attempts, one send per record and one reconnect and resend.
#include "log/syslog.hpp"

#include "text/text.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

namespace quillfen::log {
namespace {

// Builds and delivers system-log records for the process logger. openSyslog creates a
// SyslogConnection and connects it under its lock. Each write then formats one record through
// appendSyslogRecord into the reused record_ buffer and hands it to the held DaemonSocket, which
// owns one Unix-domain descriptor. When a send fails, connectLocked walks the kinds and paths
// again and the record is formatted and sent once more. Each connection's mutex guards its socket
// and buffer, and every Locked method expects that mutex held.
constexpr const char* kDevLog = "/dev/log";
constexpr const char* kVarRunSyslog = "/var/run/syslog";
constexpr const char* kVarRunLog = "/var/run/log";

constexpr std::string_view kEmptyPathName = ".";
constexpr std::string_view kRootName = "/";
constexpr std::string_view kAfterPid = "]: ";

constexpr std::string_view kSyslogDeliveryError = "Unix syslog delivery error";
constexpr std::string_view kUnusablePath = "connect: not a usable socket path";
constexpr std::string_view kShortDatagram = "send: the record did not go as one datagram";
constexpr std::string_view kNothingSent = "send: the daemon took nothing";

// Reads errno as the call just made left it, so it must run before anything else can change errno;
// the text is the call's name, ": ", then the system's message for that code.
text::Failure systemFailure(std::string_view call)
{
    return {std::string(call) + ": " + std::system_category().message(errno), {}};
}

// Twenty-four characters hold any long in decimal with its sign (a 64-bit long needs at most
// twenty), so to_chars cannot run out of room and result.ptr marks the end of the digits.
void appendDecimal(std::string& out, long value)
{
    char digits[24];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

// The timestamp of RFC 3164: "Mmm dd hh:mm:ss", the day padded with a space.
void appendTimestamp(std::string& out, const std::tm& localTime)
{
    out.append(text::monthAbbreviation(localTime.tm_mon));
    out.push_back(' ');
    text::appendTwoDigits(out, localTime.tm_mday, ' ');
    out.push_back(' ');
    text::appendClockTime(out, localTime);
}

text::Result<sockaddr_un> socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, so a path shorter than sun_path keeps a zero byte after it once
    // copied; an empty path, or one that would fill the whole array, is refused before anything is
    // copied.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return text::Failure{std::string(kUnusablePath), {}};
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A blocking connect or send on fd gives up after limit instead of waiting for a daemon that
// has stopped reading.
text::Result<> limitSendTime(int fd, std::chrono::milliseconds limit)
{
    // Example: 1000 ms becomes 1000000 microseconds, split into 1 second and 0 microseconds for
    // the timeval.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval time{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time) != 0)
        return systemFailure("setsockopt");
    return {};
}

} // namespace

std::vector<std::string> standardSocketPaths()
{
    return {kDevLog, kVarRunSyslog, kVarRunLog};
}

std::string baseName(std::string_view path)
{
    if (path.empty())
        return std::string(kEmptyPathName);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty())
        return std::string(kRootName);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(path);
}

std::string_view programPath()
{
    // The C library keeps argument zero, unchanged, from before main starts; it is never
    // written afterwards.
    const char* path = program_invocation_name;
    return path ? std::string_view(path) : std::string_view();
}

std::string programTag()
{
    return baseName(programPath());
}

void appendSyslogRecord(std::string& out, int priority, const std::tm& localTime, std::string_view tag, long pid,
                        std::string_view message)
{
    out.push_back('<');
    appendDecimal(out, priority);
    out.push_back('>');
    appendTimestamp(out, localTime);
    out.push_back(' ');
    out.append(tag);
    out.push_back('[');
    appendDecimal(out, pid);
    out.append(kAfterPid);
    out.append(message);
    if (message.empty() || message.back() != '\n')
        out.push_back('\n');
}

text::Result<DaemonSocket> DaemonSocket::connect(SocketKind kind, const std::string& path,
                                                 std::chrono::milliseconds sendTimeout)
{
    auto address = socketAddress(path);
    if (!address)
        return address.error();

    const int type = kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    // SOCK_CLOEXEC keeps the descriptor from passing into any program this process executes.
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemFailure("socket");
    // Ownership passes to the DaemonSocket at once, so each failing return below closes fd through
    // its destructor.
    DaemonSocket socket(fd, kind);

    if (auto limited = limitSendTime(fd, sendTimeout); !limited)
        return limited.error();

    int result;
    // A connect cut short by a signal is started again; any other failure ends this attempt.
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return systemFailure("connect");
    return socket;
}

// The source is left holding -1 so that its destructor closes nothing.
DaemonSocket::DaemonSocket(DaemonSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_) {}

DaemonSocket& DaemonSocket::operator=(DaemonSocket&& other) noexcept
{
    // The guard keeps a self-move from closing the descriptor it would then keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        kind_ = other.kind_;
    }
    return *this;
}

DaemonSocket::~DaemonSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

text::Result<> DaemonSocket::send(std::string_view bytes)
{
    while (true) {
        // MSG_NOSIGNAL makes a daemon that closed its end show up as an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemFailure("send");
        // Nothing taken for a non-empty record counts as failure; on a stream this loop would
        // otherwise never end.
        if (n == 0 && !bytes.empty())
            return text::Failure{std::string(kNothingSent), {}};
        // A datagram goes whole or counts as failed; nothing more is sent after a short one.
        if (kind_ == SocketKind::datagram) {
            if (static_cast<std::size_t>(n) != bytes.size())
                return text::Failure{std::string(kShortDatagram), {}};
            return {};
        }
        // On a stream the rest follows: 100 bytes with 60 taken leaves 40 for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (bytes.empty())
            return {};
    }
}

SyslogConnection::SyslogConnection(int priority, std::string tag, std::vector<std::string> socketPaths)
    : priority_(priority), tag_(std::move(tag)), socketPaths_(std::move(socketPaths))
{
}

text::Result<> SyslogConnection::connectLocked()
{
    // Dropping the old socket first closes its descriptor, so a round in which nothing connects
    // leaves none and the next write begins by connecting.
    socket_.reset();
    // With the three standard paths this is up to six attempts, every datagram path before any
    // stream path.
    for (SocketKind kind : {SocketKind::datagram, SocketKind::stream}) {
        for (const auto& path : socketPaths_) {
            // Why a single attempt failed is passed over: the caller learns only that none
            // connected.
            if (auto connected = DaemonSocket::connect(kind, path, kDaemonSendTimeout)) {
                socket_.emplace(std::move(*connected));
                return {};
            }
        }
    }
    return text::Failure{std::string(kSyslogDeliveryError), {}};
}

text::Result<> SyslogConnection::sendLocked(std::string_view line)
{
    // record_ is reused across writes, so it is cleared first; the time is read here, so a record
    // resent after reconnecting carries the time of the resend.
    record_.clear();
    appendSyslogRecord(record_, priority_, text::localTime(std::time(nullptr)), tag_, static_cast<long>(::getpid()),
                       line);
    // Needs socket_ to hold a socket: write calls this only after checking it or after
    // connectLocked succeeded.
    return socket_->send(record_);
}

text::Result<> SyslogConnection::write(std::string_view line)
{
    // The lock serializes writers from several threads over the one socket and the shared record_
    // buffer.
    std::lock_guard guard(lock_);
    // A failed first send falls through to reconnecting; its failure is not returned.
    if (socket_ && sendLocked(line))
        return {};
    if (auto connected = connectLocked(); !connected)
        return connected;
    return sendLocked(line);
}

SyslogOpening openSyslog(int priority, std::string tag, std::vector<std::string> socketPaths)
{
    // The constructor is private, so the object is made with new here, where friendship gives
    // access, instead of through make_shared.
    std::shared_ptr<SyslogConnection> connection(
        new SyslogConnection(priority, std::move(tag), std::move(socketPaths)));
    {
        // connectLocked requires lock_, so it is taken even though no other thread can reach the
        // connection yet.
        std::lock_guard guard(connection->lock_);
        // On failure the new connection is released here and only the failure is returned.
        if (auto connected = connection->connectLocked(); !connected)
            return connected.error();
    }
    return connection;
}

} // namespace quillfen::log
