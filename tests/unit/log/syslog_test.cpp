// The system-log connection: the program's tag, the record format, and the connection against
// stand-in daemon sockets in a temporary directory.
#include "log/logger.hpp"
#include "log/syslog.hpp"
#include "local_time.hpp"
#include "support/process.hpp"
#include "support/unix_socket.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

namespace {

using quillfen::log::kLocal7Info;
using quillfen::log::openSyslog;
using quillfen::test::DatagramReceiver;
using quillfen::test::localTime;
using quillfen::test::StreamReceiver;
using quillfen::test::TemporaryDirectory;

// Trailing slashes are dropped before the last component is taken ("./bin/qmx//" gives "qmx",
// "bin/" gives "bin"). A path made only of slashes gives "/". The empty string gives ".". ".." is
// kept as an ordinary component. A backslash is not a separator, so "a\\b" stays whole.
TEST(ProgramTag, BaseNameOfTheFirstWord)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/bin/qmx", "qmx"},
        {"qmx", "qmx"},
        {"./bin/qmx//", "qmx"},
        {"bin/", "bin"},
        {"/", "/"},
        {"///", "/"},
        {"", "."},
        {"dir/name.ext", "name.ext"},
        {"a/..", ".."},
        {"./", "."},
        {"a\\b", "a\\b"},
    };
    // Streaming the path into the expectation makes a failing case name its own input.
    for (const auto& [path, tag] : cases)
        EXPECT_EQ(quillfen::log::baseName(path), tag) << path;
}

// A helper program is started once for each value, with that value as its argument. It must print
// the value unchanged on one line and then its base name on the next. "/not/the/real/path/qmx"
// names no real location, so a matching tag can only come from the text that was passed in.
TEST(ProgramTag, ComesFromArgumentZeroAsTheStarterWroteIt)
{
    for (const std::string argumentZero : {"./bin/qmx//", "/not/the/real/path/qmx", "plain"}) {
        quillfen::test::ProcessOptions options;
        options.program = quillfen::test::testProgram("print_program_tag");
        options.args = {argumentZero};
        quillfen::test::Process process(options);
        // The thirty-second bound keeps a hung helper from stalling the suite. The output is
        // compared only after a zero exit.
        ASSERT_EQ(process.exitCode(std::chrono::seconds(30)), 0);
        EXPECT_EQ(process.standardOutput(), argumentZero + "\n" + quillfen::log::baseName(argumentZero) + "\n");
    }
}

// Each buffer starts with "kept:" to show that appendSyslogRecord appends rather than replaces.
// The day is padded with a space to two characters ("Mar  7"). A newline is added only when the
// message does not already end in one: "x" and "x\n" both give "...: x\n", "ends twice\n\n" keeps
// both of its newlines, and an inner newline passes unchanged. An empty message still gets the
// header and a newline.
TEST(SyslogRecord, FramesOneLogLine)
{
    struct Case {
        // localTime takes months counted from one. Case 2024, 3, 7 renders as "Mar  7".
        std::tm time;
        std::string message;
        std::string record;
    };
    const Case cases[] = {
        {localTime(2024, 3, 7, 9, 5, 2), "2024/03/07 09:05:02 broken\n",
         "<190>Mar  7 09:05:02 qmx[4242]: 2024/03/07 09:05:02 broken\n"},
        {localTime(2024, 1, 1, 0, 0, 0), "x", "<190>Jan  1 00:00:00 qmx[4242]: x\n"},
        {localTime(2024, 12, 31, 23, 59, 59), "x\n", "<190>Dec 31 23:59:59 qmx[4242]: x\n"},
        {localTime(2024, 10, 10, 10, 10, 10), "ends twice\n\n", "<190>Oct 10 10:10:10 qmx[4242]: ends twice\n\n"},
        {localTime(2024, 6, 9, 1, 2, 3), "in\nside", "<190>Jun  9 01:02:03 qmx[4242]: in\nside\n"},
        {localTime(2024, 5, 20, 12, 0, 0), "", "<190>May 20 12:00:00 qmx[4242]: \n"},
    };
    for (const auto& c : cases) {
        std::string record = "kept:";
        quillfen::log::appendSyslogRecord(record, 190, c.time, "qmx", 4242, c.message);
        EXPECT_EQ(record, "kept:" + c.record);
    }
}

// Day 15 has two digits, so no padding space comes between the month and the day. This isolates
// the month abbreviation, which names[month - 1] maps from the one-based month.
TEST(SyslogRecord, MonthNamesInOrder)
{
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        std::string record;
        quillfen::log::appendSyslogRecord(record, 190, localTime(2024, month, 15, 8, 0, 0), "t", 1, "m\n");
        EXPECT_EQ(record, std::string("<190>") + names[month - 1] + " 15 08:00:00 t[1]: m\n");
    }
}

