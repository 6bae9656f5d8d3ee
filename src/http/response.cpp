// The response writer: collects the body that a handler appends, decides how the head frames
// the response, writes head and body to the connection, and judges the content type.
#include "http/response.hpp"

#include "http/answers.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view keepAliveValue = "keep-alive";
constexpr std::string_view closeValue = "close";

// A request body that is not dropped in full keeps the connection from taking another request.
constexpr std::uint64_t maxDroppedBody = 262144;

bool bodyAllowedFor(int status)
{
    return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

void appendHeaderLine(std::string& out, std::string_view name, std::string_view value)
{
    out.append(name).append(": ").append(value).append("\r\n");
}

bool isBinaryByte(unsigned char b)
{
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The white space that sniffing passes over at the start. Not the C locale's: a vertical tab
// (0x0B) is a binary byte here.
bool isLeadingWhitespace(unsigned char b)
{
    return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

} // namespace

std::string_view detectContentType(std::string_view body)
{
    std::string_view head = body.substr(0, sniffLength);
    std::size_t start = 0;
    while (start < head.size() && isLeadingWhitespace(static_cast<unsigned char>(head[start])))
        ++start;
    for (std::size_t i = start; i < head.size(); ++i)
        if (isBinaryByte(static_cast<unsigned char>(head[i])))
            return octetStreamType;
    return textPlainType;
}

ConnectionResponseWriter::ConnectionResponseWriter(ClientConnection& connection, const RequestHead& head)
    : connection_(connection), head_(head)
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

bool ConnectionResponseWriter::ownHeadersClose() const
{
    const std::string* connection = ownHeader("Connection");
    return connection && listHasToken(*connection, closeValue);
}

void ConnectionResponseWriter::removeOwnHeader(std::string_view name)
{
    std::erase_if(ownHeaders_, [&](const auto& header) { return text::equalsIgnoringCase(header.first, name); });
}

bool ConnectionResponseWriter::isHeadRequest() const
{
    return head_.request.method == "HEAD";
}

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
        result.error = co_await emit(buffer_);
        buffer_.clear();
        if (result.error)
            co_return result;
    }
    buffer_.append(bytes);
    result.taken += bytes.size();
    co_return result;
}

void ConnectionResponseWriter::appendBody(std::string_view batch)
{
    if (isHeadRequest() || batch.empty())
        return;
    if (chunked_) {
        char size[20];
        auto end = std::to_chars(size, size + sizeof size, batch.size(), 16).ptr;
        out_.append(size, end).append("\r\n").append(batch).append("\r\n");
    } else {
        out_.append(batch);
    }
}

// Sends one batch of the body, after the head when it has not gone yet.
asio::awaitable<std::error_code> ConnectionResponseWriter::emit(std::string_view batch)
{
    if (!headWritten_)
        co_await writeHead(batch);
    appendBody(batch);
    if (!out_.empty()) {
        auto failed = co_await connection_.send(out_);
        writeError_ = failed;
    }
    out_.clear();
    co_return writeError_;
}

// Writes the status line and header lines into out_. firstBatch is the part of the body that
// leaves with the head (the whole body when the handler has returned). When the connection is
// to stay open, what is left of the request body is read away first, up to a limit, since the
// next request can only be found after it.
asio::awaitable<void> ConnectionResponseWriter::writeHead(std::string_view firstBatch)
{
    headWritten_ = true;
    Framing framing = decideLengthAndPersistence(firstBatch);
    if (!framing.closeAfter && !connection_.requestBodyFinished()) {
        BodyDrop drop = co_await connection_.dropRequestBody(maxDroppedBody);
        takeBodyDrop(framing, drop);
    }
    decideBodyFraming(framing, firstBatch);
    chunked_ = framing.chunked;
    closeAfter_ = framing.closeAfter;
    appendHead(framing);
}

