// The answers the server gives by itself: OPTIONS *, a bad "*" request, 404 and the clean-path redirect.
#include "http/server_answers.hpp"

#include "http/content_type.hpp"

namespace quillfen::http {
namespace {

namespace asio = boost::asio;

// The most body bytes answerOptionsStar reads and discards before it keeps the connection open.
constexpr std::uint64_t maxOptionsBody = 4096;
constexpr std::string_view notFoundBody = "404 page not found\n";
constexpr std::string_view htmlType = "text/html; charset=utf-8";
constexpr std::string_view movedPermanently = "Moved Permanently";

} // namespace

// Each of the five characters becomes an entity and every other byte is copied as is. For example,
// a"b becomes a&#34;b.
std::string htmlEscape(std::string_view text)
{
    std::string out;
    // This is the exact size when nothing needs escaping, and a lower bound otherwise.
    out.reserve(text.size());
    for (char c : text) {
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

asio::awaitable<void> answerOptionsStar(ConnectionResponseWriter& writer, ConnectionStream& stream,
                                        RequestBody& body, bool awaitsContinue)
{
    writer.setHeader("Content-Length", "0");
    // Nothing is read when the body is already consumed, or when the client is still waiting for a
    // 100-continue answer.
    if (body.finished() || awaitsContinue)
        co_return;
    DropOutcome outcome = co_await body.drop(stream, maxOptionsBody);
    // Any outcome other than a full drop leaves body bytes unread, so the connection ends after
    // this response.
    if (outcome != DropOutcome::dropped) {
        writer.setHeader("Connection", "close");
        writer.closeAfterResponse();
    }
}

void answerBadStar(ConnectionResponseWriter& writer, const RequestHead& head)
{
    // For older requests no "Connection: close" header is added.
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
    const bool isGet = request.method == "GET";
    writer.setHeader("Location", location);
    // HEAD gets the same content type as GET but no body.
    if (isGet || request.method == "HEAD")
        writer.setHeader("Content-Type", std::string(htmlType));
    writer.setStatus(301);
    if (isGet) {
        std::string body = "<a href=\"";
        // The location is escaped because it sits inside an attribute. For example, /a?x="1"
        // yields <a href="/a?x=&#34;1&#34;">Moved Permanently</a>.
        body.append(htmlEscape(location)).append("\">").append(movedPermanently).append("</a>.\n\n");
        co_await writer.append(body);
    }
}

} // namespace quillfen::http
