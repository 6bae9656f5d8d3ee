// The process-wide router: which handler, or which answer of the server's own, a request gets;
// with the clean form of a request path and its escaping back into a URL.
#pragma once

#include "http/handler.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::http {

// What the router decided for one request. Not a failure: each kind is an answer of its own,
// hence an enum.
struct Route {
    enum class Kind {
        handler,     // call `handler`
        optionsStar, // "OPTIONS *": 200 with Content-Length 0
        badStar,     // any other method with the target "*": 400
        notFound,    // no pattern matches: 404 "404 page not found"
        redirect,    // the path is not clean: 301 to `location`
    };
    Kind kind = Kind::notFound;
    const Handler* handler = nullptr;
    std::string location;
};

// Patterns ending in "/" match every path that begins with them (the longest such pattern
// wins); other patterns match their path alone. Patterns are compared with regard to case. The
// table is filled before serving and only read from then on.
class Router {
public:
    void handle(std::string pattern, Handler handler);

    // Dispatch: "*" targets and CONNECT first, then path cleaning (a path that is not clean is
    // redirected), then the patterns.
    Route route(const Request& request) const;

private:
    const Handler* match(std::string_view path) const;

    std::vector<std::pair<std::string, Handler>> routes_;
};

// The clean form of a decoded request path: rooted, no empty, "." or ".." elements, and a
// trailing "/" only where the path had one.
std::string cleanPath(std::string_view path);

// The path percent-encoded for use as a URL path: letters, digits and - _ . ~ $ & + , / : ; = @
// stay, every other byte becomes %XX.
std::string escapePath(std::string_view path);

} // namespace quillfen::http