// "<190>Mmm dd hh:mm:ss qmx[PID]: " followed by line (and a newline when line has none).
void expectRecord(const std::optional<std::string>& record, const std::string& line)
{
    // Asserting first stops the dereferences below from running on a record that never arrived.
    ASSERT_TRUE(record.has_value()) << "no record for " << line;
    // The header has a fixed width: "<190>" (5), month (3), space, day (2), space, time (8),
    // space, which is 21 characters. That is why the record is split at 21. A single-digit day
    // matches through the leading space in "[ 1-3]".
    static const std::regex head(R"(<190>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d\d:\d\d:\d\d )");
    // The connection is opened inside this test process, so the pid in the record is this
    // process's own.
    const std::string prefix = "qmx[" + std::to_string(::getpid()) + "]: ";
    // This guard keeps the substr(0, 21) comparison meaningful on a short record, and keeps
    // substr(21) from throwing on one shorter than 21.
    ASSERT_GE(record->size(), 21u);
    EXPECT_TRUE(std::regex_match(record->substr(0, 21), head)) << *record;
    // The expected line mirrors appendSyslogRecord's rule: a newline is appended only when the
    // line lacks one.
    EXPECT_EQ(record->substr(21), prefix + line + (line.ends_with('\n') ? "" : "\n"));
}

// A stream socket keeps no record boundaries, so tests read exactly one record's bytes at a time.
// For example, "one\n" with pid 4242 takes 21 + 11 ("qmx[4242]: ") + 4 + 0 = 36 bytes.
std::size_t recordSize(const std::string& line)
{
    return 21 + ("qmx[" + std::to_string(::getpid()) + "]: ").size() + line.size() + (line.ends_with('\n') ? 0 : 1);
}

// Every test gets a fresh temporary directory with three candidate socket paths in it. Nothing
// listens at any path until the test creates a receiver there.
class SyslogConnection : public ::testing::Test {
protected:
    // A connection to the first stand-in daemon socket that accepts one; nullptr, and the
    // test failed, when none does.
    std::shared_ptr<quillfen::log::SyslogConnection> open()
    {
        // kLocal7Info is what yields the "<190>" prefix that expectRecord checks. On failure the
        // result carries a text. On success it carries a shared connection.
        auto opening = openSyslog(kLocal7Info, "qmx", paths);
        if (!opening) {
            // ADD_FAILURE is used instead of an assertion because this helper returns a value.
            // Callers stop on the nullptr with ASSERT_NE.
            ADD_FAILURE() << opening.error().text;
            return nullptr;
        }
        return *opening;
    }

    TemporaryDirectory dir;
    // paths is declared after dir, so the directory exists before its file names are built.
    std::vector<std::string> paths{dir.file("dev-log"), dir.file("run-syslog"), dir.file("run-log")};
};

// Each write becomes exactly one datagram, even a line with an inner newline. That is why three
// writes are read back as three receives, and "second" arrives with a newline added.
TEST_F(SyslogConnection, DatagramSocketGetsOneDatagramPerLine)
{
    DatagramReceiver daemon(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("2024/03/07 09:05:02 first\n"));
    EXPECT_TRUE(connection->write("second"));
    EXPECT_TRUE(connection->write("inner\nnewline\n"));
    expectRecord(daemon.receive(), "2024/03/07 09:05:02 first\n");
    expectRecord(daemon.receive(), "second");
    expectRecord(daemon.receive(), "inner\nnewline\n");
}

// The receiver reads by exact size, so the second read proves that nothing was inserted between
// the two records.
TEST_F(SyslogConnection, StreamSocketGetsRecordsBackToBack)
{
    StreamReceiver daemon(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("one\n"));
    EXPECT_TRUE(connection->write("two\n\n"));
    expectRecord(daemon.read(recordSize("one\n")), "one\n");
    expectRecord(daemon.read(recordSize("two\n\n")), "two\n\n");
}

// Both socket kinds are present, yet the datagram receiver on the third path gets the line. So
// every path is tried as a datagram socket first.
TEST_F(SyslogConnection, TriesEveryPathAsDatagramBeforeAnyAsStream)
{
    // A stream socket on the first path loses to a datagram socket on the last.
    StreamReceiver streamDaemon(paths[0]);
    DatagramReceiver datagramDaemon(paths[2]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("where\n"));
    expectRecord(datagramDaemon.receive(), "where\n");
    // After waiting 200 ms, the stream receiver has read nothing, which shows the line went only
    // to the datagram path.
    EXPECT_EQ(streamDaemon.read(1, std::chrono::milliseconds(200)), "");
}

// The first path is empty, so the second path is the earliest one with a listener, and it wins
// over the third.
TEST_F(SyslogConnection, EarlierPathWinsWithinOneSocketKind)
{
    DatagramReceiver second(paths[1]);
    DatagramReceiver third(paths[2]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("where\n"));
    expectRecord(second.receive(), "where\n");
    // The 200 ms wait bounds the negative check, so the test does not wait forever for a datagram
    // that must never come.
    EXPECT_FALSE(third.receive(std::chrono::milliseconds(200)).has_value());
}

