// The response writer: collects the body that a handler appends, decides how the head frames
// the response, writes head and body to the connection, and judges the content type.
#pragma once

#include "http/connection.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::http {

inline constexpr std::string_view textPlainType = "text/plain; charset=utf-8";
inline constexpr std::string_view octetStreamType = "application/octet-stream";
inline constexpr std::size_t sniffLength = 512;

// Judges the type from the first 512 bytes of a non-empty body: text unless one of them is a
// binary control byte (0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F).
std::string_view detectContentType(std::string_view body);

// Bytes appended by a handler collect in a 2,048-byte response buffer. The head goes out the
// first time the buffer must be emptied, or when the handler has returned: with Content-Length
// when the whole body is known by then, otherwise chunked (HTTP/1.1) or unframed followed by a
// close (HTTP/1.0).
class ConnectionResponseWriter final : public ResponseWriter {
public:
    static constexpr std::size_t responseBufferSize = 2048;

    ConnectionResponseWriter(ClientConnection& connection, const RequestHead& head);

    boost::asio::awaitable<AppendResult> append(std::string_view bytes) override;
    void setStatus(int code) override;
    void setContentType(std::string_view type) override;

    // A header of the server's own answers; written before the others, sorted by name.
    void setHeader(std::string name, std::string value);
    // The client asked for "100-continue", which is never sent.
    void awaitsContinue() { awaitsContinue_ = true; }
    // The connection is to close after this response.
    void closeAfterResponse() { closeAfter_ = true; }

    // Completes the response once the handler has returned: the head if it has not gone yet,
    // the rest of the body and the end of a chunked body.
    boost::asio::awaitable<void> finish();

    // Whether the connection may take another request after this response.
    bool keepsConnection() const { return !closeAfter_ && !writeError_; }

private:
    // What the head says about the framing of the response, decided before any of it is
    // written.
    struct Framing {
        int status = 200;
        std::optional<std::size_t> contentLength; // the Content-Length that the server adds
        bool hasLength = false;                   // a Content-Length of the server's or of an own header
        std::string_view contentType;             // empty: no Content-Type from the server
        std::string_view connection;              // empty: no Connection from the server
        bool chunked = false;
        bool closeAfter = false; // no further request on this connection
    };

    boost::asio::awaitable<std::error_code> emit(std::string_view batch);
    boost::asio::awaitable<void> writeHead(std::string_view firstBatch);
    // The steps of writeHead, in order.
    Framing decideLengthAndPersistence(std::string_view firstBatch) const;
    static void takeBodyDrop(Framing& framing, BodyDrop drop);
    void decideBodyFraming(Framing& framing, std::string_view firstBatch);
    void appendHead(const Framing& framing);

    void appendBody(std::string_view batch);
    bool isHeadRequest() const;
    const std::string* ownHeader(std::string_view name) const;
    bool ownHeadersClose() const;
    void removeOwnHeader(std::string_view name);

    ClientConnection& connection_;
    const RequestHead& head_;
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
