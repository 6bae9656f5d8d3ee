// Character rules for request heads: tokens, header names and values, Host, token lists.
#pragma once

#include <string_view>

namespace quillfen::http {

// A token character (letters, digits and ! # $ % & ' * + - . ^ _ ` | ~).
bool isTokenChar(unsigned char c);
// A non-empty run of token characters: a valid method or header name.
bool isToken(std::string_view text);
// A header value without control bytes other than horizontal tab.
bool isValidHeaderValue(std::string_view value);
// A Host value made only of the characters a host and port may hold.
bool isValidHostValue(std::string_view value);
// Whether a comma-separated list names the token, compared without regard to case.
bool listHasToken(std::string_view list, std::string_view token);
// Compares two texts without regard to ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The text without leading and trailing spaces and tabs.
std::string_view trimBlanks(std::string_view text);

} // namespace quillfen::http
