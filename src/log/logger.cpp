// The process logger: date-prefixed lines, one write each, replaceable destination.
#include "log/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quillfen::log {
namespace {

class StandardErrorSink final : public Sink {
public:
    bool write(std::string_view bytes) override
    {
        while (true) {
            ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            return n == static_cast<ssize_t>(bytes.size());
        }
    }
};

void appendTwoDigits(std::string& out, int value)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

} // namespace

std::shared_ptr<Sink> standardError()
{
    static const auto sink = std::make_shared<StandardErrorSink>();
    return sink;
}

Logger::Logger(std::shared_ptr<Sink> destination) : destination_(std::move(destination)) {}

void Logger::log(std::string_view message)
{
    // The time is read before the lock is taken.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    std::lock_guard guard(lock_);
    line_.clear();
    int year = local.tm_year + 1900;
    appendTwoDigits(line_, year / 100);
    appendTwoDigits(line_, year % 100);
    line_.push_back('/');
    appendTwoDigits(line_, local.tm_mon + 1);
    line_.push_back('/');
    appendTwoDigits(line_, local.tm_mday);
    line_.push_back(' ');
    appendTwoDigits(line_, local.tm_hour);
    line_.push_back(':');
    appendTwoDigits(line_, local.tm_min);
    line_.push_back(':');
    appendTwoDigits(line_, local.tm_sec);
    line_.push_back(' ');
    line_.append(message);
    if (message.empty() || message.back() != '\n')
        line_.push_back('\n');
    (void)destination_->write(line_);
}

void Logger::setDestination(std::shared_ptr<Sink> destination)
{
    {
        std::lock_guard guard(lock_);
        destination_.swap(destination);
    }
    // The previous destination, when this was its last holder, closes its
    // socket here, after the lock: other lines need not wait for that.
}

Logger& processLogger()
{
    // Never destroyed: threads still running while the process ends may log.
    static Logger* const logger = new Logger(standardError());
    return *logger;
}

} // namespace quillfen::log
