// The log writer: a bounded queue of lines that one thread of its own writes out, in order.
#pragma once

#include "log/sink.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillfen::log {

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

// Lines handed over by any thread and written, one write each and in the order
// they were handed over, by one thread of the queue's own. Whoever hands a line
// over never waits for its sink: a sink that takes its time (or never takes a
// line at all) holds up the writer thread alone. A line that finds the queue
// full is dropped. Where lines were dropped, the writer writes in their place
// the note that `dropNote` makes of their number, as soon as it gets there.
class LineQueue {
public:
    // Gives the note for `dropped` lines and where it goes; called on the
    // writer thread, without the queue's lock.
    using DropNote = std::function<QueuedLine(std::size_t dropped)>;

    // Starts the writer thread. Nothing when no thread can be started.
    static std::unique_ptr<LineQueue> start(QueueLimits limits, DropNote dropNote);

    // Writes every line still queued, then ends the writer thread; waits for
    // that, however long the sinks take.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // Queues the line behind those queued before; false when it was dropped.
    bool push(QueuedLine line);

    // Waits until every line queued so far (and every note) has been written,
    // or until deadline; true when everything has been written.
    bool drain(std::chrono::steady_clock::time_point deadline);

private:
    // A waiting line, with the number of lines dropped just before it.
    struct Entry {
        QueuedLine line;
        std::size_t droppedBefore = 0;
    };

    LineQueue(QueueLimits limits, DropNote dropNote);
    void run();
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

} // namespace quillfen::log
