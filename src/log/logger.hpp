// The process logger: one per process, every log line of the program passes through it.
#pragma once

#include "log/line_queue.hpp"
#include "log/sink.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillfen::log {

// How long the end of the process waits for queued lines to be written.
inline constexpr std::chrono::seconds kDrainBeforeExitLimit{3};

// The note that stands in the log where `dropped` lines were dropped.
std::string droppedLinesMessage(std::size_t dropped);

// Writes "yyyy/mm/dd hh:mm:ss message\n" (local time, read when the message is
// logged; newline added only when missing) to its destination in one write.
// The destination starts as given and can only be replaced, never set back.
class Logger {
public:
    // Writes each line on the logging thread, under the logger's lock.
    explicit Logger(std::shared_ptr<Sink> destination);
    // Hands each line to a writer thread of the logger's own, through a queue
    // bounded by limits, so that logging never waits for the destination.
    // Each line goes to the destination of the moment it was logged, in the
    // order logged; lines that find the queue full are dropped and a note with
    // their number takes their place, written to the destination of the moment
    // the writer gets there. Without a thread, lines are written as above.
    Logger(std::shared_ptr<Sink> destination, QueueLimits limits);

    void log(std::string_view message);
    void setDestination(std::shared_ptr<Sink> destination);

    // Writes bytes to sink as they are (no date, nothing added), one write, in
    // turn with the log lines: on the writer thread when there is one.
    void forward(std::shared_ptr<Sink> sink, std::string_view bytes);

    // Waits at most limit until every line logged or forwarded so far has been
    // written; true when all have been.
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

// Lets the process logger write what it still holds before the process ends,
// waiting at most kDrainBeforeExitLimit for a destination that takes nothing.
void drainBeforeExit();

} // namespace quillfen::log
