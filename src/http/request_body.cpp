// The body of the current request as far as it is still unread on the connection.
#include "http/request_body.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

// Results of co_await are kept in a variable before they are tested: GCC 12
// miscompiles a co_await inside a condition (a resumed frame traps).

// A chunk-size line (or trailer line) may not be longer than this.
constexpr std::size_t maxFramingLine = 4096;

// The size in a chunk-size line: hexadecimal digits before an optional ";extension".
std::optional<std::uint64_t> chunkSize(std::string_view line)
{
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty() || line.size() > 16)
        return std::nullopt;
    std::uint64_t size = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    return size;
}

} // namespace

RequestBody::RequestBody(const RequestHead& head)
    : framing_(head.framing), remaining_(head.contentLength), finished_(head.framing == BodyFraming::none)
{
}

asio::awaitable<DropOutcome> RequestBody::drop(ConnectionStream& stream, std::uint64_t limit)
{
    if (finished_)
        co_return DropOutcome::dropped;
    DropOutcome outcome;
    if (framing_ == BodyFraming::length)
        outcome = co_await dropLength(stream, limit);
    else
        outcome = co_await dropChunked(stream, limit);
    finished_ = outcome == DropOutcome::dropped;
    co_return outcome;
}

asio::awaitable<bool> RequestBody::skip(ConnectionStream& stream, std::uint64_t n)
{
    while (n > 0) {
        if (stream.pending().empty()) {
            std::error_code error = co_await stream.receive();
            if (error)
                co_return false;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, stream.pending().size()));
        stream.consume(take);
        n -= take;
    }
    co_return true;
}

asio::awaitable<DropOutcome> RequestBody::dropLength(ConnectionStream& stream, std::uint64_t limit)
{
    if (remaining_ > limit)
        co_return DropOutcome::tooLarge;
    bool done = co_await skip(stream, remaining_);
    remaining_ = 0;
    co_return done ? DropOutcome::dropped : DropOutcome::broken;
}

asio::awaitable<bool> RequestBody::readLine(ConnectionStream& stream, std::string& line)
{
    std::size_t end;
    while ((end = stream.pending().find('\n')) == std::string_view::npos) {
        if (stream.pending().size() > maxFramingLine)
            co_return false;
        std::error_code error = co_await stream.receive();
        if (error)
            co_return false;
    }
    if (end > maxFramingLine)
        co_return false;
    line.assign(stream.pending().substr(0, end));
    stream.consume(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    co_return true;
}

asio::awaitable<DropOutcome> RequestBody::dropChunked(ConnectionStream& stream, std::uint64_t limit)
{
    std::uint64_t dropped = 0;
    std::string line;
    while (true) {
        bool haveLine = co_await readLine(stream, line);
        if (!haveLine)
            co_return DropOutcome::broken;
        auto size = chunkSize(line);
        if (!size)
            co_return DropOutcome::broken;
        if (*size == 0)
            break;
        if (dropped + *size > limit)
            co_return DropOutcome::tooLarge;
        bool skipped = co_await skip(stream, *size);
        if (!skipped)
            co_return DropOutcome::broken;
        dropped += *size;
        bool haveEnd = co_await readLine(stream, line);
        if (!haveEnd || !line.empty())
            co_return DropOutcome::broken;
    }
    // Trailer lines up to the empty line that ends the body.
    do {
        bool haveTrailer = co_await readLine(stream, line);
        if (!haveTrailer)
            co_return DropOutcome::broken;
    } while (!line.empty());
    co_return DropOutcome::dropped;
}

} // namespace quillfen::http
