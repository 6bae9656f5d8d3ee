// The broker client's process-wide pool of kept-alive connections, with the
// proxy and trust-store settings read once from the environment.
#include "broker/connection_pool.hpp"

#include "broker/transfer.hpp"

namespace quillfen::broker {
namespace {

CURLcode initialiseCurlOnce()
{
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

} // namespace

ConnectionPool::ConnectionPool(asio::any_io_executor executor, const Environment& env)
    : transfers_((initialiseCurlOnce(), executor)),
      proxy_(proxySettingsFrom(env)),
      trustFile_(valueOf(env, "SSL_CERT_FILE")),
      trustDirectory_(valueOf(env, "SSL_CERT_DIR"))
{
    transfers_.setOption(CURLMOPT_MAXCONNECTS, kIdleConnectionsKept);
    transfers_.setOption(CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

ConnectionPool::Lease::Lease(ConnectionPool& pool, std::string address) : pool_(pool), address_(std::move(address))
{
    std::lock_guard lock(pool_.busyMutex_);
    keeps_ = pool_.busy_[address_]++ < kIdleConnectionsPerAddress;
}

ConnectionPool::Lease::~Lease()
{
    std::lock_guard lock(pool_.busyMutex_);
    if (--pool_.busy_[address_] == 0)
        pool_.busy_.erase(address_);
}

ConnectionPool& sharedPool(const asio::any_io_executor& executor)
{
    // Lives until the process ends; never destroyed, so no transfer outlives it.
    static ConnectionPool* const pool = new ConnectionPool(executor, processEnvironment());
    return *pool;
}

} // namespace quillfen::broker
