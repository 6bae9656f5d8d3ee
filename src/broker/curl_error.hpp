// libcurl's result codes turned into std::error_code at the boundary.
#pragma once

#include <curl/curl.h>

#include <string>
#include <system_error>

namespace quillfen::broker {

const std::error_category& curlCategory();      // CURLcode values
const std::error_category& curlMultiCategory(); // CURLMcode values

inline std::error_code curlError(CURLcode code)
{
    return {static_cast<int>(code), curlCategory()};
}
inline std::error_code curlMultiError(CURLMcode code)
{
    return {static_cast<int>(code), curlMultiCategory()};
}

// True when ec is the CURLcode code.
inline bool isCurl(const std::error_code& ec, CURLcode code)
{
    return ec.category() == curlCategory() && ec.value() == static_cast<int>(code);
}

// The text of a failed transfer: curl's detailed message for it when there
// is one, else the code's general message.
std::string transferFailureText(const std::error_code& ec, const std::string& detail);

} // namespace quillfen::broker
