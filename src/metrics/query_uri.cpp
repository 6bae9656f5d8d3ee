// The broker query URL: the queue list of the broker, first page, filtered by the queue name.
#include "metrics/query_uri.hpp"

#include <string_view>

namespace quillfen::metrics {
namespace {

constexpr std::string_view queueListFirstPage = "/api/queues?page=1";
constexpr std::string_view nameFilter = "&name=";

} // namespace

std::string makeUri(const cli::Options& options)
{
    std::string uri;
    uri.reserve(options.url.size() + queueListFirstPage.size() + nameFilter.size() + options.consumer.size());
    uri += options.url;
    uri += queueListFirstPage;
    uri += nameFilter;
    uri += options.consumer;
    return uri;
}

} // namespace quillfen::metrics
