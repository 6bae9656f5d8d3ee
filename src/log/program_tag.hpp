// The tag of the program's system-log records: the base name of its first command-line word.
#pragma once

#include <string>
#include <string_view>

namespace quillfen::log {

// The base name of path, "/" separating elements: "" gives ".", trailing
// slashes are dropped, a path of slashes only gives "/", otherwise what
// follows the last remaining "/".
std::string baseName(std::string_view path);

// The first command-line word exactly as the process's starter wrote it
// (empty when the process was started without one).
std::string_view programPath();

// baseName(programPath()), computed afresh on each call.
std::string programTag();

} // namespace quillfen::log
