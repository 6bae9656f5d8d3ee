// The errors of the log module as std::error_code values.
#pragma once

#include <system_error>

namespace quillfen::log {

enum class Error {
    // No socket of the local system-log daemon could be connected.
    syslogDelivery = 1,
};

const std::error_category& errorCategory();
std::error_code make_error_code(Error error);

} // namespace quillfen::log

template <>
struct std::is_error_code_enum<quillfen::log::Error> : std::true_type {};
