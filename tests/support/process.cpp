// Child processes for tests: fork/exec with captured streams.
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillfen::test {
namespace {

// A pipe of the smallest capacity (one page) for the child's stream: the write end (blocking,
// as a program finds its standard streams) and the read end (non-blocking, for drainPipe()).
// When full is set, it is filled up first; the number of filler bytes goes to `filled`.
std::pair<int, int> unreadPipe(bool full, std::size_t& filled)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    filled = 0;
    // Filling runs non-blocking so that the loop ends on the first write the full pipe refuses,
    // rather than blocking. `filled` then holds exactly the bytes drainPipe() must skip before the
    // program's own output.
    if (full) {
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, '.');
        ssize_t n;
        while ((n = ::write(ends[1], filler.data(), filler.size())) > 0)
            filled += static_cast<std::size_t>(n);
        ::fcntl(ends[1], F_SETFL, 0);
    }
    return {ends[0], ends[1]};
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

Process::Process(ProcessOptions options)
{
    char pattern[] = "/tmp/quillfen-proc-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    outPath_ = dir_ + "/stdout";
    errPath_ = dir_ + "/stderr";

    std::vector<std::string> args = options.args;
    if (args.empty())
        args.push_back(options.program);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Names are removed before options.env is applied, so a name that is both unset and set ends
    // up with the value from options.env.
    for (auto& name : options.unsetEnv)
        env.erase(name);
    for (auto& [k, v] : options.env)
        env[k] = v;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);

    // argv and envp point into args and envStrings. Those vectors must stay alive and unchanged
    // until execve in the child.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int stream : options.unreadPipes) {
        if (stream != 1 && stream != 2)
            throw std::runtime_error("only standard output and standard error can be pipes");
        // filler_[stream] receives the filler count. The stream's file descriptor is swapped for
        // the pipe's write end, so nothing is written to its capture file.
        auto [readEnd, writeEnd] = unreadPipe(options.pipesStartFull, filler_[stream]);
        pipes_[stream] = readEnd;
        ::close(stream == 1 ? out : err);
        (stream == 1 ? out : err) = writeEnd;
    }
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The limit is set after the dup2 calls and before execve, so it applies only to the
        // program, not to this process.
        if (options.openFileLimit) {
            rlimit limit{static_cast<rlim_t>(*options.openFileLimit), static_cast<rlim_t>(*options.openFileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(options.program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. exitCode() then reports 127, which checkMetrics treats
        // as "could not run".
        _exit(127);
    }
    ::close(out);
    ::close(err);
}

Process::~Process()
{
    // running() reaps the child if it has already ended. After that, kill() does nothing and
    // wait() returns the stored status.
    if (running()) {
        kill(SIGKILL);
        wait(std::chrono::seconds(5));
    }
    for (auto& [stream, readEnd] : pipes_)
        ::close(readEnd);
    // Both files are removed first because rmdir only removes an empty directory.
    std::remove(outPath_.c_str());
    std::remove(errPath_.c_str());
    ::rmdir(dir_.c_str());
}

std::string Process::standardOutput() const { return readFile(outPath_); }
std::string Process::standardError() const { return readFile(errPath_); }

std::optional<int> Process::wait(std::chrono::milliseconds limit)
{
    // waitpid can collect a child's status only once, so it is stored in status_ and every later
    // call returns it. With a limit of 0, the child is checked once without sleeping.
    if (status_)
        return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> Process::exitCode(std::chrono::milliseconds limit)
{
    auto status = wait(limit);
    if (!status)
        return std::nullopt;
    // For example, exit(3) gives 3 and a SIGKILL gives -9. The final return covers a status that
    // is neither.
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status))
        return -WTERMSIG(*status);
    return std::nullopt;
}

void Process::kill(int signal)
{
    // After the child is reaped its pid can belong to another process, so no signal is sent once
    // status_ is set. The signal goes to the pid only, not to the process group.
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

bool Process::running()
{
    // This calls wait() with a zero limit, which also reaps a child that has ended.
    return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

namespace {

// Polls a captured stream until it contains text (true) or the limit passes.
template <class Read>
bool waitForText(Read read, const std::string& text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last read after the deadline means a limit of 0 still checks the stream once.
    return read().find(text) != std::string::npos;
}

} // namespace

bool Process::waitForStandardError(const std::string& text, std::chrono::milliseconds limit)
{
    return waitForText([this] { return standardError(); }, text, limit);
}

bool Process::waitForStandardOutput(const std::string& text, std::chrono::milliseconds limit)
{
    return waitForText([this] { return standardOutput(); }, text, limit);
}

std::string Process::drainPipe(int stream)
{
    auto pipe = pipes_.find(stream);
    if (pipe == pipes_.end())
        return {};
    // Both references create their map entries on first use. Filler is consumed from the front
    // because the filler bytes were written before the program started.
    std::string& piped = piped_[stream];
    std::size_t& filler = filler_[stream];
    char buffer[65536];
    ssize_t n;
    // The read end is non-blocking, so the loop stops once the pipe is empty (read fails) or at
    // end of file. For example, with 4096 filler bytes left and a read of 4100 bytes, the first
    // 4096 are skipped and 4 are appended.
    while ((n = ::read(pipe->second, buffer, sizeof buffer)) > 0) {
        std::size_t skip = std::min(filler, static_cast<std::size_t>(n));
        filler -= skip;
        piped.append(buffer + skip, static_cast<std::size_t>(n) - skip);
    }
    return piped;
}

std::string quillfenBinary() { return QUILLFEN_BINARY; }
std::string testProgram(const std::string& name) { return std::string(QUILLFEN_PROGRAMS_DIR) + "/" + name; }
std::string sourceDir() { return QUILLFEN_SOURCE_DIR; }

bool inCi()
{
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts. "1" or "TRUE" return false.
    return ci && std::string(ci) == "true";
}

} // namespace quillfen::test
