// Formatting of a system-log record: priority, RFC 3164 timestamp, tag, pid, message.
#include "log/syslog_record.hpp"

#include <array>
#include <charconv>

namespace quillfen::log {
namespace {

// Builds one RFC 3164 style record from its parts. Example: priority 190, 5 March 07:04:09, tag
// quillfen, pid 42 and message hi give "<190>Mar  5 07:04:09 quillfen[42]: hi" followed by a
// newline.
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Stands in for a tm_mon outside 0 to 11, so no out-of-range index reaches kMonthNames.
constexpr std::string_view kUnknownMonth = "???";
constexpr std::string_view kAfterPid = "]: ";

void appendDecimal(std::string& out, long value)
{
    char digits[24];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

void appendTwoDigits(std::string& out, int value, char padding)
{
    // A value below 10 gets the padding character: day 5 gives " 5", hour 7 gives "07". A value
    // over 99 keeps only its last two digits, so 123 gives "23".
    out.push_back(value >= 10 ? static_cast<char>('0' + value / 10 % 10) : padding);
    out.push_back(static_cast<char>('0' + value % 10));
}

} // namespace

void appendSyslogRecord(std::string& out, int priority, const std::tm& localTime, std::string_view tag, long pid,
                        std::string_view message)
{
    out.push_back('<');
    appendDecimal(out, priority);
    out.push_back('>');
    const bool knownMonth = localTime.tm_mon >= 0 && localTime.tm_mon < 12;
    out.append(knownMonth ? kMonthNames[static_cast<std::size_t>(localTime.tm_mon)] : kUnknownMonth);
    out.push_back(' ');
    appendTwoDigits(out, localTime.tm_mday, ' ');
    out.push_back(' ');
    appendTwoDigits(out, localTime.tm_hour, '0');
    out.push_back(':');
    appendTwoDigits(out, localTime.tm_min, '0');
    out.push_back(':');
    appendTwoDigits(out, localTime.tm_sec, '0');
    out.push_back(' ');
    out.append(tag);
    out.push_back('[');
    appendDecimal(out, pid);
    out.append(kAfterPid);
    out.append(message);
    if (message.empty() || message.back() != '\n')
        out.push_back('\n');
}

} // namespace quillfen::log
