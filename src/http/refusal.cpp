// The answers written straight to a connection for requests refused before dispatch.
#include "http/refusal.hpp"

#include <string_view>

namespace quillfen::http {
namespace {

// The leading CRLF ends the status line; then the two header lines and the empty line. With no
// Content-Length, the body runs until the connection closes.
constexpr std::string_view refusalHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
// Used both as the status and as the body of its answer.
constexpr std::string_view headTooLargeText = "431 Request Header Fields Too Large";
constexpr std::string_view badRequestText = "400 Bad Request";
constexpr std::string_view unsupportedTransferEncodingText = "501 Not Implemented";
constexpr std::string_view unsupportedTransferEncodingBody = "Unsupported transfer encoding";

constexpr std::string_view missingHostText = "missing required Host header";
constexpr std::string_view malformedHostText = "malformed Host header";
constexpr std::string_view invalidHeaderNameText = "invalid header name";
constexpr std::string_view invalidHeaderValueText = "invalid header value";
constexpr std::string_view unsupportedVersionText = "unsupported protocol version";
constexpr std::string_view badRequestStatus = "400 Bad Request";
constexpr std::string_view unsupportedVersionStatus = "505 HTTP Version Not Supported";

// "HTTP/1.1 <status>: <check>" + headers + "<status>: <check>".
std::string namedCheckAnswer(std::string_view status, std::string_view check)
{
    // The same text serves as the rest of the status line and as the body. For instance,
    // missingHost gives "HTTP/1.1 400 Bad Request: missing required Host header", the headers,
    // then "400 Bad Request: missing required Host header".
    std::string text;
    text.append(status).append(": ").append(check);
    std::string out = "HTTP/1.1 ";
    out.append(text).append(refusalHeaders).append(text);
    return out;
}

// The status text goes on the status line and the body follows the headers.
std::string plainAnswer(std::string_view statusText, std::string_view body)
{
    std::string out = "HTTP/1.1 ";
    out.append(statusText).append(refusalHeaders).append(body);
    return out;
}

} // namespace

std::string refusalAnswer(Refusal why)
{
    // Only refusals named by a check get a "status: check" answer; the others get a plain status.
    switch (why) {
    case Refusal::headTooLarge:
        return plainAnswer(headTooLargeText, headTooLargeText);
    case Refusal::unsupportedTransferEncoding:
        return plainAnswer(unsupportedTransferEncodingText, unsupportedTransferEncodingBody);
    case Refusal::unsupportedVersion:
        return namedCheckAnswer(unsupportedVersionStatus, unsupportedVersionText);
    case Refusal::missingHost:
        return namedCheckAnswer(badRequestStatus, missingHostText);
    case Refusal::malformedHost:
        return namedCheckAnswer(badRequestStatus, malformedHostText);
    case Refusal::invalidHeaderName:
        return namedCheckAnswer(badRequestStatus, invalidHeaderNameText);
    case Refusal::invalidHeaderValue:
        return namedCheckAnswer(badRequestStatus, invalidHeaderValueText);
    case Refusal::badRequest:
        break;
    }
    // Reached by badRequest and by any value the switch does not name, so every refusal gets an
    // answer.
    return plainAnswer(badRequestText, badRequestText);
}

} // namespace quillfen::http
