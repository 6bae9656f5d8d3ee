// Per-cent escapes of URL parts: checking, decoding, and encoding what may not stand unescaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::broker {

// The URL parts whose characters are encoded when a URL is written out.
enum class UrlPart { path, fragment, userName };

// The first "%" of text that is not followed by two hexadecimal digits, with
// at most the two bytes after it; nothing when every escape is valid.
std::optional<std::string_view> firstInvalidEscape(std::string_view text);

// text with every valid "%XX" replaced by its byte; any other "%" stays.
std::string percentDecode(std::string_view text);

// text with every byte that may not stand unescaped in the given part written
// as "%XX" (upper-case hexadecimal): a blank as %20, each byte of a non-ASCII
// character on its own. Valid escapes stay as written; a "%" that starts none
// is written as %25.
std::string encodeUnsafe(std::string_view text, UrlPart part);

} // namespace quillfen::broker
