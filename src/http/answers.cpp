// The fixed answers: the reason phrases of status codes, the HTTP date, the refusals written
// before dispatch, and the answers that the server gives by itself (OPTIONS *, a bad "*"
// request, 404, the clean-path redirect, an expectation it cannot meet).
#include "http/answers.hpp"

#include "text/text.hpp"

#include <cstdio>

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

// The header lines of every refusal, with the line break before them and the empty line after.
constexpr std::string_view refusalHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
// Refusal bodies. Those sent through namedCheckAnswer are also prefixed with the status text.
constexpr std::string_view unsupportedTransferEncodingBody = "Unsupported transfer encoding";
constexpr std::string_view missingHostText = "missing required Host header";
constexpr std::string_view malformedHostText = "malformed Host header";
constexpr std::string_view invalidHeaderNameText = "invalid header name";
constexpr std::string_view invalidHeaderValueText = "invalid header value";
constexpr std::string_view unsupportedVersionText = "unsupported protocol version";

// A body sent with OPTIONS * is read away only up to this many bytes.
constexpr std::uint64_t maxOptionsBody = 4096;
constexpr std::string_view notFoundBody = "404 page not found\n";
constexpr std::string_view htmlType = "text/html; charset=utf-8";

// "HTTP/1.1 <status>: <check>" + headers + "<status>: <check>".
std::string namedCheckAnswer(int status, std::string_view check)
{
    // For example, 400 with "missing required Host header" gives "HTTP/1.1 400 Bad Request:
    // missing required Host header", the refusal headers, and the same text again as the body.
    std::string text = statusText(status);
    text.append(": ").append(check);
    std::string out = "HTTP/1.1 ";
    out.append(text).append(refusalHeaders).append(text);
    return out;
}

std::string plainAnswer(int status, std::string_view body)
{
    std::string out = "HTTP/1.1 ";
    out.append(statusText(status)).append(refusalHeaders).append(body);
    return out;
}

// The year as "%04d" writes it: at least four characters, zeros after a minus sign.
void appendYear(std::string& out, int year)
{
    // The year is widened before negating, so the most negative int does not overflow. A negative
    // year's width is 3 because the sign takes the fourth place. For example, 987 gives "0987", -5
    // gives "-005", and 12345 stays "12345".
    const std::string digits = std::to_string(year < 0 ? -static_cast<long long>(year) : year);
    const std::size_t width = year < 0 ? 3 : 4;
    if (year < 0)
        out += '-';
    if (digits.size() < width)
        out.append(width - digits.size(), '0');
    out += digits;
}

} // namespace

// A code not listed, such as 418, gives an empty view, which statusText turns into the longer
// form.
std::string_view reasonPhrase(int code)
{
    switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
    }
}

std::string statusText(int code)
{
    char text[64];
    const std::string_view reason = reasonPhrase(code);
    if (!reason.empty())
        std::snprintf(text, sizeof text, "%03d %.*s", code, static_cast<int>(reason.size()), reason.data());
    else
        std::snprintf(text, sizeof text, "%03d status code %d", code, code);
    return text;
}

std::string httpDate(std::time_t moment)
{
    const std::tm utc = text::utcTime(moment);
    std::string out;
    // 29 is the length of "Sun, 06 Nov 1994 08:49:37 GMT", the size for any four-digit year.
    out.reserve(29);
    out.append(text::weekdayAbbreviation(utc.tm_wday)).append(", ");
    text::appendTwoDigits(out, utc.tm_mday);
    out.append(" ").append(text::monthAbbreviation(utc.tm_mon)).append(" ");
    // tm_year counts years from 1900.
    appendYear(out, utc.tm_year + 1900);
    out.append(" ");
    text::appendClockTime(out, utc);
    out.append(" GMT");
    return out;
}

std::string currentHttpDate()
{
    return httpDate(std::time(nullptr));
}

std::string refusalAnswer(Refusal why)
{
    switch (why) {
    case Refusal::headTooLarge:
        // The body is the status text itself, "431 Request Header Fields Too Large".
        return plainAnswer(431, statusText(431));
    case Refusal::unsupportedTransferEncoding:
        return plainAnswer(501, unsupportedTransferEncodingBody);
    case Refusal::unsupportedVersion:
        return namedCheckAnswer(505, unsupportedVersionText);
    case Refusal::missingHost:
        return namedCheckAnswer(400, missingHostText);
    case Refusal::malformedHost:
        return namedCheckAnswer(400, malformedHostText);
    case Refusal::invalidHeaderName:
        return namedCheckAnswer(400, invalidHeaderNameText);
    case Refusal::invalidHeaderValue:
        return namedCheckAnswer(400, invalidHeaderValueText);
    // badRequest falls out of the switch to the plain 400 below; a value outside the listed cases
    // would land there too.
    case Refusal::badRequest:
        break;
    }
    return plainAnswer(400, statusText(400));
}

asio::awaitable<void> answerOptionsStar(ConnectionResponseWriter& writer, ClientConnection& connection,
                                        bool awaitsContinue)
{
    // With the body finished there is nothing to read. When the client awaits 100 Continue, the
    // body is left unread. serveRequest keeps the connection only when the body is finished, so an
    // unread body ends it after the answer.
    writer.setHeader("Content-Length", "0");
    if (connection.requestBodyFinished() || awaitsContinue)
        co_return;
    BodyDrop drop = co_await connection.dropRequestBody(maxOptionsBody);
    // Both tooLarge and broken make the connection close after the answer.
    if (drop != BodyDrop::dropped) {
        writer.setHeader("Connection", "close");
        writer.closeAfterResponse();
    }
}

void answerBadStar(ConnectionResponseWriter& writer, const RequestHead& head)
{
    // An HTTP/1.0 request gets the 400 without this header.
    if (head.atLeastHttp11())
        writer.setHeader("Connection", "close");
    writer.setStatus(400);
}

asio::awaitable<void> answerNotFound(ConnectionResponseWriter& writer)
{
    writer.setHeader("Content-Type", std::string(textPlainType));
    writer.setHeader("X-Content-Type-Options", "nosniff");
    writer.setStatus(404);
    co_await writer.append(notFoundBody);
}

asio::awaitable<void> answerRedirect(ConnectionResponseWriter& writer, const Request& request,
                                     const std::string& location)
{
    // Only GET gets a body. HEAD gets the content type alone, and any other method gets just
    // Location and the 301.
    const bool isGet = request.method == "GET";
    writer.setHeader("Location", location);
    if (isGet || request.method == "HEAD")
        writer.setHeader("Content-Type", std::string(htmlType));
    writer.setStatus(301);
    if (isGet) {
        std::string body = "<a href=\"";
        // For example, location "/a&b/" gives "<a href=\"/a&amp;b/\">Moved Permanently</a>."
        // followed by two line breaks.
        body.append(htmlEscape(location)).append("\">").append(reasonPhrase(301)).append("</a>.\n\n");
        co_await writer.append(body);
    }
}

void answerExpectationFailed(ConnectionResponseWriter& writer)
{
    writer.setHeader("Connection", "close");
    writer.setStatus(417);
}

// For example, "<x y='1'>" becomes "&lt;x y=&#39;1&#39;&gt;". The quotes get numeric references.
std::string htmlEscape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&#34;"); break;
        case '\'': out.append("&#39;"); break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace quillfen::http
