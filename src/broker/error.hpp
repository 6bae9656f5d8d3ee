// The errors of the broker module as std::error_code values: the kinds of failure that a caller
// acts upon. Every other failure is told by its text alone.
#pragma once

#include <system_error>

namespace quillfen::broker {

enum class Error {
    // A URL text that cannot be read (the "parse ..." failure): nothing was sent.
    unreadableUrl = 1,
    // libcurl ended an exchange at one of its time limits (the connect limit or the whole
    // exchange's); the client tells which from the time left.
    timedOut,
    // A reply body, as decoded from gzip, that outgrew the bound on what is read of it.
    bodyTooLarge,
};

const std::error_category& errorCategory();
std::error_code make_error_code(Error error);

} // namespace quillfen::broker

template <>
struct std::is_error_code_enum<quillfen::broker::Error> : std::true_type {};
