// The process-wide router: which handler, or which answer of the server's own, a request gets.
#include "http/router.hpp"

#include "http/clean_path.hpp"

namespace quillfen::http {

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

} // namespace quillfen::http
