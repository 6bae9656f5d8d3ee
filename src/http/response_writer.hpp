// The response writer of one request: collects the body and completes the response on the connection.
#pragma once

#include "http/connection_stream.hpp"
#include "http/handler.hpp"
#include "http/request_body.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::http {

// A request body that is not dropped in full keeps the connection from
// taking another request.
inline constexpr std::uint64_t maxDroppedBody = 262144;

// Bytes appended by a handler collect in a 2,048-byte response buffer. The
// head goes out the first time the buffer must be emptied, or when the
// handler has returned: with Content-Length when the whole body is known by
// then, otherwise chunked (HTTP/1.1) or unframed followed by a close (HTTP/1.0).
class ConnectionResponseWriter final : public ResponseWriter {
public:
    static constexpr std::size_t responseBufferSize = 2048;

    ConnectionResponseWriter(ConnectionStream& stream, const RequestHead& head, RequestBody& body);

    boost::asio::awaitable<AppendResult> append(std::string_view bytes) override;
    void setStatus(int code) override;
    void setContentType(std::string_view type) override;

    // A header of the server's own answers; written before the others, sorted by name.
    void setHeader(std::string name, std::string value);
    // The client asked for "100-continue", which is never sent.
    void awaitsContinue() { awaitsContinue_ = true; }
    // The connection is to close after this response.
    void closeAfterResponse() { closeAfter_ = true; }

    // Completes the response once the handler has returned: the head if it
    // has not gone yet, the rest of the body and the end of a chunked body.
    boost::asio::awaitable<void> finish();

    // Whether the connection may take another request after this response.
    bool keepsConnection() const { return !closeAfter_ && !writeError_; }

private:
    boost::asio::awaitable<std::error_code> emit(std::string_view batch);
    boost::asio::awaitable<void> composeHead(std::string_view firstBatch);
    void appendBody(std::string_view batch);
    const std::string* ownHeader(std::string_view name) const;
    void removeOwnHeader(std::string_view name);

    ConnectionStream& stream_;
    const RequestHead& head_;
    RequestBody& body_;
    std::string buffer_;
    std::string out_;
    std::vector<std::pair<std::string, std::string>> ownHeaders_;
    std::string declaredType_;
    int status_ = 0;
    bool headWritten_ = false;
    bool handlerDone_ = false;
    bool chunked_ = false;
    bool closeAfter_ = false;
    bool awaitsContinue_ = false;
    std::error_code writeError_;
};

} // namespace quillfen::http
