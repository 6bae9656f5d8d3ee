// The process logger: date-prefixed lines, one write each, replaceable destination.
#include "log/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace quillfen::log {
namespace {

// One write(2) of the whole line; an interrupted call wrote nothing and is repeated.
class StreamSink final : public Sink {
public:
    explicit StreamSink(int descriptor) : descriptor_(descriptor) {}

    bool write(std::string_view bytes) override
    {
        while (true) {
            ssize_t n = ::write(descriptor_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            return n == static_cast<ssize_t>(bytes.size());
        }
    }

private:
    const int descriptor_;
};

constexpr std::size_t kHeaderSize = 20; // "yyyy/mm/dd hh:mm:ss "
constexpr std::string_view kDroppedPrefix = "log: ";
constexpr std::string_view kDroppedOne = " line dropped: the log destination did not keep up";
constexpr std::string_view kDroppedMany = " lines dropped: the log destination did not keep up";

void appendTwoDigits(std::string& out, int value)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// The whole log line for message, dated now.
std::string logLine(std::string_view message)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    std::string line;
    line.reserve(kHeaderSize + message.size() + 1);
    int year = local.tm_year + 1900;
    appendTwoDigits(line, year / 100);
    appendTwoDigits(line, year % 100);
    line.push_back('/');
    appendTwoDigits(line, local.tm_mon + 1);
    line.push_back('/');
    appendTwoDigits(line, local.tm_mday);
    line.push_back(' ');
    appendTwoDigits(line, local.tm_hour);
    line.push_back(':');
    appendTwoDigits(line, local.tm_min);
    line.push_back(':');
    appendTwoDigits(line, local.tm_sec);
    line.push_back(' ');
    line.append(message);
    if (message.empty() || message.back() != '\n')
        line.push_back('\n');
    return line;
}

} // namespace

std::shared_ptr<Sink> standardError()
{
    static const auto sink = std::make_shared<StreamSink>(STDERR_FILENO);
    return sink;
}

std::shared_ptr<Sink> standardOutput()
{
    static const auto sink = std::make_shared<StreamSink>(STDOUT_FILENO);
    return sink;
}

std::string droppedLinesMessage(std::size_t dropped)
{
    std::string message(kDroppedPrefix);
    message.append(std::to_string(dropped));
    message.append(dropped == 1 ? kDroppedOne : kDroppedMany);
    return message;
}

Logger::Logger(std::shared_ptr<Sink> destination) : destination_(std::move(destination)) {}

Logger::Logger(std::shared_ptr<Sink> destination, QueueLimits limits) : destination_(std::move(destination))
{
    queue_ = LineQueue::start(limits, [this](std::size_t dropped) { return dropNote(dropped); });
}

void Logger::log(std::string_view message)
{
    // Built before the lock is taken, with the time of logging.
    std::string line = logLine(message);

    std::lock_guard guard(lock_);
    if (queue_)
        (void)queue_->push({destination_, std::move(line)});
    else
        (void)destination_->write(line);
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

void Logger::forward(std::shared_ptr<Sink> sink, std::string_view bytes)
{
    if (queue_)
        (void)queue_->push({std::move(sink), std::string(bytes)});
    else
        (void)sink->write(bytes);
}

bool Logger::drain(std::chrono::steady_clock::duration limit)
{
    return !queue_ || queue_->drain(std::chrono::steady_clock::now() + limit);
}

QueuedLine Logger::dropNote(std::size_t dropped)
{
    std::string line = logLine(droppedLinesMessage(dropped));
    std::lock_guard guard(lock_);
    return {destination_, std::move(line)};
}

Logger& processLogger()
{
    // Never destroyed: threads still running while the process ends may log,
    // and its writer thread may be waiting for a destination then.
    static Logger* const logger = new Logger(standardError(), QueueLimits{});
    return *logger;
}

void drainBeforeExit()
{
    (void)processLogger().drain(kDrainBeforeExitLimit);
}

} // namespace quillfen::log
