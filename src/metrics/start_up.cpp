// The program's start-up and end: options, routes, serving, the serving failure.
#include "metrics/start_up.hpp"

#include "cli/options.hpp"
#include "http/open_file_limit.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"
#include "metrics/reply_memory.hpp"
#include "metrics/root_handler.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quillfen::metrics {

int runExporter(int argc, char** argv, http::Handler metrics)
{
    cli::init();
    cli::parse(argc > 0 ? argv[0] : "", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    http::raiseOpenFileLimit();
    keepReplyMemory();

    http::Router router;
    router.handle("/", rootHandler);
    router.handle("/metrics", std::move(metrics));

    std::string failure = http::serve(cli::listen_port, router);
    log::processLogger().log(failure);
    // The line would be lost if the process ended before the writer thread
    // has written it; a destination that takes nothing holds the end back
    // for a bounded time only.
    log::drainBeforeExit();
    return kServingFailedStatus;
}

} // namespace quillfen::metrics
