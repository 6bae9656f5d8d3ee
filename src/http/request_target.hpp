// The request target of a request line: its decoded path and its raw query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::http {

struct RequestTarget {
    std::string path;     // percent-decoded, without the query
    std::string rawQuery; // as received, without the "?"
};

// Reads the target of a request: "*", a path ("/a?b"), an absolute URL
// ("http://host/a?b", whose path may be empty) or, for CONNECT, an authority
// ("host:443", empty path). Nothing when the target cannot be read: empty,
// control bytes, a bad percent escape, no leading "/" and no scheme, or a
// malformed authority.
std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target);

} // namespace quillfen::http
