// Reason phrases of the status codes this server answers with.
#include "http/status_text.hpp"

#include <cstdio>

namespace quillfen::http {
namespace {

// Returns null for any code not listed, and statusText then falls back to a generic phrase.
const char* reasonOf(int code)
{
    switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
    }
}

} // namespace

std::string statusText(int code)
{
    // The buffer holds the longest known phrase. %03d pads short codes, so 99 becomes "099 status
    // code 99" and 418 becomes "418 status code 418".
    char text[48];
    if (const char* reason = reasonOf(code))
        std::snprintf(text, sizeof text, "%03d %s", code, reason);
    else
        std::snprintf(text, sizeof text, "%03d status code %d", code, code);
    return text;
}

} // namespace quillfen::http
