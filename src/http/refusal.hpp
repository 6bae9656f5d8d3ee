// The answers written straight to a connection for requests refused before dispatch.
#pragma once

#include "http/request.hpp"

#include <string>

namespace quillfen::http {

// The whole answer for a refused request: status line, the two header lines
// (plain text, close), an empty line and the body; no Content-Length.
std::string refusalAnswer(Refusal why);

} // namespace quillfen::http
