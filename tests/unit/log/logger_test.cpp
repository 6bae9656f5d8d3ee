// The process logger: the log line, one write per line, the destination switch, and its writer
// thread (order, the destination of each line, dropped lines and their note, draining). The
// writer thread's sinks record every write in one journal shared by all of them, and a gated
// sink holds the writer thread inside a write until the test lets it go on.
#include "log/logger.hpp"
#include "local_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quillfen::log::Logger;
using quillfen::log::QueueLimits;
using quillfen::log::Sink;
using quillfen::test::localTime;

// Every write of every sink, in the order written: the sink's name and the bytes.
class Journal {
public:
    void add(const std::string& sink, std::string_view bytes)
    {
        std::lock_guard guard(lock_);
        writes_.emplace_back(sink, std::string(bytes));
    }
    std::vector<std::pair<std::string, std::string>> writes() const
    {
        std::lock_guard guard(lock_);
        return writes_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> writes_;
};

class JournalSink : public Sink {
public:
    JournalSink(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    quillfen::text::Result<> write(std::string_view bytes) override
    {
        journal_.add(name_, bytes);
        return {};
    }

private:
    Journal& journal_;
    std::string name_;
};

// A sink whose writes wait for a permit each (or for open()), as a destination that has
// stopped taking lines does; it counts the writes that have begun.
class GatedSink final : public JournalSink {
public:
    using JournalSink::JournalSink;
    quillfen::text::Result<> write(std::string_view bytes) override
    {
        {
            std::unique_lock guard(lock_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(guard, [this] { return open_ || permits_ > 0; });
            if (!open_)
                --permits_;
        }
        return JournalSink::write(bytes);
    }
    void allow(int writes)
    {
        std::lock_guard guard(lock_);
        permits_ += writes;
        changed_.notify_all();
    }
    void open()
    {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `writes` writes have begun, that is until the writer thread has taken that
    // many lines off the queue.
    bool waitUntilEntered(int writes)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return entered_ >= writes; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int permits_ = 0;
    bool open_ = false;
};

// Opens a gated sink when the test ends, also on an early return, so that the writer thread
// (whose owner waits for it) can finish.
struct OpenAtEnd {
    GatedSink& sink;
    ~OpenAtEnd() { sink.open(); }
};

// The message of a log line: what follows its "yyyy/mm/dd hh:mm:ss " header.
std::string messageOf(const std::string& line)
{
    static const std::regex header(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    EXPECT_TRUE(line.size() >= 20 && std::regex_match(line.substr(0, 20), header)) << line;
    return line.size() >= 20 ? line.substr(20) : line;
}

// The journal as "sink:message" items, log headers taken off.
std::vector<std::string> entries(const Journal& journal, bool logLines = true)
{
    std::vector<std::string> out;
    for (const auto& [sink, bytes] : journal.writes())
        out.push_back(sink + ":" + (logLines && sink != "stdout" ? messageOf(bytes) : bytes));
    return out;
}

class RecordingSink final : public Sink {
public:
    quillfen::text::Result<> write(std::string_view bytes) override
    {
        writes.emplace_back(bytes);
        return {};
    }
    std::vector<std::string> writes;
};

TEST(Logger, LogLineIsTheLocalDateAndTimeThenTheMessage)
{
    struct Case {
        std::tm time;
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        {localTime(2024, 3, 7, 9, 5, 2), "broken", "2024/03/07 09:05:02 broken\n"},
        {localTime(2024, 12, 31, 23, 59, 59), "x\n", "2024/12/31 23:59:59 x\n"},
        {localTime(2025, 1, 1, 0, 0, 0), "", "2025/01/01 00:00:00 \n"},
        {localTime(2024, 10, 10, 10, 10, 10), "two\n\n", "2024/10/10 10:10:10 two\n\n"},
        {localTime(999, 6, 9, 1, 2, 3), "in\nside", "0999/06/09 01:02:03 in\nside\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillfen::log::logLine(c.time, c.message), c.line);
}

TEST(Logger, WritesOneDatePrefixedLinePerMessage)
{
    struct Case {
        std::string message;
        std::string expectedTail;
    };
    const Case cases[] = {
        {"Unix syslog delivery error", "Unix syslog delivery error\n"},
        {"ends with newline\n", "ends with newline\n"},
        {"two\n\n", "two\n\n"},
        {"", "\n"},
        {"inner\nnewline", "inner\nnewline\n"},
    };
    for (const auto& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        Logger logger(sink);
        logger.log(c.message);
        ASSERT_EQ(sink->writes.size(), 1u) << c.message;
        const std::string& line = sink->writes[0];
        EXPECT_TRUE(std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")))
            << line;
        EXPECT_EQ(line.substr(20), c.expectedTail);
    }
}

TEST(Logger, ReplacedDestinationTakesLaterLines)
{
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    Logger logger(first);
    logger.log("one");
    logger.setDestination(second);
    logger.log("two");
    ASSERT_EQ(first->writes.size(), 1u);
    ASSERT_EQ(second->writes.size(), 1u);
    EXPECT_EQ(second->writes[0].substr(20), "two\n");
}

TEST(LogWriter, WritesEveryLineInOrderToTheDestinationOfItsMoment)
{
    Journal journal;
    auto first = std::make_shared<JournalSink>(journal, "first");
    auto second = std::make_shared<JournalSink>(journal, "second");
    auto output = std::make_shared<JournalSink>(journal, "stdout");
    {
        Logger logger(first, QueueLimits{});
        logger.log("a");
        logger.log("b\n");
        logger.setDestination(second);
        logger.log("c");
        logger.forward(output, "Can not unmarshal JSON\n");
        logger.log("");
        ASSERT_TRUE(logger.drain(30s));
        EXPECT_EQ(entries(journal), (std::vector<std::string>{"first:a\n", "first:b\n", "second:c\n",
                                                             "stdout:Can not unmarshal JSON\n", "second:\n"}));
        // Lines logged after a drain are written as well, and the destructor waits for them.
        logger.setDestination(first);
        for (int i = 0; i < 200; ++i)
            logger.log(std::to_string(i));
    }
    const auto written = entries(journal);
    ASSERT_EQ(written.size(), 205u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(written[5 + i], "first:" + std::to_string(i) + "\n");
}

TEST(LogWriter, LoggingGoesOnWhileTheDestinationTakesNothing)
{
    Journal journal;
    auto stalled = std::make_shared<GatedSink>(journal, "stalled");
    Logger logger(stalled, QueueLimits{});
    OpenAtEnd opener{*stalled};
    // None of these returns only once its line has been written: the destination takes none.
    for (int i = 0; i < 5000; ++i)
        logger.log("waiting " + std::to_string(i));
    ASSERT_TRUE(stalled->waitUntilEntered(1));
    EXPECT_FALSE(logger.drain(50ms));
    EXPECT_TRUE(journal.writes().empty());
    stalled->open();
    EXPECT_TRUE(logger.drain(30s));
    EXPECT_FALSE(journal.writes().empty());
}

TEST(LogWriter, DroppedLinesAreCountedWhereTheyWereDroppedOnTheDestinationOfThatMoment)
{
    Journal journal;
    auto stalled = std::make_shared<GatedSink>(journal, "stalled");
    auto later = std::make_shared<JournalSink>(journal, "later");
    Logger logger(stalled, QueueLimits{.lines = 2});
    OpenAtEnd opener{*stalled};

    logger.log("L0");
    ASSERT_TRUE(stalled->waitUntilEntered(1)); // L0 is being written, the queue is empty
    logger.log("L1");
    logger.log("L2"); // the queue is full
    logger.log("D1");
    logger.log("D2");
    logger.log("D3");
    stalled->allow(1);
    ASSERT_TRUE(stalled->waitUntilEntered(2)); // L1 is being written: room for one
    logger.log("M1");
    logger.log("D4"); // full again, and nothing logged after it
    logger.setDestination(later);
    stalled->open();
    ASSERT_TRUE(logger.drain(30s));

    EXPECT_EQ(entries(journal),
              (std::vector<std::string>{"stalled:L0\n", "stalled:L1\n", "stalled:L2\n",
                                        "later:log: 3 lines dropped: the log destination did not keep up\n",
                                        "stalled:M1\n",
                                        "later:log: 1 line dropped: the log destination did not keep up\n"}));
}

TEST(LogWriter, QueueHoldsAtMostItsBytesButAnyLineWhenEmpty)
{
    Journal journal;
    auto stalled = std::make_shared<GatedSink>(journal, "stalled");
    auto notes = std::make_shared<JournalSink>(journal, "notes");
    auto started = quillfen::log::LineQueue::start(QueueLimits{.lines = 100, .bytes = 10}, [&](std::size_t dropped) {
        return quillfen::log::QueuedLine{notes, std::to_string(dropped) + " dropped"};
    });
    ASSERT_TRUE(started.has_value()) << started.error().text;
    auto& queue = *started;
    ASSERT_NE(queue, nullptr);
    OpenAtEnd opener{*stalled};
    const std::string longLine(64, 'x');
    EXPECT_TRUE(queue->push({stalled, "first"}));
    ASSERT_TRUE(stalled->waitUntilEntered(1));
    EXPECT_TRUE(queue->push({stalled, longLine})); // longer than the bound, but the queue is empty
    EXPECT_FALSE(queue->push({stalled, "a"}));
    stalled->allow(1);
    ASSERT_TRUE(stalled->waitUntilEntered(2)); // the long line has left the queue
    EXPECT_TRUE(queue->push({stalled, "123456"}));
    EXPECT_TRUE(queue->push({stalled, "7890"}));
    EXPECT_FALSE(queue->push({stalled, "b"})); // 10 bytes wait already
    stalled->open();
    ASSERT_TRUE(queue->drain(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(entries(journal, false),
              (std::vector<std::string>{"stalled:first", "stalled:" + longLine, "notes:1 dropped", "stalled:123456",
                                        "stalled:7890", "notes:1 dropped"}));
}

} // namespace
