// Reading a request: the request-head reader, the header-field walker, the request target and
// the character rules of heads.
#pragma once

#include "http/handler.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// What the first Expect header asks for.
enum class Expectation {
    none,        // no Expect header, or an empty one
    continue100, // its list names "100-continue"
    other,       // anything else: answered with 417
};

// A request head that was read whole and passed every check.
struct RequestHead {
    Request request;
    int versionMajor = 1;
    BodyFraming framing = BodyFraming::none;
    std::uint64_t contentLength = 0; // for BodyFraming::length
    bool close = false;              // no further request on this connection after the response
    bool wants10KeepAlive = false;   // HTTP/1.0 request whose first Connection header names keep-alive
    Expectation expectation = Expectation::none;
    bool preface = false;            // the HTTP/2 connection preface "PRI * HTTP/2.0"

    // HTTP/1.1 or later: a Host is required, a transfer coding counts, the answer's status
    // line reads HTTP/1.1 and its body may be chunked.
    bool atLeastHttp11() const { return versionMajor > 1 || (versionMajor == 1 && request.versionMinor >= 1); }
};

// One header field: its name as received, and its value without the blanks around it, the
// pieces of folded lines joined by one space.
struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// Walks the header fields of a head whose every line the reader has taken: each line after the
// request line starts a field with a colon, or continues the field before it (a folded line,
// starting with a space or tab).
class HeaderFields {
public:
    // head: the head's bytes from its request line on; the walk stops at the empty line.
    explicit HeaderFields(std::string_view head);

    // The next field, nothing after the last. Names and unfolded values point into the head;
    // a folded value lives here until the next call.
    std::optional<HeaderField> next();

private:
    std::string_view rest_;
    std::string joined_;
};

// Reads one request head line by line as its bytes arrive. The answer depends only on the
// bytes, never on how they were split between reads.
//
// Nothing is kept per line: while the head is unfinished the reader holds a few offsets into
// the bytes it is given, and the header fields are judged in one walk over the head once it
// has ended.
class RequestHeadReader {
public:
    // The largest head: 1 MiB plus the 4 KiB of the read buffer.
    static constexpr std::size_t maxHeadBytes = 1048576 + 4096;

    // A step of an incremental read, not a failure: "need more" asks for the next bytes, and a
    // refusal is an answer of its own (refusal() tells which), so the three stay an enum.
    enum class Status { needMore, complete, refused };

    // Examines the bytes received so far for the current request, always given from the
    // request's first byte; a later call passes the same bytes and more. After complete,
    // headLength() bytes form the head.
    Status examine(std::string_view received);

    std::size_t headLength() const { return headLength_; }
    Refusal refusal() const { return refusal_; }
    RequestHead& head() { return head_; }

private:
    struct FieldSummary;

    // Where the method and the target stand in the request line.
    struct RequestLineParts {
        std::size_t methodLength = 0;
        std::size_t targetStart = 0;
        std::size_t targetLength = 0;
    };

    Status refuse(Refusal why);
    std::optional<std::string_view> nextLine(std::string_view received);
    bool takeRequestLine(std::string_view line);
    bool takeHeaderLine(std::string_view line);
    Status finish(std::string_view head);

    // The steps of finish, in order.
    void buildRequest(std::string_view head);
    bool isPreface() const;
    std::optional<Refusal> decideFraming(const FieldSummary& fields);
    std::optional<Refusal> namedChecks(const FieldSummary& fields) const;
    void decidePersistence(const FieldSummary& fields);

    RequestHead head_;
    std::size_t scanned_ = 0;  // bytes of the lines taken so far
    std::size_t searched_ = 0; // bytes known to hold no line feed after scanned_
    std::size_t headLength_ = 0;
    std::optional<RequestLineParts> requestLine_;
    bool haveField_ = false; // a header line has started a field that a folded line may continue
    Refusal refusal_ = Refusal::badRequest;
};

// A line of a head or of chunked framing, taken up to its line feed, without the one carriage
// return that may stand before the line feed.
std::string_view withoutCarriageReturn(std::string_view line);

// The request target of a request line: its decoded path and its raw query.
struct RequestTarget {
    std::string path;     // percent-decoded, without the query
    std::string rawQuery; // as received, without the "?"
};

// Reads the target of a request: "*", a path ("/a?b"), an absolute URL ("http://host/a?b",
// whose path may be empty) or, for CONNECT, an authority ("host:443", empty path). Nothing when
// the target cannot be read: empty, control bytes, a bad percent escape, no leading "/" and no
// scheme, or a malformed authority.
std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target);

// Character rules of heads.
// A token character (letters, digits and ! # $ % & ' * + - . ^ _ ` | ~).
bool isTokenChar(char c);
// A non-empty run of token characters: a valid method or header name.
bool isToken(std::string_view word);
// A header value without control bytes other than horizontal tab.
bool isValidHeaderValue(std::string_view value);
// A Host value made only of the characters a host and port may hold.
bool isValidHostValue(std::string_view value);
// Whether a comma-separated list names the token, compared without regard to ASCII case.
bool listHasToken(std::string_view list, std::string_view token);

} // namespace quillfen::http
