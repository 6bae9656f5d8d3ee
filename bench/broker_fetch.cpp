// Scrape-path client cost: fetches/s of a 256 KiB JSON from a local nginx
// through the broker client's pool, against wrk on the same URL in the same
// run, at equal concurrency. Prints one line per concurrency with the ratio.
//
// Usage: bench_broker_fetch [seconds] [concurrency...]   (default: 3  1 2 8)
//
// Above two concurrent fetches the pool keeps only two idle connections per
// broker address, so the client reconnects where wrk keeps its connections.
#include "broker/client.hpp"
#include "broker/exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace broker = quillfen::broker;
using Clock = std::chrono::steady_clock;

std::uint16_t freePort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, since the zeroed sockaddr
    // leaves sin_port at 0; getsockname reads the chosen port back before the socket is closed and
    // the port handed to nginx.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepting(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The connect succeeds only once something listens on the port; the probe connection is closed
    // at once, and start polls with it.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A queue list much like the broker's, padded to size bytes.
std::string queueList(std::size_t size)
{
    std::string body = R"({"items":[)";
    // Items are added until the body is within 200 bytes of size, which leaves room for one more
    // item (under 100 bytes) and the closing "]}"; for 256 KiB the loop stops at the first length
    // of at least 261944.
    for (int i = 0; body.size() < size - 200; ++i) {
        if (i)
            body += ',';
        body += R"({"consumers":)";
        // Consumer counts cycle 0, 1, 2 so the values are not all alike.
        body += std::to_string(i % 3);
        body += R"(,"name":"tarnwick_fs_conferences_shared_)";
        body += std::to_string(i);
        body += R"(","node":"rabbit@vm"})";
    }
    body += "]}";
    // The spaces pad to exactly size bytes and are JSON whitespace, so the body stays valid and
    // matches the 256 KiB length that clientRate checks.
    body.resize(size, ' ');
    return body;
}

// nginx serving one file from a private, world-readable directory.
struct Nginx {
    std::filesystem::path dir;
    std::uint16_t port = 0;
    pid_t pid = -1;

