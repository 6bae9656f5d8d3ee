// Which proxy, if any, carries a broker request: chosen from the environment.
#include "broker/proxy.hpp"

#include "broker/url.hpp"
#include "text/text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quillfen::broker {
namespace {

// The upper-case name wins unless it is absent or empty; then the lower-case one is read.
std::string firstSet(const Environment& env, const char* upper, const char* lowerName)
{
    std::string value = valueOf(env, upper);
    return value.empty() ? valueOf(env, lowerName) : value;
}

// An IP address as 16 bytes (IPv4 mapped into IPv6) and whether it was IPv4.
struct Address {
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;
};

std::optional<Address> parseAddress(std::string_view text)
{
    // Brackets are stripped so that "[::1]" parses like "::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    std::string s(text);
    Address a;
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        a.v4 = true;
        a.bytes[10] = a.bytes[11] = 0xff;
        std::memcpy(a.bytes.data() + 12, &v4, 4);
        return a;
    }
    if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1)
        return a;
    return std::nullopt;
}

bool isLoopback(std::string_view hostname)
{
    if (text::equalsIgnoringCase(hostname, "localhost"))
        return true;
    auto a = parseAddress(hostname);
    if (!a)
        return false;
    static const std::array<unsigned char, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool mapped = a->bytes[10] == 0xff && a->bytes[11] == 0xff &&
                  std::all_of(a->bytes.begin(), a->bytes.begin() + 10, [](unsigned char b) { return b == 0; });
    // True for 127.x.x.x, plain or mapped, and for ::1. Any other address, or a name other than
    // localhost, is not loopback.
    return (mapped && a->bytes[12] == 127) || a->bytes == v6Loopback;
}

bool inRange(const Address& host, std::string_view cidr)
{
    auto slash = cidr.find('/');
    // Called only for entries that contain '/'. The network part may be IPv4 or IPv6, with or
    // without brackets.
    auto net = parseAddress(cidr.substr(0, slash));
    if (!net)
        return false;
    std::string_view bitsText = cidr.substr(slash + 1);
    // At most three digits, so the prefix length cannot overflow bits.
    if (bitsText.empty() || bitsText.size() > 3)
        return false;
    int bits = 0;
    for (char c : bitsText) {
        if (!text::isDigit(c))
            return false;
        bits = bits * 10 + (c - '0');
    }
    // IPv4 prefix lengths count from byte 12 of the mapped form. A /8 becomes 104, comparing bytes
    // 0 to 12 whole, so only hosts with the ::ffff: prefix can match. A /33 becomes 129 and is
    // rejected.
    if (net->v4)
        bits += 96;
    if (bits > 128)
        return false;
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        // Whole bytes are compared while 8 or more bits remain, then a mask of the high bits. An
        // IPv4 /20 is 116 bits: 14 whole bytes, then mask 0xf0 on byte 14.
        unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
        if ((host.bytes[i] & mask) != (net->bytes[i] & mask))
            return false;
    }
    return true;
}

// Splits "name:port" (or "[v6]:port"); a bare IPv6 address has no port.
std::pair<std::string_view, std::string_view> splitPort(std::string_view entry)
{
    // Examples: "[::1]:8080" gives "::1" and "8080". "[::1]:" gives no port. Without ']' the whole
    // entry is the name.
    if (!entry.empty() && entry.front() == '[') {
        auto close = entry.find(']');
        if (close == std::string_view::npos)
            return {entry, {}};
        std::string_view rest = entry.substr(close + 1);
        return {entry.substr(1, close - 1), rest.size() > 1 && rest[0] == ':' ? rest.substr(1) : std::string_view{}};
    }
    auto colon = entry.rfind(':');
    // More than one colon outside brackets marks a bare IPv6 address, taken whole with no port.
    if (colon == std::string_view::npos || entry.find(':') != colon)
        return {entry, {}};
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// The choice to go without a proxy. (Named: a text converts to a Failure too.)
text::Result<std::string> direct()
{
    // A value result holding an empty string, read as going direct.
    return text::Result<std::string>(boost::system::in_place_value);
}

} // namespace

