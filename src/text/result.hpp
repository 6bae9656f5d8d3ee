// The one shape of everything in the program that can fail: a value, or the failure that one
// log line reports.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <system_error>

namespace quillfen::text {

// What went wrong, as the text of the one line that reports it. `code` tells kinds of failure
// apart where a caller must act on the kind (each module keeps one error category for its
// codes); it is empty where the text alone is enough.
struct Failure {
    std::string text;
    std::error_code code;
};

// A value of T, or the Failure that kept it from being made. Callers examine it right where
// the call returns; nothing is thrown.
template <class T = void>
using Result = boost::system::result<T, Failure>;

} // namespace quillfen::text
