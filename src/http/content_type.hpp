// The content type of a response body, judged from its first bytes.
#pragma once

#include <string_view>

namespace quillfen::http {

inline constexpr std::string_view textPlainType = "text/plain; charset=utf-8";
inline constexpr std::string_view octetStreamType = "application/octet-stream";
inline constexpr std::size_t sniffLength = 512;

// Judges the type from the first 512 bytes of a non-empty body: text unless
// one of them is a binary control byte (0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F).
std::string_view detectContentType(std::string_view body);

} // namespace quillfen::http
