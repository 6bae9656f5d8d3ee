// Reading a listen address ("host:port") into a socket address, with the failure texts of serving.
#include "http/listen_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <memory>
#include <optional>

namespace quillfen::http {
namespace {

// The empty address becomes this: no host, and the service name "http" looked up in the service
// database.
constexpr std::string_view defaultListenAddress = ":http";
constexpr std::string_view missingPort = "missing port in address";
constexpr std::string_view tooManyColons = "too many colons in address";
constexpr std::string_view missingBracket = "missing ']' in address";
constexpr std::string_view unexpectedOpen = "unexpected '[' in address";
constexpr std::string_view unexpectedClose = "unexpected ']' in address";
constexpr std::string_view invalidPort = "invalid port";
constexpr std::string_view unknownPort = "unknown port";
constexpr std::string_view noSuchHost = "no such host";

// Gives "address <address>: <reason>", for example "address localhost: missing port in address".
std::string addressError(std::string_view address, std::string_view reason)
{
    std::string text = "address ";
    text.append(address).append(": ").append(reason);
    return text;
}

// Prefixes a failure met while reading the address: "listen tcp: " followed by the cause.
std::string listenFailure(std::string_view cause)
{
    std::string text(listenFailurePrefix);
    text.append(": ").append(cause);
    return text;
}

// The port of a service: a number (optionally signed, empty for 0) or a name
// in the service database. The failure text on error.
std::variant<int, std::string> lookupPort(const std::string& service)
{
    if (service.empty())
        return 0;
    std::string_view digits = service;
    bool negative = false;
    // One leading sign is removed: "+80" gives 80, while "-80" is read and then refused as
    // negative, as is "-0".
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A bare sign leaves no digits, so "+" is not numeric and goes to the service lookup.
    bool numeric = !digits.empty();
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            numeric = false;
            break;
        }
        // The value stops growing once it passes 65536, so a long run of digits cannot overflow
        // and still ends above 65535, to be refused.
        if (value <= 65536)
            value = value * 10 + (c - '0');
    }
    if (numeric) {
        if (negative || value > 65535)
            return addressError(service, invalidPort);
        return static_cast<int>(value);
    }
    servent entry{};
    servent* found = nullptr;
    char storage[1024];
    // The reentrant lookup writes into the caller's 1024-byte storage; failure or no match gives
    // "lookup tcp/<service>: unknown port".
    if (::getservbyname_r(service.c_str(), "tcp", &entry, storage, sizeof storage, &found) != 0 || !found)
        return "lookup tcp/" + service + ": " + std::string(unknownPort);
    // The service database gives the port in network byte order; ntohs turns it into a number.
    return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

// The host as an address: IP literals directly, names through the resolver.
std::variant<ListenAddress, std::string> lookupHost(const std::string& host, int port)
{
    ListenAddress out;
    out.port = port;
    // Without a host no resolver is asked: anyHost stands for every local address, and the socket
    // address stays zeroed.
    if (host.empty()) {
        out.anyHost = true;
        return out;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        // No name, no data or an empty list reads "no such host"; other resolver codes use the
        // resolver's own text.
        std::string reason = rc == EAI_NONAME || rc == EAI_NODATA || !list ? std::string(noSuchHost)
                                                                           : std::string(::gai_strerror(rc));
        return "lookup " + host + ": " + reason;
    }
    // From here the list is freed on return, after its chosen entry has been copied out.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    const addrinfo* chosen = list;
    // The first IPv4 entry wins; when there is none, the list's first entry is taken.
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    // No service was given to the resolver, so the copied address has port zero until the caller
    // sets it.
    std::memcpy(&out.address, chosen->ai_addr, chosen->ai_addrlen);
    out.length = chosen->ai_addrlen;
    return out;
}

} // namespace

std::variant<HostPort, std::string> splitHostPort(std::string_view address)
{
    // The port starts after the last colon, so an unbracketed "::1:80" leaves host "::1", which
    // holds a colon and is refused as too many colons.
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return addressError(address, missingPort);
    std::string_view host;
    std::size_t openSearch = 0;
    std::size_t closeSearch = 0;
    // For "[::1]:80", close is 4 and colon 5, so host is "::1". "[::1]" lacks a port; "[::1]x:80"
    // reads missing port, "[::1]::80" too many colons.
    if (!address.empty() && address.front() == '[') {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos)
            return addressError(address, missingBracket);
        if (close + 1 == address.size())
            return addressError(address, missingPort);
        if (close + 1 != colon)
            return addressError(address, address[close + 1] == ':' ? tooManyColons : missingPort);
        host = address.substr(1, close - 1);
        // After a bracketed host, the searches skip its own brackets: '[' from index 1 and ']'
        // from after close, so any further bracket is refused.
        openSearch = 1;
        closeSearch = close + 1;
    } else {
        host = address.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return addressError(address, tooManyColons);
    }
    // Without brackets both searches start at 0, so "a]:80" fails with unexpected ']'.
    if (address.find('[', openSearch) != std::string_view::npos)
        return addressError(address, unexpectedOpen);
    if (address.find(']', closeSearch) != std::string_view::npos)
        return addressError(address, unexpectedClose);
    // The port text may be empty: "host:" gives an empty port, which lookupPort reads as 0.
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

std::string socketAddressText(const sockaddr* address)
{
    // The buffer holds the longest IPv6 text and starts zeroed, so a failed conversion leaves
    // empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    // Every family other than IPv6 is read as IPv4.
    auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

std::variant<ListenAddress, std::string> resolveListenAddress(std::string_view address)
{
    if (address.empty())
        address = defaultListenAddress;
    // The three steps run in order and the first failure ends it, wrapped as "listen tcp: ...":
    // ":8080" gives an empty host and port 8080, hence anyHost and the text ":8080".
    auto split = splitHostPort(address);
    if (auto* failure = std::get_if<std::string>(&split))
        return listenFailure(*failure);
    auto& [host, service] = std::get<HostPort>(split);
    auto port = lookupPort(service);
    if (auto* failure = std::get_if<std::string>(&port))
        return listenFailure(*failure);
    auto resolved = lookupHost(host, std::get<int>(port));
    if (auto* failure = std::get_if<std::string>(&resolved))
        return listenFailure(*failure);
    ListenAddress out = std::move(std::get<ListenAddress>(resolved));
    // The port goes into the resolved socket address only now, since the resolver was asked
    // without a service.
    if (out.anyHost) {
        out.text = ":" + std::to_string(out.port);
    } else {
        auto* family = reinterpret_cast<sockaddr*>(&out.address);
        if (family->sa_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&out.address)->sin6_port = htons(static_cast<uint16_t>(out.port));
        else
            reinterpret_cast<sockaddr_in*>(&out.address)->sin_port = htons(static_cast<uint16_t>(out.port));
        out.text = socketAddressText(family);
    }
    return out;
}

} // namespace quillfen::http
