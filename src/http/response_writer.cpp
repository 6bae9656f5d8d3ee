// The response writer of one request: collects the body and completes the response on the connection.
#include "http/response_writer.hpp"

#include "http/answers.hpp"
#include "http/content_type.hpp"
#include "http/request.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view keepAliveValue = "keep-alive";
constexpr std::string_view closeValue = "close";

// Statuses 100-199, 204 and 304 carry no body, so composeHead adds no Content-Length, Content-Type
// or chunking for them; for example, 204 gives false.
bool bodyAllowedFor(int status)
{
    return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

void appendHeaderLine(std::string& out, std::string_view name, std::string_view value)
{
    out.append(name).append(": ").append(value).append("\r\n");
}

} // namespace

ConnectionResponseWriter::ConnectionResponseWriter(ConnectionStream& stream, const RequestHead& head,
                                                   RequestBody& body)
    : stream_(stream), head_(head), body_(body)
{
}

void ConnectionResponseWriter::setStatus(int code)
{
    if (!headWritten_)
        status_ = code;
}

void ConnectionResponseWriter::setContentType(std::string_view type)
{
    if (!headWritten_)
        declaredType_ = type;
}

// Replaces any earlier header with the same name, compared without regard to case, so each name
// appears at most once in ownHeaders_.
void ConnectionResponseWriter::setHeader(std::string name, std::string value)
{
    removeOwnHeader(name);
    ownHeaders_.emplace_back(std::move(name), std::move(value));
}

const std::string* ConnectionResponseWriter::ownHeader(std::string_view name) const
{
    for (const auto& [n, v] : ownHeaders_)
        if (text::equalsIgnoringCase(n, name))
            return &v;
    return nullptr;
}

void ConnectionResponseWriter::removeOwnHeader(std::string_view name)
{
    std::erase_if(ownHeaders_, [&](const auto& header) { return text::equalsIgnoringCase(header.first, name); });
}

// Fills the buffer and emits it whenever the next bytes would overflow it. For example, with 1,500
// bytes buffered, appending 1,000 tops the buffer up with 548 bytes, sends 2,048 and keeps 452.
// Once a write has failed, every later append returns that error at once.
asio::awaitable<AppendResult> ConnectionResponseWriter::append(std::string_view bytes)
{
    AppendResult result;
    if (writeError_) {
        result.error = writeError_;
        co_return result;
    }
    if (buffer_.capacity() < responseBufferSize)
        buffer_.reserve(responseBufferSize);
    while (bytes.size() > responseBufferSize - buffer_.size()) {
        if (buffer_.empty()) {
            // Too large for the empty buffer: the whole append leaves as one batch.
            result.error = co_await emit(bytes);
            if (result.error)
                co_return result;
            result.taken += bytes.size();
            co_return result;
        }
        std::size_t room = responseBufferSize - buffer_.size();
        buffer_.append(bytes.substr(0, room));
        bytes.remove_prefix(room);
        result.taken += room;
        // taken already counts these room bytes, even if this emit then fails.
        result.error = co_await emit(buffer_);
        buffer_.clear();
        if (result.error)
            co_return result;
    }
    buffer_.append(bytes);
    result.taken += bytes.size();
    co_return result;
}

// Under HEAD no body bytes are written, though the head still is. An empty batch is skipped
// because a zero-size chunk would end a chunked body.
void ConnectionResponseWriter::appendBody(std::string_view batch)
{
    if (head_.request.method == "HEAD" || batch.empty())
        return;
    if (chunked_) {
        char size[20];
        // Twenty characters hold the hexadecimal form of any 64-bit size, so a 2,048-byte batch
        // becomes "800\r\n", the bytes, then "\r\n".
        auto end = std::to_chars(size, size + sizeof size, batch.size(), 16).ptr;
        out_.append(size, end).append("\r\n").append(batch).append("\r\n");
    } else {
        out_.append(batch);
    }
}

asio::awaitable<std::error_code> ConnectionResponseWriter::emit(std::string_view batch)
{
    if (!headWritten_)
        co_await composeHead(batch);
    appendBody(batch);
    if (!out_.empty())
        writeError_ = co_await stream_.send(out_);
    out_.clear();
    co_return writeError_;
}

