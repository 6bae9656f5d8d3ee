// Entry point: options, routes, serve, log the serving failure, exit 0.
#include "cli/options.hpp"
#include "http/open_file_limit.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/logger.hpp"
#include "metrics/metrics_handler.hpp"
#include "metrics/reply_memory.hpp"
#include "metrics/root_handler.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace quillfen;
    cli::init();
    cli::parse(argc > 0 ? argv[0] : "", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    http::raiseOpenFileLimit();
    metrics::keepReplyMemory();

    http::Router router;
    router.handle("/", metrics::rootHandler);
    router.handle("/metrics", metrics::metricsHandler);

    std::string failure = http::serve(cli::listen_port, router);
    log::processLogger().log(failure);
    return 0;
}
