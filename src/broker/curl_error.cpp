// libcurl's result codes turned into std::error_code at the boundary.
#include "broker/curl_error.hpp"

namespace quillfen::broker {
namespace {

// Gives the text for a CURLcode stored as an int by curlError; curl_easy_strerror supplies it, so
// the text is libcurl's own.
class CurlCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int value) const override { return curl_easy_strerror(static_cast<CURLcode>(value)); }
};

// Kept apart from CurlCategory so that a CURLMcode and a CURLcode with the same number never
// compare equal as error codes.
class CurlMultiCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "curl-multi"; }
    std::string message(int value) const override { return curl_multi_strerror(static_cast<CURLMcode>(value)); }
};

} // namespace

const std::error_category& curlCategory()
{
    // One static instance, because std::error_category compares by address.
    static const CurlCategory category;
    return category;
}

const std::error_category& curlMultiCategory()
{
    static const CurlMultiCategory category;
    return category;
}

std::string transferFailureText(const std::error_code& ec, const std::string& detail)
{
    // A non-empty detail wins: ("", code 28) gives the code's general text, ("x", code 28) gives
    // "x".
    return detail.empty() ? ec.message() : detail;
}

} // namespace quillfen::broker
