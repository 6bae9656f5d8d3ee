// The system-log record: priority, RFC 3164 timestamp, tag, pid, message and its newline.
#include "log/syslog_record.hpp"

#include <gtest/gtest.h>

namespace {

// Only month, day and clock matter here, because the record's timestamp carries no year. The year
// field stays fixed at 124, counted from 1900.
std::tm localTime(int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A record is "<priority>", the month abbreviation, the day padded with a space to two characters,
// then hh:mm:ss, "tag[pid]: " and the message. One newline is added only when the message lacks
// one, so "x\n" and "x" frame alike, while "ends twice\n\n" keeps both newlines.
TEST(SyslogRecord, FramesOneLogLine)
{
    struct Case {
        std::tm time;
        std::string message;
        std::string record;
    };
    const Case cases[] = {
        {localTime(3, 7, 9, 5, 2), "2024/03/07 09:05:02 broken\n",
         "<190>Mar  7 09:05:02 qmx[4242]: 2024/03/07 09:05:02 broken\n"},
        {localTime(1, 1, 0, 0, 0), "x", "<190>Jan  1 00:00:00 qmx[4242]: x\n"},
        {localTime(12, 31, 23, 59, 59), "x\n", "<190>Dec 31 23:59:59 qmx[4242]: x\n"},
        {localTime(10, 10, 10, 10, 10), "ends twice\n\n", "<190>Oct 10 10:10:10 qmx[4242]: ends twice\n\n"},
        {localTime(6, 9, 1, 2, 3), "in\nside", "<190>Jun  9 01:02:03 qmx[4242]: in\nside\n"},
        {localTime(5, 20, 12, 0, 0), "", "<190>May 20 12:00:00 qmx[4242]: \n"},
    };
    for (const auto& c : cases) {
        // The record starts non-empty to show that appendSyslogRecord appends after existing text
        // instead of replacing it.
        std::string record = "kept:";
        quillfen::log::appendSyslogRecord(record, 190, c.time, "qmx", 4242, c.message);
        EXPECT_EQ(record, "kept:" + c.record);
    }
}

TEST(SyslogRecord, MonthNamesInOrder)
{
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day 15 needs no padding, so each record differs only in the name that its tm_mon index
    // selects.
    for (int month = 1; month <= 12; ++month) {
        std::string record;
        quillfen::log::appendSyslogRecord(record, 190, localTime(month, 15, 8, 0, 0), "t", 1, "m\n");
        EXPECT_EQ(record, std::string("<190>") + names[month - 1] + " 15 08:00:00 t[1]: m\n");
    }
}

} // namespace
