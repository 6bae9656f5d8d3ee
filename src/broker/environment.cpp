// The environment variables the broker client reads: proxies, CGI marker, trust store.
#include "broker/environment.hpp"

#include <cstdlib>

namespace quillfen::broker {

Environment processEnvironment()
{
    static const char* const names[] = {
        "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
        "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
    };
    Environment env;
    for (const char* name : names)
        if (const char* value = std::getenv(name))
            env.emplace(name, value);
    return env;
}

std::string valueOf(const Environment& env, const std::string& name)
{
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

} // namespace quillfen::broker
