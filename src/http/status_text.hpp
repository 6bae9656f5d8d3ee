// Reason phrases of the status codes this server answers with.
#pragma once

#include <string>

namespace quillfen::http {

// The status line's code and reason, e.g. "200 OK"; "NNN status code NNN" for a code without a known reason.
std::string statusText(int code);

} // namespace quillfen::http
