// Request paths in clean form, and paths written back into a URL.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::http {

// The clean form of a decoded request path: rooted, no empty, "." or ".."
// elements, and a trailing "/" only where the path had one.
std::string cleanPath(std::string_view path);

// The path percent-encoded for use as a URL path: letters, digits and
// - _ . ~ $ & + , / : ; = @ stay, every other byte becomes %XX.
std::string escapePath(std::string_view path);

} // namespace quillfen::http
