// The log writer thread and its bounded queue.
#include "log/line_queue.hpp"

#include <system_error>
#include <utility>

namespace quillfen::log {

std::unique_ptr<LineQueue> LineQueue::start(QueueLimits limits, DropNote dropNote)
{
    std::unique_ptr<LineQueue> queue(new LineQueue(limits, std::move(dropNote)));
    try {
        queue->thread_ = std::thread(&LineQueue::run, queue.get());
    } catch (const std::system_error&) {
        return nullptr;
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
        // An empty queue takes any line, however long, so that no line is too
        // long ever to be written.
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

void LineQueue::run()
{
    std::unique_lock guard(lock_);
    while (true) {
        work_.wait(guard, [this] { return stopping_ || !waiting_.empty() || droppedAtEnd_ > 0; });
        QueuedLine line;
        std::size_t dropped = 0;
        if (!waiting_.empty()) {
            Entry& next = waiting_.front();
            line = std::move(next.line);
            dropped = next.droppedBefore;
            waiting_.pop_front();
            waitingBytes_ -= line.bytes.size();
        } else if (droppedAtEnd_ > 0) {
            dropped = std::exchange(droppedAtEnd_, 0);
        } else {
            return; // stopping, and nothing left to write
        }
        writing_ = true;
        guard.unlock();

        if (dropped > 0) {
            QueuedLine note = dropNote_(dropped);
            if (note.sink)
                (void)note.sink->write(note.bytes);
        }
        if (line.sink)
            (void)line.sink->write(line.bytes);
        // The last reference to a sink that is no longer the destination may
        // go here, closing its socket: on this thread, outside the lock.
        line = {};

        guard.lock();
        writing_ = false;
        if (idleLocked())
            idle_.notify_all();
    }
}

} // namespace quillfen::log
