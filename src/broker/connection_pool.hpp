// The broker client's process-wide pool of kept-alive connections, with the
// proxy and trust-store settings read once from the environment.
#pragma once

#include "broker/curl_multi.hpp"
#include "broker/environment.hpp"
#include "broker/proxy.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <mutex>
#include <string>

namespace quillfen::broker {

// Connections to brokers, kept alive and reused by every client object that
// uses the pool. Safe to use from any thread of the executor's context.
class ConnectionPool {
public:
    // env: the environment as read at the pool's creation.
    ConnectionPool(asio::any_io_executor executor, const Environment& env);

    CurlMulti& transfers() { return transfers_; }

    // Counts an exchange with a broker address (scheme, host, port, proxy)
    // while it lasts. keepsConnection() is false for the third and every
    // further exchange that runs at the same time with one address: its
    // connection is closed afterwards, so that at most two stay idle.
    class Lease {
    public:
        Lease(ConnectionPool& pool, std::string address);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        bool keepsConnection() const { return keeps_; }

    private:
        ConnectionPool& pool_;
        std::string address_;
        bool keeps_;
    };
    const ProxySettings& proxySettings() const { return proxy_; }
    const std::string& trustFile() const { return trustFile_; }           // SSL_CERT_FILE
    const std::string& trustDirectory() const { return trustDirectory_; } // SSL_CERT_DIR

private:
    CurlMulti transfers_;
    std::mutex busyMutex_;
    std::map<std::string, int> busy_; // exchanges in progress per broker address
    ProxySettings proxy_;
    std::string trustFile_;
    std::string trustDirectory_;
};

// The one pool of the process, made at the first call (reading the process
// environment then) on the given executor's context; later calls return it.
ConnectionPool& sharedPool(const asio::any_io_executor& executor);

} // namespace quillfen::broker
