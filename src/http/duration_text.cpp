// Durations written the way the accept-failure log line shows them.
#include "http/duration_text.hpp"

namespace quillfen::http {

std::string durationText(std::chrono::milliseconds duration)
{
    long long ms = duration.count();
    if (ms == 0)
        return "0s";
    // The sign is kept apart so the magnitude is written once: -1500 ms becomes "-1.5s".
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0)
        ms = -ms;
    if (ms < 1000)
        return sign + std::to_string(ms) + "ms";
    std::string text = sign + std::to_string(ms / 1000);
    if (long long fraction = ms % 1000; fraction != 0) {
        // Adding 1000 and dropping the first digit pads the fraction to three digits: 1050 ms
        // gives fraction 50, "1050" becomes "050", then "05" after the trailing zero goes, so
        // "1.05s".
        std::string digits = std::to_string(fraction + 1000).substr(1);
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    return text + "s";
}

} // namespace quillfen::http
