// The environment variables the broker client reads: proxies, CGI marker, trust store.
#pragma once

#include <map>
#include <string>

namespace quillfen::broker {

// A snapshot of environment variables by name (absent names are not present).
using Environment = std::map<std::string, std::string>;

// The process environment's values of the names the broker client reads
// (HTTP_PROXY, HTTPS_PROXY, NO_PROXY in both cases, REQUEST_METHOD,
// SSL_CERT_FILE, SSL_CERT_DIR).
Environment processEnvironment();

// The value of name, or empty when absent.
std::string valueOf(const Environment& env, const std::string& name);

} // namespace quillfen::broker