// Builds the status line and header lines into out_. firstBatch is the portion
// of the body that leaves with the head (the whole body when the handler has
// returned). Drops an unread request body first when the connection is to
// stay open.
asio::awaitable<void> ConnectionResponseWriter::composeHead(std::string_view firstBatch)
{
    // Set first, so setStatus and setContentType calls from here on are ignored.
    headWritten_ = true;
    const Request& request = head_.request;
    const int status = status_ ? status_ : 200;
    const bool isHead = request.method == "HEAD";
    const bool atLeast11 = head_.atLeastHttp11();
    const bool bodyAllowed = bodyAllowedFor(status);

    std::optional<std::size_t> contentLength;
    bool hasLength = ownHeader("Content-Length") != nullptr;
    // Only after the handler has returned is firstBatch the whole body. For example, a handler
    // that appended 10 bytes gets "Content-Length: 10" from finish. A HEAD request with an empty
    // buffer gets no length.
    if (handlerDone_ && bodyAllowed && !hasLength && (!isHead || !firstBatch.empty())) {
        contentLength = firstBatch.size();
        hasLength = true;
    }

    std::string_view connection;
    // An HTTP/1.0 keep-alive is honoured only when the client can find where the response ends.
    if (head_.wants10KeepAlive && (isHead || hasLength || !bodyAllowed)) {
        if (!ownHeader("Connection"))
            connection = keepAliveValue;
    } else if (!atLeast11 || head_.close) {
        closeAfter_ = true;
    }
    const std::string* ownConnection = ownHeader("Connection");
    const bool ownClose = ownConnection && listHasToken(*ownConnection, closeValue);
    if (ownClose)
        closeAfter_ = true;
    // The body held back for 100-continue never arrives, so the connection cannot be reused.
    if (awaitsContinue_ && !body_.finished())
        closeAfter_ = true;

    // This must run before the framing decisions below, since its outcome can turn closeAfter_ on.
    // An oversized body gets an explicit "Connection: close", even for HTTP/1.0.
    if (!body_.finished() && !closeAfter_) {
        DropOutcome dropped = co_await body_.drop(stream_, maxDroppedBody);
        if (dropped == DropOutcome::tooLarge) {
            closeAfter_ = true;
            removeOwnHeader("Connection");
            connection = closeValue;
        } else if (dropped == DropOutcome::broken) {
            closeAfter_ = true;
        }
    }

    std::string_view contentType;
    if (bodyAllowed && !ownHeader("Content-Type")) {
        if (!declaredType_.empty())
            contentType = declaredType_;
        else if (!firstBatch.empty())
            contentType = detectContentType(firstBatch);
    }

    // With no length known, HTTP/1.1 uses chunking and HTTP/1.0 ends the body by closing the
    // connection.
    if (!isHead && bodyAllowed && !hasLength) {
        if (atLeast11)
            chunked_ = true;
        else
            closeAfter_ = true;
    }
    // Any own Connection header is dropped. HTTP/1.1 is told "close", while HTTP/1.0 just loses
    // keep-alive, since closing is its default.
    if (closeAfter_ && !ownClose) {
        removeOwnHeader("Connection");
        if (atLeast11)
            connection = closeValue;
        else if (connection == keepAliveValue)
            connection = {};
    }

    out_.append(atLeast11 ? "HTTP/1.1 " : "HTTP/1.0 ").append(statusText(status)).append("\r\n");
    // Sorted by byte order, so the comparison is case-sensitive.
    std::sort(ownHeaders_.begin(), ownHeaders_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : ownHeaders_)
        appendHeaderLine(out_, name, value);
    appendHeaderLine(out_, "Date", currentHttpDate());
    if (contentLength)
        appendHeaderLine(out_, "Content-Length", std::to_string(*contentLength));
    if (!contentType.empty())
        appendHeaderLine(out_, "Content-Type", contentType);
    if (!connection.empty())
        appendHeaderLine(out_, "Connection", connection);
    if (chunked_)
        appendHeaderLine(out_, "Transfer-Encoding", "chunked");
    out_.append("\r\n");
}

asio::awaitable<void> ConnectionResponseWriter::finish()
{
    // Set before composeHead, so the buffer counts as the whole body and can receive a
    // Content-Length.
    handlerDone_ = true;
    if (writeError_)
        co_return;
    if (!headWritten_)
        co_await composeHead(buffer_);
    appendBody(buffer_);
    buffer_.clear();
    // The zero-size chunk ends a chunked body.
    if (chunked_)
        out_.append("0\r\n\r\n");
    writeError_ = co_await stream_.send(out_);
    // Swapping with empty strings releases the memory of both strings, not just their contents.
    std::string().swap(out_);
    std::string().swap(buffer_);
}

} // namespace quillfen::http
