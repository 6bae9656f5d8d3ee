// The process-wide router: which handler, or which answer of the server's own, a request gets;
// with the clean form of a request path and its escaping back into a URL.
#include "http/router.hpp"

#include "text/text.hpp"

namespace quillfen::http {
namespace {

// Lexical cleaning of a path that begins with "/": the result begins with "/" and ends with
// "/" only when it is the root.
std::string cleanRooted(std::string_view path)
{
    std::vector<std::string_view> elements;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view element = path.substr(pos, end - pos);
        if (element == "..") {
            if (!elements.empty())
                elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        pos = end + 1;
    }
    std::string out;
    out.reserve(path.size());
    for (auto element : elements) {
        out.push_back('/');
        out.append(element);
    }
    if (out.empty())
        out.push_back('/');
    return out;
}

bool staysInPath(char c)
{
    if (text::isAlnum(c))
        return true;
    switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

void Router::handle(std::string pattern, Handler handler)
{
    routes_.emplace_back(std::move(pattern), std::move(handler));
}

const Handler* Router::match(std::string_view path) const
{
    const Handler* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [pattern, handler] : routes_) {
        if (pattern.empty())
            continue;
        if (pattern.back() != '/') {
            if (path == pattern)
                return &handler;
        } else if (path.starts_with(pattern) && pattern.size() > bestLength) {
            best = &handler;
            bestLength = pattern.size();
        }
    }
    return best;
}

Route Router::route(const Request& request) const
{
    Route route;
    if (request.target == "*") {
        route.kind = request.method == "OPTIONS" ? Route::Kind::optionsStar : Route::Kind::badStar;
        return route;
    }
    // A CONNECT target names a host, not a path: it is matched as it stands.
    if (request.method != "CONNECT") {
        std::string clean = cleanPath(request.path);
        if (clean != request.path) {
            route.kind = Route::Kind::redirect;
            route.location = escapePath(clean);
            if (!request.rawQuery.empty())
                route.location.append("?").append(request.rawQuery);
            return route;
        }
    }
    if (const Handler* handler = match(request.path)) {
        route.kind = Route::Kind::handler;
        route.handler = handler;
    }
    return route;
}

std::string cleanPath(std::string_view path)
{
    if (path.empty())
        return "/";
    std::string rooted;
    if (path.front() != '/') {
        rooted = "/";
        rooted.append(path);
        path = rooted;
    }
    std::string clean = cleanRooted(path);
    if (path.back() == '/' && clean != "/")
        clean.push_back('/');
    return clean;
}

std::string escapePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (staysInPath(c))
            out.push_back(c);
        else
            text::appendPercentEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

} // namespace quillfen::http
