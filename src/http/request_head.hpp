// Reading a request head (request line and header lines) from the bytes of a connection.
#pragma once

#include "http/handler.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillfen::http {

// How the body that follows a head is framed.
enum class BodyFraming { none, length, chunked };

// Why a request head is refused before dispatch.
enum class Refusal {
    headTooLarge,                // 431
    unsupportedTransferEncoding, // 501
    unsupportedVersion,          // 505, "unsupported protocol version"
    missingHost,                 // 400, "missing required Host header"
    malformedHost,               // 400, "malformed Host header"
    invalidHeaderName,           // 400, "invalid header name"
    invalidHeaderValue,          // 400, "invalid header value"
    badRequest,                  // plain 400
};

// A request head that was read whole and passed every check.
struct RequestHead {
    Request request;
    int versionMajor = 1;
    BodyFraming framing = BodyFraming::none;
    std::uint64_t contentLength = 0; // for BodyFraming::length
    bool close = false;              // no further request on this connection after the response
    bool wants10KeepAlive = false;   // HTTP/1.0 request whose Connection header names keep-alive
    std::string expect;              // the first Expect header value, trimmed
    bool preface = false;            // the HTTP/2 connection preface "PRI * HTTP/2.0"
};

// Reads one request head line by line as its bytes arrive. The answer depends
// only on the bytes, never on how they were split between reads.
class RequestHeadReader {
public:
    // The largest head: 1 MiB plus the 4 KiB of the read buffer.
    static constexpr std::size_t maxHeadBytes = 1048576 + 4096;

    enum class Status { needMore, complete, refused };

    // Examines the bytes received so far for the current request, always
    // given from the request's first byte; a later call passes the same bytes
    // and more. After complete, headLength() bytes form the head.
    Status examine(std::string_view received);

    std::size_t headLength() const { return headLength_; }
    Refusal refusal() const { return refusal_; }
    RequestHead& head() { return head_; }

private:
    Status refuse(Refusal why);
    bool takeRequestLine(std::string_view line);
    bool takeHeaderLine(std::string_view line);
    Status finish();

    RequestHead head_;
    std::size_t scanned_ = 0;  // bytes of the lines taken so far
    std::size_t searched_ = 0; // bytes known to hold no line feed after scanned_
    std::size_t headLength_ = 0;
    bool haveRequestLine_ = false;
    Refusal refusal_ = Refusal::badRequest;
};

} // namespace quillfen::http
