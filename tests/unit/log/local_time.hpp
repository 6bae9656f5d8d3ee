// A moment broken down as the host's local time, for the tests of what the log writes of it.
#pragma once

#include <ctime>

namespace quillfen::test {

inline std::tm localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

} // namespace quillfen::test
