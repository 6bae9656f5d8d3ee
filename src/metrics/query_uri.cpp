// The broker query URL: the queue list of the broker, first page, filtered by the queue name.
#include "metrics/query_uri.hpp"

#include "cli/options.hpp"

#include <string_view>

namespace quillfen::metrics {
namespace {

constexpr std::string_view queueListFirstPage = "/api/queues?page=1";
constexpr std::string_view nameFilter = "&name=";

} // namespace

std::string makeUri()
{
    std::string uri;
    uri.reserve(cli::url.size() + queueListFirstPage.size() + nameFilter.size() + cli::consumer.size());
    uri += cli::url;
    uri += queueListFirstPage;
    uri += nameFilter;
    uri += cli::consumer;
    return uri;
}

} // namespace quillfen::metrics
