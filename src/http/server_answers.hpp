// The answers the server gives by itself: OPTIONS *, a bad "*" request, 404 and the clean-path redirect.
#pragma once

#include "http/request.hpp"
#include "http/response_writer.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace quillfen::http {

// 200 with "Content-Length: 0" after dropping a body of up to 4 KiB; a
// larger body closes the connection.
boost::asio::awaitable<void> answerOptionsStar(ConnectionResponseWriter& writer, ConnectionStream& stream,
                                               RequestBody& body, bool awaitsContinue);

// 400 with an empty body; "Connection: close" from HTTP/1.1 on.
void answerBadStar(ConnectionResponseWriter& writer, const RequestHead& head);

// 404 with the text "404 page not found".
boost::asio::awaitable<void> answerNotFound(ConnectionResponseWriter& writer);

// 301 to location; GET and HEAD get an HTML content type, GET a short HTML body.
boost::asio::awaitable<void> answerRedirect(ConnectionResponseWriter& writer, const Request& request,
                                            const std::string& location);

// The location with & < > " ' written as HTML character references.
std::string htmlEscape(std::string_view text);

} // namespace quillfen::http
