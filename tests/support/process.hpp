// Starting a program for a test: arguments, environment, captured streams, exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test {

struct ProcessOptions {
    std::string program;                    // path of the executable
    std::vector<std::string> args;          // argv[0] first; empty means {program}
    std::map<std::string, std::string> env; // added to (or replacing) the test's environment
    std::vector<std::string> unsetEnv;      // removed from the environment
    std::optional<long> openFileLimit;      // RLIMIT_NOFILE soft and hard for the child
    // Standard streams (1, 2) that go to a pipe of one page instead of a file. Nobody reads the
    // pipe until drainPipe(); with pipesStartFull it is full before the program starts.
    std::vector<int> unreadPipes = {};
    bool pipesStartFull = false;
};

// A child process whose stdout and stderr go to files that the test can read
// at any time. The destructor kills the process if it still runs.
class Process {
public:
    explicit Process(ProcessOptions options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    std::string standardOutput() const;
    std::string standardError() const;

    // Waits for the process to end; the raw wait status, or nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Exit status when it exited normally, -signal when killed by a signal,
    // nothing on time-out.
    std::optional<int> exitCode(std::chrono::milliseconds limit);
    void kill(int signal);
    bool running();

    // Poll until the captured stream contains text (true) or the limit passes.
    bool waitForStandardError(const std::string& text, std::chrono::milliseconds limit);
    bool waitForStandardOutput(const std::string& text, std::chrono::milliseconds limit);

    // Reads whatever the pipe of an unread stream (ProcessOptions::unreadPipes) holds now and
    // returns everything read from it so far; the bytes it was filled with are not part of it.
    std::string drainPipe(int stream);

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::string outPath_;
    std::string errPath_;
    std::string dir_;
    std::map<int, int> pipes_;          // stream -> read end
    std::map<int, std::string> piped_;  // stream -> bytes read from its pipe
    std::map<int, std::size_t> filler_; // stream -> filler bytes still to skip
};

// The built quillfen binary.
std::string quillfenBinary();
// A test program built from tests/programs/NAME.cpp.
std::string testProgram(const std::string& name);
// The source tree.
std::string sourceDir();

// True when the test runs in CI (CI=true): missing services fail instead of skip.
bool inCi();

} // namespace quillfen::test