    bool start()
    {
        char pattern[] = "/tmp/quillfen-bench-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700; the chmod
        // calls below open it to 0755 so that nginx workers running as another user can read the
        // files.
        dir = ::mkdtemp(pattern);
        std::filesystem::create_directories(dir / "www");
        std::filesystem::create_directories(dir / "tmp");
        for (auto d : {dir, dir / "www", dir / "tmp"})
            ::chmod(d.c_str(), 0755);
        // The temporary ofstream flushes and closes at the end of the statement, so the file is
        // whole before nginx starts.
        std::ofstream(dir / "www" / "queues.json") << queueList(256 * 1024);
        ::chmod((dir / "www" / "queues.json").c_str(), 0644);
        port = freePort();
        // With daemon off, the forked pid stays the nginx master that the destructor signals; the
        // pid file, error log and every temp path sit inside dir; the keepalive settings keep the
        // server from closing the benchmark's connections during a run.
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nworker_processes 2;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
            << (dir / "error.log").string() << ";\nevents { worker_connections 4096; }\nhttp {\n"
            << "  access_log off;\n  keepalive_requests 10000000;\n  keepalive_timeout 300s;\n"
            << "  client_body_temp_path " << (dir / "tmp").string() << ";\n  proxy_temp_path " << (dir / "tmp").string()
            << ";\n  fastcgi_temp_path " << (dir / "tmp").string() << ";\n  uwsgi_temp_path " << (dir / "tmp").string()
            << ";\n  scgi_temp_path " << (dir / "tmp").string() << ";\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << (dir / "www").string() << "; }\n}\n";
        pid = ::fork();
        if (pid == 0) {
            std::string conf = (dir / "nginx.conf").string();
            std::string errors = (dir / "error.log").string();
            std::string prefix = dir.string() + "/";
            ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", errors.c_str(), "-c", conf.c_str(),
                    static_cast<char*>(nullptr));
            // _Exit ends a child whose exec failed without unwinding, so the copied Nginx object
            // in main never runs its destructor there and removes nothing.
            std::_Exit(127);
        }
        // It polls 100 times at 50 ms, about 5 s, before giving up; on failure the destructor
        // still stops the child and removes dir.
        for (int i = 0; i < 100; ++i) {
            if (accepting(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ~Nginx()
    {
        // SIGQUIT asks nginx for a graceful shutdown; waitpid reaps it before its directory is
        // removed.
        if (pid > 0) {
            ::kill(pid, SIGQUIT);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// wrk's requests per second on url (one thread, connections = concurrency).
double wrkRate(const std::string& url, int concurrency, int seconds)
{
    std::string command = "wrk -t1 -c" + std::to_string(concurrency) + " -d" + std::to_string(seconds) + "s " + url;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[512];
    // The rate stays 0 when no line matches; main then prints a ratio of 0.
    double rate = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "Requests/sec: %lf", &rate) == 1)
            break;
    // The rest of the output is drained so that wrk never blocks on a full pipe while pclose waits
    // for it to exit.
    while (std::fgets(line, sizeof line, pipe)) {
    }
    ::pclose(pipe);
    return rate;
}

struct ClientResult {
    double rate = 0;
    long failures = 0;
};

// Fetches/s through the broker client: concurrency coroutines on one event
// loop thread, each fetching and reading the body in a loop.
ClientResult clientRate(const std::string& url, int concurrency, int seconds)
{
    asio::io_context io;
    // A pool with default settings, shared by every coroutine on the one io_context.
    broker::ConnectionPool pool(io.get_executor(), {});
    std::atomic<long> done = 0;
    std::atomic<long> failed = 0;
    // Each coroutine checks end only before it starts a fetch, so the last fetches finish after
    // end; elapsed counts them.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < concurrency; ++i)
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                while (Clock::now() < end) {
                    // A fresh Client per fetch; connections are kept only by the pool.
                    broker::Client client(pool);
                    auto reply = co_await client.get(url, {"user", "tromek"});
                    if (!reply) {
                        ++failed;
                        continue;
                    }
                    // Only a whole 256 KiB body counts as done; a body error or any other size is
                    // a failure, and the status is not looked at.
                    if (reply->body && reply->body->size() == 256 * 1024)
                        ++done;
                    else
                        ++failed;
                }
            },
            asio::detached);
    // io.run returns once every coroutine has left its loop.
    auto start = Clock::now();
    io.run();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, 30000 fetches over 3.0 s give 10000 per second.
    return {static_cast<double>(done) / elapsed, failed};
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int> levels;
    for (int i = 2; i < argc; ++i)
        levels.push_back(std::atoi(argv[i]));
    if (levels.empty())
        levels = {1, 2, 8};
    Nginx nginx;
    if (!nginx.start()) {
        std::cerr << "bench_broker_fetch: nginx did not start\n";
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(nginx.port) + "/queues.json";
    std::printf("256 KiB JSON from nginx, %d s per run, client on 1 event-loop thread, wrk -t1\n", seconds);
    std::printf("%-12s %14s %14s %8s %9s\n", "concurrency", "client/s", "wrk/s", "ratio", "failures");
    for (int n : levels) {
        // The client and wrk run one after the other against the same nginx, so neither competes
        // with the other for the CPU.
        ClientResult client = clientRate(url, n, seconds);
        double reference = wrkRate(url, n, seconds);
        std::printf("%-12d %14.0f %14.0f %8.2f %9ld\n", n, client.rate, reference,
                    reference > 0 ? client.rate / reference : 0.0, client.failures);
        // The flush shows each level's line as soon as it is done, even when stdout is a pipe.
        std::fflush(stdout);
    }
    return 0;
}
