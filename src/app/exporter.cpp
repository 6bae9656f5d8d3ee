// The program from start to end: configuration, process tuning, routes, serving.
#include "app/exporter.hpp"

#include "app/welcome.hpp"
#include "cli/options.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"
#include "metrics/metrics_handler.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::app {
namespace {

// Blocks up to this size come from the heap rather than from a mapping of their own; far above
// any reply the broker sends for one page of queues.
constexpr int kLargestHeapBlock = 16 * 1024 * 1024;
// Free memory at the top of a heap is handed back to the system only beyond this much.
constexpr int kKeptFreeMemory = 64 * 1024 * 1024;

// Writes all of text to standard error; a failed write is not reported.
void writeStandardError(std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Readies the process for serving. The soft limit on open files goes up to the hard limit, so
// that the server holds as many connections as the system lets it. The allocator keeps the
// large buffers of broker replies on its heap instead of mapping and unmapping them at every
// scrape (setting either threshold also stops it adjusting them by itself). A refusal leaves
// the defaults, which are merely slower.
void tuneProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

} // namespace

int runExporter(int argc, char** argv, std::chrono::milliseconds exchangeTimeLimit)
{
    const std::string programPath = argc > 0 ? argv[0] : "";
    const auto parsed = cli::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed) {
        writeStandardError(parsed.error().text + "\n" + cli::usage(programPath));
        return cli::kBadCommandLineExitStatus;
    }
    if (parsed->help) {
        writeStandardError(cli::usage(programPath));
        return cli::kHelpExitStatus;
    }
    const cli::Options& options = parsed->options;
    tuneProcess();

    http::Router router;
    router.handle("/", rootHandler);
    router.handle("/metrics", metrics::metricsHandler(options, exchangeTimeLimit));

    const std::string failure = http::serve(options.listen_port, router);
    log::processLogger().log(failure);
    // The line would be lost if the process ended before the log writer has written it; a
    // destination that takes nothing holds the end back for a bounded time only.
    log::drainBeforeExit();
    return kServingFailedStatus;
}

} // namespace quillfen::app
