// The system-log connection: six connect attempts, one send per record, one reconnect and resend.
#include "log/syslog_connection.hpp"

#include "log/error.hpp"
#include "log/syslog_record.hpp"

#include <unistd.h>

#include <ctime>

namespace quillfen::log {
namespace {

// Delivers log lines to the system-log daemon through a SyslogConnection. openSyslog connects it
// once under its lock; each write formats a fresh record and sends it, reconnecting and resending
// once when the send fails. Results come back as true or false, and an opening that fails yields a
// null connection with an error code.
constexpr const char* kDevLog = "/dev/log";
constexpr const char* kVarRunSyslog = "/var/run/syslog";
constexpr const char* kVarRunLog = "/var/run/log";

} // namespace

std::vector<std::string> standardSocketPaths()
{
    return {kDevLog, kVarRunSyslog, kVarRunLog};
}

SyslogConnection::SyslogConnection(int priority, std::string tag, std::vector<std::string> socketPaths)
    : priority_(priority), tag_(std::move(tag)), socketPaths_(std::move(socketPaths))
{
}

bool SyslogConnection::connectLocked()
{
    // Resetting first closes the old descriptor, so a round in which nothing connects leaves
    // socket_ empty.
    socket_.reset();
    for (SocketKind kind : {SocketKind::datagram, SocketKind::stream}) {
        for (const auto& path : socketPaths_) {
            socket_ = DaemonSocket::connect(kind, path, kDaemonSendTimeout);
            if (socket_)
                return true;
        }
    }
    return false;
}

bool SyslogConnection::sendLocked(std::string_view line)
{
    // The time is read on every send, so a record resent after reconnecting carries the time of
    // the resend.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    record_.clear();
    appendSyslogRecord(record_, priority_, local, tag_, static_cast<long>(::getpid()), line);
    return socket_->send(record_);
}

bool SyslogConnection::write(std::string_view line)
{
    std::lock_guard guard(lock_);
    if (socket_ && sendLocked(line))
        return true;
    if (!connectLocked())
        return false;
    return sendLocked(line);
}

SyslogOpening openSyslog(int priority, std::string tag, std::vector<std::string> socketPaths)
{
    std::shared_ptr<SyslogConnection> connection(
        new SyslogConnection(priority, std::move(tag), std::move(socketPaths)));
    {
        std::lock_guard guard(connection->lock_);
        // The caller gets a null connection paired with the delivery error code.
        if (!connection->connectLocked())
            return {nullptr, make_error_code(Error::syslogDelivery)};
    }
    return {std::move(connection), {}};
}

} // namespace quillfen::log