TEST_F(SyslogConnection, NoDaemonSocketFailsWithDeliveryError)
{
    // Nothing at the first path, a plain file at the second, an unlistened
    // stream socket's leftover name at the third.
    std::ofstream(paths[1]) << "not a socket";
    { StreamReceiver gone(paths[2]); }
    // openSyslog is called directly because the fixture's open() would record a failure that is
    // expected here.
    auto opening = openSyslog(kLocal7Info, "qmx", paths);
    ASSERT_FALSE(opening.has_value());
    EXPECT_EQ(opening.error().text, "Unix syslog delivery error");
}

// The replacement listens at the same path after the old receiver is gone. The next write still
// succeeds and arrives at the replacement, so a failed send leads to reconnecting and sending that
// same record again. "kept" shows that the new connection then stays in use.
TEST_F(SyslogConnection, DatagramDaemonReplacedReconnectsAndResends)
{
    auto old = std::make_unique<DatagramReceiver>(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("before\n"));
    expectRecord(old->receive(), "before\n");

    old.reset();
    DatagramReceiver replacement(paths[0]);
    EXPECT_TRUE(connection->write("after\n"));
    EXPECT_TRUE(connection->write("kept\n"));
    expectRecord(replacement.receive(), "after\n");
    expectRecord(replacement.receive(), "kept\n");
}

// This is the stream counterpart of the test above. Here the peer closing the connection is what
// the next write runs into.
TEST_F(SyslogConnection, StreamDaemonReplacedReconnectsAndResends)
{
    auto old = std::make_unique<StreamReceiver>(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->write("before\n"));
    expectRecord(old->read(recordSize("before\n")), "before\n");

    old.reset();
    StreamReceiver replacement(paths[0]);
    EXPECT_TRUE(connection->write("after\n"));
    EXPECT_TRUE(connection->write("kept\n"));
    expectRecord(replacement.read(recordSize("after\n")), "after\n");
    expectRecord(replacement.read(recordSize("kept\n")), "kept\n");
}

// With no daemon anywhere, write returns false and the line is dropped. The daemon that appears
// later is at another path and of the other kind, and its first record is "found", not "lost". So
// the next write searches every path and kind again and does not queue the failed line.
TEST_F(SyslogConnection, LineLostWhileNoDaemonThenDeliveredWhenOneReturns)
{
    auto old = std::make_unique<DatagramReceiver>(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    old.reset();
    EXPECT_FALSE(connection->write("lost\n"));

    StreamReceiver back(paths[1]);
    EXPECT_TRUE(connection->write("found\n"));
    expectRecord(back.read(recordSize("found\n")), "found\n");
}

// A receiver that never reads lets the socket buffer fill. Writes must then fail rather than
// block. The loop stops at the first failure, and the 10000 bound keeps a write that never fails
// from looping forever.
TEST_F(SyslogConnection, DaemonThatStopsReadingDoesNotBlockForever)
{
    DatagramReceiver stalled(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    bool failed = false;
    for (int i = 0; i < 10000 && !failed; ++i)
        failed = !connection->write("filler\n");
    EXPECT_TRUE(failed);
}

// The Logger holds its own shared reference. Dropping the test's pointer therefore keeps the
// socket open: the line still arrives, and no close is seen within 200 ms. Replacing the
// destination releases the last reference, and only then does the daemon see the client close.
TEST_F(SyslogConnection, ReleasingTheLastOwnerClosesTheSocket)
{
    StreamReceiver daemon(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    quillfen::log::Logger logger(quillfen::log::standardError());
    logger.setDestination(connection);
    connection.reset();
    logger.log("still the destination");
    // Reading a single byte is enough evidence that the logged line was delivered.
    ASSERT_FALSE(daemon.read(1).empty());
    EXPECT_FALSE(daemon.clientClosed(std::chrono::milliseconds(200)));
    logger.setDestination(quillfen::log::standardError());
    EXPECT_TRUE(daemon.clientClosed());
}

// The Logger puts its own date and time in front of the message, and the whole prefixed line
// travels inside one syslog record. The message reuses the connection's error text only as
// ordinary content.
TEST_F(SyslogConnection, LoggerLineTravelsInsideTheRecord)
{
    DatagramReceiver daemon(paths[0]);
    auto connection = open();
    ASSERT_NE(connection, nullptr);
    quillfen::log::Logger logger(connection);
    logger.log("Unix syslog delivery error");
    auto record = daemon.receive();
    ASSERT_TRUE(record.has_value());
    static const std::regex whole(R"(<190>\w{3} [ 1-3]\d \d\d:\d\d:\d\d qmx\[\d+\]: )"
                                  R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Unix syslog delivery error\n)");
    EXPECT_TRUE(std::regex_match(*record, whole)) << *record;
}

} // namespace