// Status, Content-Length and whether the connection stays, as far as they are known before an
// unread request body is dropped. A Content-Length comes only when the whole body is known,
// that is once the handler has returned.
ConnectionResponseWriter::Framing ConnectionResponseWriter::decideLengthAndPersistence(std::string_view firstBatch) const
{
    Framing framing;
    framing.status = status_ ? status_ : 200;
    framing.closeAfter = closeAfter_;
    const bool isHead = isHeadRequest();
    const bool bodyAllowed = bodyAllowedFor(framing.status);

    framing.hasLength = ownHeader("Content-Length") != nullptr;
    if (handlerDone_ && bodyAllowed && !framing.hasLength && (!isHead || !firstBatch.empty())) {
        framing.contentLength = firstBatch.size();
        framing.hasLength = true;
    }

    // An HTTP/1.0 client keeps the connection only where it can tell where the response ends.
    if (head_.wants10KeepAlive && (isHead || framing.hasLength || !bodyAllowed)) {
        if (!ownHeader("Connection"))
            framing.connection = keepAliveValue;
    } else if (!head_.atLeastHttp11() || head_.close) {
        framing.closeAfter = true;
    }
    if (ownHeadersClose())
        framing.closeAfter = true;
    // The body that the client holds back for a "100 Continue" never comes.
    if (awaitsContinue_ && !connection_.requestBodyFinished())
        framing.closeAfter = true;
    return framing;
}

void ConnectionResponseWriter::takeBodyDrop(Framing& framing, BodyDrop drop)
{
    if (drop == BodyDrop::tooLarge) {
        // Said even to an HTTP/1.0 client, which is told nothing when it merely did not ask to stay.
        framing.closeAfter = true;
        framing.connection = closeValue;
    } else if (drop == BodyDrop::broken) {
        framing.closeAfter = true;
    }
}

// Content type, chunked or unframed body, and the Connection header that the final decision to
// close asks for.
void ConnectionResponseWriter::decideBodyFraming(Framing& framing, std::string_view firstBatch)
{
    const bool bodyAllowed = bodyAllowedFor(framing.status);
    if (bodyAllowed && !ownHeader("Content-Type")) {
        if (!declaredType_.empty())
            framing.contentType = declaredType_;
        else if (!firstBatch.empty())
            framing.contentType = detectContentType(firstBatch);
    }

    if (!isHeadRequest() && bodyAllowed && !framing.hasLength) {
        if (head_.atLeastHttp11())
            framing.chunked = true;
        else
            framing.closeAfter = true; // the close ends an unframed body
    }
    if (framing.closeAfter && !ownHeadersClose()) {
        removeOwnHeader("Connection");
        if (head_.atLeastHttp11())
            framing.connection = closeValue;
        else if (framing.connection == keepAliveValue)
            framing.connection = {};
    }
}

void ConnectionResponseWriter::appendHead(const Framing& framing)
{
    out_.append(head_.atLeastHttp11() ? "HTTP/1.1 " : "HTTP/1.0 ").append(statusText(framing.status)).append("\r\n");
    std::sort(ownHeaders_.begin(), ownHeaders_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : ownHeaders_)
        appendHeaderLine(out_, name, value);
    appendHeaderLine(out_, "Date", currentHttpDate());
    if (framing.contentLength)
        appendHeaderLine(out_, "Content-Length", std::to_string(*framing.contentLength));
    if (!framing.contentType.empty())
        appendHeaderLine(out_, "Content-Type", framing.contentType);
    if (!framing.connection.empty())
        appendHeaderLine(out_, "Connection", framing.connection);
    if (framing.chunked)
        appendHeaderLine(out_, "Transfer-Encoding", "chunked");
    out_.append("\r\n");
}

asio::awaitable<void> ConnectionResponseWriter::finish()
{
    handlerDone_ = true;
    if (writeError_)
        co_return;
    if (!headWritten_)
        co_await writeHead(buffer_);
    appendBody(buffer_);
    buffer_.clear();
    if (chunked_)
        out_.append("0\r\n\r\n");
    auto failed = co_await connection_.send(out_);
    writeError_ = failed;
    std::string().swap(out_);
    std::string().swap(buffer_);
}

} // namespace quillfen::http
