// The process logger: one per process, every log line of the program passes through it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillfen::log {

// A destination for log lines. write() takes the bytes of one whole line and
// reports whether they were taken; the logger never examines the answer.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// The standard error stream as a sink: one write(2) per line.
std::shared_ptr<Sink> standardError();

// Writes "yyyy/mm/dd hh:mm:ss message\n" (local time, newline added only when
// missing) to its destination in one write, under one lock. The destination
// starts as standard error and can only be replaced, never set back.
class Logger {
public:
    explicit Logger(std::shared_ptr<Sink> destination);

    void log(std::string_view message);
    void setDestination(std::shared_ptr<Sink> destination);

private:
    std::mutex lock_;
    std::shared_ptr<Sink> destination_;
    std::string line_;
};

// The one process-wide logger.
Logger& processLogger();

} // namespace quillfen::log
