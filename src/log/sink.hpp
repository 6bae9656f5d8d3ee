// Where log lines (and the program's other diagnostic lines) are written.
#pragma once

#include <memory>
#include <string_view>

namespace quillfen::log {

// A destination for lines. write() takes the bytes of one whole line and
// reports whether they were taken; the writers never examine the answer.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// The standard error stream as a sink: one write(2) per line.
std::shared_ptr<Sink> standardError();

// The standard output stream as a sink: one write(2) per line.
std::shared_ptr<Sink> standardOutput();

} // namespace quillfen::log
