// The fixed answers: the reason phrases of status codes, the HTTP date, the refusals written
// before dispatch, and the answers that the server gives by itself (OPTIONS *, a bad "*"
// request, 404, the clean-path redirect, an expectation it cannot meet).
#pragma once

#include "http/connection.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <ctime>
#include <string>
#include <string_view>

namespace quillfen::http {

// The reason phrase of a status code; empty for a code without a known one.
std::string_view reasonPhrase(int code);

// The status line's code and reason, e.g. "200 OK"; "NNN status code NNN" for a code without
// a known reason.
std::string statusText(int code);

// The given moment as an IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t moment);

// The current time as an IMF-fixdate.
std::string currentHttpDate();

// The whole answer for a refused request: status line, the two header lines (plain text,
// close), an empty line and the body; no Content-Length.
std::string refusalAnswer(Refusal why);

// 200 with "Content-Length: 0" after dropping a body of up to 4 KiB; a larger body closes the
// connection.
boost::asio::awaitable<void> answerOptionsStar(ConnectionResponseWriter& writer, ClientConnection& connection,
                                               bool awaitsContinue);

// 400 with an empty body; "Connection: close" from HTTP/1.1 on.
void answerBadStar(ConnectionResponseWriter& writer, const RequestHead& head);

// 404 with the text "404 page not found".
boost::asio::awaitable<void> answerNotFound(ConnectionResponseWriter& writer);

// 301 to location; GET and HEAD get an HTML content type, GET a short HTML body.
boost::asio::awaitable<void> answerRedirect(ConnectionResponseWriter& writer, const Request& request,
                                            const std::string& location);

// 417 with "Connection: close" and an empty body, for an Expect header other than
// "100-continue".
void answerExpectationFailed(ConnectionResponseWriter& writer);

// The text with & < > " ' written as HTML character references.
std::string htmlEscape(std::string_view raw);

} // namespace quillfen::http
