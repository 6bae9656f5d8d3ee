// Base64 text of a byte sequence (standard alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

namespace quillfen::broker {

// The Base64 text of bytes: standard alphabet, padded with "=" to a multiple of four.
std::string base64Encode(std::string_view bytes);

} // namespace quillfen::broker
