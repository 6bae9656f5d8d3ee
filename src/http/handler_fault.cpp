// The log line for a handler that failed with an unforeseen fault.
#include "http/handler_fault.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quillfen::http {
namespace {

constexpr std::string_view faultPrefix = "http: handler fault serving ";
constexpr std::string_view unknownFault = "unknown fault";
constexpr int maxFrames = 64;

// Rethrows the fault to read what() from a std::exception; a null fault or an exception of any
// other type gives "unknown fault".
std::string describe(std::exception_ptr fault)
{
    try {
        if (fault)
            std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return std::string(unknownFault);
}

// The frames of the calling task, one per line.
std::string currentTrace()
{
    void* frames[maxFrames];
    // At most maxFrames frames of the current stack are taken; deeper frames are left out.
    int count = ::backtrace(frames, maxFrames);
    // The symbol array comes from backtrace_symbols and is released with free; when it is null,
    // each frame still gets a tab and a line break but no text.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string trace;
    for (int i = 0; i < count; ++i) {
        trace.append("\t");
        if (symbols)
            trace.append(symbols.get()[i]);
        trace.append("\n");
    }
    return trace;
}

} // namespace

std::string handlerFaultMessage(std::string_view clientAddress, std::exception_ptr fault)
{
    std::string message(faultPrefix);
    message.append(clientAddress).append(": ").append(describe(fault)).append("\n");
    std::string trace = currentTrace();
    // Only the trace is cut, so the prefix, client and fault text always stay whole; the cut may
    // fall inside a frame's line.
    if (trace.size() > maxFaultTrace)
        trace.resize(maxFaultTrace);
    message.append(trace);
    return message;
}

} // namespace quillfen::http
