// The process logger: where log lines go (standard error, standard output, the system log), the
// dated log line, and the bounded queue whose writer thread writes every line out in order.
#pragma once

#include "text/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillfen::log {

// A destination for lines. write() takes the bytes of one whole line in one go; the logger
// never examines its result, a line the sink fails to take is lost.
class Sink {
public:
    virtual ~Sink() = default;
    virtual text::Result<> write(std::string_view bytes) = 0;
};

// The standard error stream as a sink: one write(2) per line.
std::shared_ptr<Sink> standardError();

// The standard output stream as a sink: one write(2) per line.
std::shared_ptr<Sink> standardOutput();

// "yyyy/mm/dd hh:mm:ss message" for a moment broken down in local time, with a newline added
// when the message is empty or does not end with one.
std::string logLine(const std::tm& localTime, std::string_view message);

// The note that stands in the log where `dropped` lines were dropped.
std::string droppedLinesMessage(std::size_t dropped);

// The most a queue holds; a line that would go beyond either bound is dropped.
struct QueueLimits {
    std::size_t lines = 1024;
    std::size_t bytes = 1024 * 1024;
};

// One line and the sink it is for.
struct QueuedLine {
    std::shared_ptr<Sink> sink;
    std::string bytes;
};

// Lines handed over by any thread and written, one write each and in the order they were
// handed over, by one thread of the queue's own. Whoever hands a line over never waits for its
// sink: a sink that takes its time (or never takes a line at all) holds up the writer thread
// alone. A line that finds the queue full is dropped. Where lines were dropped, the writer
// writes in their place the note that `dropNote` makes of their number, as soon as it gets
// there.
class LineQueue {
public:
    // Gives the note for `dropped` lines and where it goes; called on the writer thread,
    // without the queue's lock.
    using DropNote = std::function<QueuedLine(std::size_t dropped)>;

    // Starts the writer thread; fails when no thread can be started.
    static text::Result<std::unique_ptr<LineQueue>> start(QueueLimits limits, DropNote dropNote);

    // Writes every line still queued, then ends the writer thread; waits for that, however
    // long the sinks take.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // Queues the line behind those queued before; false when it was dropped.
    bool push(QueuedLine line);

    // Waits until every line queued so far (and every note) has been written, or until
    // deadline; true when everything has been written.
    bool drain(std::chrono::steady_clock::time_point deadline);

private:
    // A waiting line, with the number of lines dropped just before it.
    struct Entry {
        QueuedLine line;
        std::size_t droppedBefore = 0;
    };

    LineQueue(QueueLimits limits, DropNote dropNote);
    void run();
    // Takes the next line (and the number dropped before it) off the queue, or, with no line
    // waiting, the number dropped at its end. False once the queue stops with nothing left.
    bool takeNextLocked(QueuedLine& line, std::size_t& dropped);
    // Writes the drop note (when lines were dropped) and then the line; without the lock.
    void writeOut(QueuedLine& line, std::size_t dropped);
    bool idleLocked() const { return waiting_.empty() && droppedAtEnd_ == 0 && !writing_; }

    const QueueLimits limits_;
    const DropNote dropNote_;
    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<Entry> waiting_;
    std::size_t waitingBytes_ = 0;
    std::size_t droppedAtEnd_ = 0; // dropped since the last line that was queued
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// How long the end of the process waits for queued lines to be written.
inline constexpr std::chrono::seconds kDrainBeforeExitLimit{3};

// Writes one log line per message (local time, read when the message is logged) to its
// destination in one write. The destination starts as given and can only be replaced, never
// set back.
class Logger {
public:
    // Writes each line on the logging thread, under the logger's lock.
    explicit Logger(std::shared_ptr<Sink> destination);
    // Hands each line to a writer thread of the logger's own, through a queue bounded by
    // limits, so that logging never waits for the destination. Lines that find the queue full
    // are dropped and a note with their number takes their place, written to the destination
    // of the moment the writer gets there. Without a thread, lines are written as above.
    Logger(std::shared_ptr<Sink> destination, QueueLimits limits);

    // Each line goes to the destination of the moment it was logged, in the order logged: the
    // writer thread may get to it only after the destination was replaced, and a line logged
    // before a scrape moved the log to the system log still belongs on standard error.
    void log(std::string_view message);
    // Lines logged from now on go to destination. A line being logged meanwhile finishes on
    // the previous one, which is let go of, not closed.
    void setDestination(std::shared_ptr<Sink> destination);

    // Writes bytes to sink as they are (no date, nothing added), one write, in turn with the
    // log lines: on the writer thread when there is one.
    void forward(std::shared_ptr<Sink> sink, std::string_view bytes);

    // Waits at most limit until every line logged or forwarded so far has been written; true
    // when all have been.
    bool drain(std::chrono::steady_clock::duration limit);

private:
    QueuedLine dropNote(std::size_t dropped);

    std::mutex lock_;
    std::shared_ptr<Sink> destination_;
    // Last, so that it ends (writing what it holds) before the rest goes.
    std::unique_ptr<LineQueue> queue_;
};

// The one process-wide logger, with a writer thread of its own.
Logger& processLogger();

// Lets the process logger write what it still holds before the process ends, waiting at most
// kDrainBeforeExitLimit for a destination that takes nothing.
void drainBeforeExit();

} // namespace quillfen::log
