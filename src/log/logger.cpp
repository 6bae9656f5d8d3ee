// The process logger: the standard streams as sinks, dated log lines, the bounded queue and its
// writer thread, the drop note and the drain before exit.
#include "log/logger.hpp"

#include "text/text.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quillfen::log {
namespace {

constexpr std::size_t kHeaderSize = 20; // "yyyy/mm/dd hh:mm:ss "
constexpr std::string_view kDroppedPrefix = "log: ";
constexpr std::string_view kDroppedOne = " line dropped: the log destination did not keep up";
constexpr std::string_view kDroppedMany = " lines dropped: the log destination did not keep up";
constexpr std::string_view kShortWrite = "write: not every byte of the line was taken";

// One write(2) of the whole line; an interrupted call wrote nothing and is repeated.
class StreamSink final : public Sink {
public:
    explicit StreamSink(int descriptor) : descriptor_(descriptor) {}

    text::Result<> write(std::string_view bytes) override
    {
        while (true) {
            ssize_t n = ::write(descriptor_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return text::Failure{"write: " + std::system_category().message(errno), {}};
            if (static_cast<std::size_t>(n) != bytes.size())
                return text::Failure{std::string(kShortWrite), {}};
            return {};
        }
    }

private:
    const int descriptor_;
};

// "yyyy/mm/dd": the year as its two halves, so that it takes four digits.
void appendDate(std::string& out, const std::tm& moment)
{
    const int year = moment.tm_year + 1900;
    text::appendTwoDigits(out, year / 100);
    text::appendTwoDigits(out, year % 100);
    out.push_back('/');
    text::appendTwoDigits(out, moment.tm_mon + 1);
    out.push_back('/');
    text::appendTwoDigits(out, moment.tm_mday);
}

// The whole log line for message, dated now.
std::string logLineNow(std::string_view message)
{
    return logLine(text::localTime(std::time(nullptr)), message);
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

std::string logLine(const std::tm& localTime, std::string_view message)
{
    std::string line;
    line.reserve(kHeaderSize + message.size() + 1);
    appendDate(line, localTime);
    line.push_back(' ');
    text::appendClockTime(line, localTime);
    line.push_back(' ');
    line.append(message);
    if (message.empty() || message.back() != '\n')
        line.push_back('\n');
    return line;
}

std::string droppedLinesMessage(std::size_t dropped)
{
    std::string message(kDroppedPrefix);
    message.append(std::to_string(dropped));
    message.append(dropped == 1 ? kDroppedOne : kDroppedMany);
    return message;
}

text::Result<std::unique_ptr<LineQueue>> LineQueue::start(QueueLimits limits, DropNote dropNote)
{
    std::unique_ptr<LineQueue> queue(new LineQueue(limits, std::move(dropNote)));
    try {
        queue->thread_ = std::thread(&LineQueue::run, queue.get());
    } catch (const std::system_error& e) {
        return text::Failure{e.what(), {}};
    }
    return queue;
}

LineQueue::LineQueue(QueueLimits limits, DropNote dropNote) : limits_(limits), dropNote_(std::move(dropNote)) {}

LineQueue::~LineQueue()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

bool LineQueue::push(QueuedLine line)
{
    {
        std::lock_guard guard(lock_);
        // An empty queue takes any line, however long, so that no line is too long ever to be
        // written.
        const bool room = waiting_.empty() || (waiting_.size() < limits_.lines &&
                                               waitingBytes_ + line.bytes.size() <= limits_.bytes);
        if (!room) {
            ++droppedAtEnd_;
            return false;
        }
        waitingBytes_ += line.bytes.size();
        waiting_.push_back({std::move(line), std::exchange(droppedAtEnd_, 0)});
    }
    work_.notify_one();
    return true;
}

bool LineQueue::drain(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(lock_);
    return idle_.wait_until(guard, deadline, [this] { return idleLocked(); });
}

bool LineQueue::takeNextLocked(QueuedLine& line, std::size_t& dropped)
{
    if (!waiting_.empty()) {
        Entry& next = waiting_.front();
        line = std::move(next.line);
        dropped = next.droppedBefore;
        waiting_.pop_front();
        waitingBytes_ -= line.bytes.size();
        return true;
    }
    if (droppedAtEnd_ > 0) {
        dropped = std::exchange(droppedAtEnd_, 0);
        return true;
    }
    return false;
}

void LineQueue::writeOut(QueuedLine& line, std::size_t dropped)
{
    if (dropped > 0) {
        QueuedLine note = dropNote_(dropped);
        if (note.sink)
            (void)note.sink->write(note.bytes);
    }
    if (line.sink)
        (void)line.sink->write(line.bytes);
    // The last reference to a sink that is no longer the destination may go here, closing its
    // socket: on this thread, outside the lock.
    line = {};
}

void LineQueue::run()
{
    std::unique_lock guard(lock_);
    while (true) {
        work_.wait(guard, [this] { return stopping_ || !waiting_.empty() || droppedAtEnd_ > 0; });
        QueuedLine line;
        std::size_t dropped = 0;
        if (!takeNextLocked(line, dropped))
            return; // stopping, and nothing left to write
        writing_ = true;
        guard.unlock();

        writeOut(line, dropped);

        guard.lock();
        writing_ = false;
        if (idleLocked())
            idle_.notify_all();
    }
}

Logger::Logger(std::shared_ptr<Sink> destination) : destination_(std::move(destination)) {}

Logger::Logger(std::shared_ptr<Sink> destination, QueueLimits limits) : destination_(std::move(destination))
{
    // Without a writer thread the logger still logs, each line on the logging thread.
    auto started = LineQueue::start(limits, [this](std::size_t dropped) { return dropNote(dropped); });
    if (started)
        queue_ = std::move(*started);
}

void Logger::log(std::string_view message)
{
    // Built before the lock is taken, with the time of logging.
    std::string line = logLineNow(message);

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
    // The previous destination, when this was its last holder, closes its socket here, after
    // the lock: other lines need not wait for that.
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
    std::string line = logLineNow(droppedLinesMessage(dropped));
    std::lock_guard guard(lock_);
    return {destination_, std::move(line)};
}

Logger& processLogger()
{
    // Never destroyed: threads still running while the process ends may log, and its writer
    // thread may be waiting for a destination then.
    static Logger* const logger = new Logger(standardError(), QueueLimits{});
    return *logger;
}

void drainBeforeExit()
{
    (void)processLogger().drain(kDrainBeforeExitLimit);
}

} // namespace quillfen::log
