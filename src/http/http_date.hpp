// HTTP dates in the IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quillfen::http {

// The given moment as an IMF-fixdate in GMT (29 characters).
std::string httpDate(std::time_t moment);

// The current time as an IMF-fixdate.
std::string currentHttpDate();

} // namespace quillfen::http
