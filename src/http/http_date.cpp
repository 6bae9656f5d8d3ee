// HTTP dates in the IMF-fixdate form.
#include "http/http_date.hpp"

#include <cstdio>

namespace quillfen::http {
namespace {

constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string httpDate(std::time_t moment)
{
    std::tm utc{};
    // The conversion writes into local storage rather than a shared static one, so concurrent
    // callers do not overwrite each other.
    gmtime_r(&moment, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon and tm_wday index the name tables from zero, so 94
    // becomes 1994; a four-digit year gives 29 characters, well inside the 64-byte buffer.
    int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", dayNames[utc.tm_wday],
                          utc.tm_mday, monthNames[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                          utc.tm_sec);
    return std::string(text, static_cast<std::size_t>(n));
}

std::string currentHttpDate()
{
    return httpDate(std::time(nullptr));
}

} // namespace quillfen::http