Environment processEnvironment()
{
    static const char* const names[] = {
        "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
        "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
    };
    Environment env;
    // Unset names stay absent. A name set to an empty value is present with that empty value.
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

ProxySettings proxySettingsFrom(const Environment& env)
{
    ProxySettings s;
    s.httpProxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    s.httpsProxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    s.noProxy = firstSet(env, "NO_PROXY", "no_proxy");
    // Any non-empty REQUEST_METHOD counts; an empty one does not.
    s.cgi = !valueOf(env, "REQUEST_METHOD").empty();
    return s;
}

bool noProxyCovers(std::string_view list, std::string_view hostname, std::string_view port)
{
    // The host and every entry are compared in lower case. A host that parses as an address is
    // also matched by address.
    std::string host = text::lowerAscii(hostname);
    auto hostAddress = parseAddress(host);
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string entry = text::lowerAscii(text::trimSpace(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry.empty())
            continue;
        // "*" covers every host, whatever entries come before or after it.
        if (entry == "*")
            return true;
        // A CIDR entry matches only a host written as an address, and it ignores the port.
        if (entry.find('/') != std::string::npos) {
            if (hostAddress && inRange(*hostAddress, entry))
                return true;
            continue;
        }
        auto [name, entryPort] = splitPort(entry);
        // Entry ports are compared as text with the request's port, which chooseProxy fills with
        // the scheme's default when empty.
        if (!entryPort.empty() && entryPort != port)
            continue;
        if (auto entryAddress = parseAddress(name)) {
            if (hostAddress && hostAddress->bytes == entryAddress->bytes)
                return true;
            continue;
        }
        std::string_view n = name;
        if (n.empty())
            continue; // an entry without a host part (":80", "[]") names no host
        // "*.name" is reduced to ".name", so both forms take the next branch.
        if (n.substr(0, 2) == "*.")
            n.remove_prefix(1);
        if (n.front() == '.') {
            // Only strictly longer hosts match: ".example.com" covers "a.example.com" but not
            // "example.com".
            if (host.size() > n.size() && std::string_view(host).substr(host.size() - n.size()) == n)
                return true;
            continue;
        }
        if (host == n)
            return true;
        // A bare name covers itself and its subdomains, and needs a dot before the suffix.
        // "example.com" covers "a.example.com" but not "badexample.com".
        if (host.size() > n.size() && host[host.size() - n.size() - 1] == '.' &&
            std::string_view(host).substr(host.size() - n.size()) == n)
            return true;
    }
    return false;
}

text::Result<std::string> chooseProxy(const ProxySettings& settings, std::string_view scheme,
                                      std::string_view hostname, std::string_view port)
{
    std::string value;
    // Any other scheme leaves value empty and so goes direct.
    if (scheme == "https") {
        value = settings.httpsProxy;
    } else if (scheme == "http") {
        value = settings.httpProxy;
        // In a CGI program HTTP_PROXY may be the "Proxy" header of whoever sent
        // the request. The send fails rather than go direct, and before the
        // exemptions below: even a request that would not have used the proxy
        // shows that the environment holds one that cannot be trusted.
        if (!value.empty() && settings.cgi)
            return text::Failure{std::string(kCgiProxyRefusal), {}};
    }
    // Loopback hosts go direct without consulting the no-proxy list.
    if (value.empty() || isLoopback(hostname))
        return direct();
    // The no-proxy check needs a port to compare with entry ports.
    std::string effectivePort(port.empty() ? defaultPort(scheme) : port);
    if (noProxyCovers(settings.noProxy, hostname, effectivePort))
        return direct();
    if (value.find("://") == std::string::npos)
        value = "http://" + value;
    return text::Result<std::string>(boost::system::in_place_value, std::move(value));
}

} // namespace quillfen::broker
