// Request paths in clean form, and paths written back into a URL.
#include "http/clean_path.hpp"

#include <vector>

namespace quillfen::http {
namespace {

// Lexical cleaning of a path that begins with "/": the result begins with
// "/" and ends with "/" only when it is the root.
std::string cleanRooted(std::string_view path)
{
    // The elements are views into path and are copied into out before the function returns.
    std::vector<std::string_view> elements;
    std::size_t pos = 0;
    // Using "<=" lets the loop take the last element after the final "/". For example,
    // "/a/./b/../c" keeps a, skips ".", adds b, pops it at "..", adds c, and gives "/a/c".
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view element = path.substr(pos, end - pos);
        if (element == "..") {
            // A ".." at the root is dropped, so "/../x" gives "/x".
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
        out = "/";
    return out;
}

bool staysInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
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

std::string cleanPath(std::string_view path)
{
    if (path.empty())
        return "/";
    std::string rooted;
    // A relative path is rooted first, and the view then points into rooted, which lives to the
    // end of the function.
    if (path.front() != '/') {
        rooted = "/";
        rooted.append(path);
        path = rooted;
    }
    std::string clean = cleanRooted(path);
    // The trailing slash is restored: "/a/b/" stays "/a/b/", while "/a/../" gives "/" with no
    // second slash.
    if (path.back() == '/' && clean != "/")
        clean.push_back('/');
    return clean;
}

std::string escapePath(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (staysInPath(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // c is unsigned, so the shift gives the high nibble. A space becomes "%20" and byte
            // 0xC3 becomes "%C3", with uppercase hex digits.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace quillfen::http
