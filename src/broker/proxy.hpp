// Which proxy, if any, carries a broker request: chosen from the environment variables that the
// broker client reads once (the proxies, the CGI marker and the trust store).
#pragma once

#include "text/result.hpp"

#include <map>
#include <string>
#include <string_view>

namespace quillfen::broker {

// A snapshot of environment variables by name (absent names are not present).
using Environment = std::map<std::string, std::string>;

// The process environment's values of the names the broker client reads
// (HTTP_PROXY, HTTPS_PROXY, NO_PROXY in both cases, REQUEST_METHOD,
// SSL_CERT_FILE, SSL_CERT_DIR).
Environment processEnvironment();

// The value of name, or empty when absent.
std::string valueOf(const Environment& env, const std::string& name);

// The proxy variables as read once from the environment.
struct ProxySettings {
    std::string httpProxy;  // HTTP_PROXY, else http_proxy
    std::string httpsProxy; // HTTPS_PROXY, else https_proxy
    std::string noProxy;    // NO_PROXY, else no_proxy
    bool cgi = false;       // REQUEST_METHOD is set (non-empty)
};

ProxySettings proxySettingsFrom(const Environment& env);

// Refusal of the HTTP proxy when the process runs as a CGI program, where a
// client's "Proxy" request header would arrive as HTTP_PROXY.
inline constexpr std::string_view kCgiProxyRefusal =
    "proxy: HTTP proxy from the environment not used while REQUEST_METHOD is set (CGI program)";

// The proxy URL for a request to scheme://hostname:port (port empty: the
// scheme's default), empty to go direct; or the refusal that makes the send
// fail (kCgiProxyRefusal). "https" uses only the HTTPS values, "http" only the
// HTTP ones; localhost, loopback addresses and hosts that the no-proxy list
// names go direct. A proxy value without "://" is taken as an http:// URL.
text::Result<std::string> chooseProxy(const ProxySettings& settings, std::string_view scheme,
                                      std::string_view hostname, std::string_view port);

// True when the no-proxy list (comma-separated: "*", IP addresses, CIDR
// ranges, domain names with an optional ":port"; "name" covers the name and
// its subdomains, ".name" and "*.name" only the subdomains) covers the host.
bool noProxyCovers(std::string_view list, std::string_view hostname, std::string_view port);

} // namespace quillfen::broker
