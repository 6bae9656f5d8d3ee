// The listening side of the server: reading and resolving the listen address, opening the
// listening socket, the options of accepted sockets, and the texts of serving failures.
#include "http/listener.hpp"

#include "text/text.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quillfen::http {
namespace {

constexpr std::string_view defaultListenAddress = ":http";
// The backlog passed to listen; the system may lower it to its own limit.
constexpr int listenBacklog = 65535;
// Accepted sockets start keepalive probes after this many idle seconds and repeat them at the same
// interval.
constexpr int keepAliveSeconds = 15;

// "listen tcp" and what follows it in every serving failure.
constexpr std::string_view listenFailurePrefix = "listen tcp";

constexpr std::string_view missingPort = "missing port in address";
constexpr std::string_view tooManyColons = "too many colons in address";
constexpr std::string_view missingBracket = "missing ']' in address";
constexpr std::string_view unexpectedOpen = "unexpected '[' in address";
constexpr std::string_view unexpectedClose = "unexpected ']' in address";
constexpr std::string_view invalidPort = "invalid port";
constexpr std::string_view unknownPort = "unknown port";
constexpr std::string_view noSuchHost = "no such host";

// Builds a text::Failure from the text, its second member value-initialized.
text::Failure failure(std::string text)
{
    return {std::move(text), {}};
}

// Gives "address <address>: <reason>", for example "address localhost: missing port in address".
text::Failure addressFailure(std::string_view address, std::string_view reason)
{
    std::string text = "address ";
    text.append(address).append(": ").append(reason);
    return failure(std::move(text));
}

// A failure met before the address was resolved: no address stands in its line.
text::Failure unresolvedListenFailure(const text::Failure& cause)
{
    // Example: "listen tcp: address x: missing port in address".
    std::string text(listenFailurePrefix);
    text.append(": ").append(cause.text);
    return failure(std::move(text));
}

// A system call on the resolved address failed.
text::Failure callFailure(const ListenAddress& address, std::string_view call, int error)
{
    // Gives "listen tcp <resolved address>: <call>: <error text>", for example "listen tcp :80:
    // bind: permission denied".
    std::string text(listenFailurePrefix);
    text.append(" ").append(address.text).append(": ").append(call).append(": ").append(systemErrorText(error));
    return failure(std::move(text));
}

// The port of a service: a number (optionally signed, empty for 0) or a name in the service
// database.
text::Result<int> lookupPort(const std::string& service)
{
    if (service.empty())
        return 0;
    std::string_view digits = service;
    bool negative = false;
    // One leading sign is removed: "+80" gives 80, while "-80" and "-0" are read and then refused
    // as negative.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A bare sign leaves no digits, so "+" is not numeric and goes to the service lookup.
    bool numeric = !digits.empty();
    long long value = 0;
    for (char c : digits) {
        if (!text::isDigit(c)) {
            numeric = false;
            break;
        }
        // The value stops growing once it passes 65536, so a long digit run cannot overflow and
        // still ends above 65535, to be refused.
        if (value <= 65536)
            value = value * 10 + (c - '0');
    }
    if (numeric) {
        if (negative || value > 65535)
            return addressFailure(service, invalidPort);
        return static_cast<int>(value);
    }
    servent entry{};
    servent* found = nullptr;
    char storage[1024];
    // The reentrant lookup writes into the caller's 1024-byte storage; failure or no match gives
    // "lookup tcp/<service>: unknown port".
    if (::getservbyname_r(service.c_str(), "tcp", &entry, storage, sizeof storage, &found) != 0 || !found)
        return failure("lookup tcp/" + service + ": " + std::string(unknownPort));
    // The service database gives the port in network byte order.
    return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

// The host as an address: IP literals directly, names through the resolver.
text::Result<ListenAddress> lookupHost(const std::string& host, int port)
{
    ListenAddress out;
    out.port = port;
    // Without a host no resolver is asked; the wildcard address is built later by anyAddress, once
    // the socket's family is known.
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
        // No name, no data or an empty list reads "no such host"; other codes use the resolver's
        // text.
        std::string reason = rc == EAI_NONAME || rc == EAI_NODATA || !list ? std::string(noSuchHost)
                                                                           : std::string(::gai_strerror(rc));
        return failure("lookup " + host + ": " + reason);
    }
    // From here the list is freed on return, after its chosen entry has been copied out.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
    const addrinfo* chosen = list;
    // The first IPv4 entry wins; when there is none, the first entry is taken.
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    // The resolver was asked without a service, so the copied address holds port zero until
    // resolveListenAddress sets it.
    std::memcpy(&out.address, chosen->ai_addr, chosen->ai_addrlen);
    out.length = chosen->ai_addrlen;
    return out;
}

// The wildcard address for a socket of the family, with the port.
void anyAddress(int family, int port, sockaddr_storage& storage, socklen_t& length)
{
    // Zeroing first leaves flow info, scope id and padding at zero, as bind expects of unused
    // fields.
    std::memset(&storage, 0, sizeof storage);
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        // htonl puts the wildcard into network byte order, like the port beside it.
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
}

} // namespace

text::Result<HostPort> splitHostPort(std::string_view address)
{
    // The port starts after the last colon; an unbracketed IPv6 host such as "::1:80" is refused
    // as too many colons.
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return addressFailure(address, missingPort);
    std::string_view host;
    std::size_t openSearch = 0;
    std::size_t closeSearch = 0;
    if (!address.empty() && address.front() == '[') {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos)
            return addressFailure(address, missingBracket);
        if (close + 1 == address.size())
            return addressFailure(address, missingPort);
        // For "[::1]x:80" the byte after ']' is not the last colon, so it reads missing port;
        // "[::1]::80" reads too many colons.
        if (close + 1 != colon)
            return addressFailure(address, address[close + 1] == ':' ? tooManyColons : missingPort);
        host = address.substr(1, close - 1);
        // After a bracketed host the searches skip its own brackets, so any further bracket
        // anywhere is refused.
        openSearch = 1;
        closeSearch = close + 1;
    } else {
        host = address.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return addressFailure(address, tooManyColons);
    }
    if (address.find('[', openSearch) != std::string_view::npos)
        return addressFailure(address, unexpectedOpen);
    if (address.find(']', closeSearch) != std::string_view::npos)
        return addressFailure(address, unexpectedClose);
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

text::Result<ListenAddress> resolveListenAddress(std::string_view address)
{
    if (address.empty())
        address = defaultListenAddress;
    auto split = splitHostPort(address);
    // The steps run in order and stop at the first failure, which is wrapped without an address
    // since none is resolved yet.
    if (!split)
        return unresolvedListenFailure(split.error());
    auto port = lookupPort(split->port);
    if (!port)
        return unresolvedListenFailure(port.error());
    auto resolved = lookupHost(split->host, *port);
    if (!resolved)
        return unresolvedListenFailure(resolved.error());
    ListenAddress out = std::move(*resolved);
    if (out.anyHost) {
        // No host: the text is ":" and the port, for example ":8080".
        out.text = ':';
        out.text += std::to_string(out.port);
    } else {
        auto* family = reinterpret_cast<sockaddr*>(&out.address);
        // The port goes into the resolved socket address only now, in the field of its own family.
        if (family->sa_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&out.address)->sin6_port = htons(static_cast<uint16_t>(out.port));
        else
            reinterpret_cast<sockaddr_in*>(&out.address)->sin_port = htons(static_cast<uint16_t>(out.port));
        out.text = socketAddressText(family);
    }
    return out;
}

text::Result<Listener> openListener(std::string_view listenAddress)
{
    auto resolved = resolveListenAddress(listenAddress);
    if (!resolved)
        return resolved.error();
    ListenAddress& address = *resolved;

    // Without a host an IPv6 socket is tried first, so that one dual-stack socket takes both
    // families; with a host the socket follows the resolved address's family.
    int family = address.anyHost ? AF_INET6 : reinterpret_cast<sockaddr*>(&address.address)->sa_family;
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only a missing IPv6 family or protocol, and only without a host, falls back to IPv4; any
    // other socket error is reported.
    if (fd < 0 && address.anyHost && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        family = AF_INET;
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    // errno is read here, before any later call can change it.
    if (fd < 0)
        return callFailure(address, "socket", errno);

    int on = 1;
    int off = 0;
    // SO_REUSEADDR lets the port be bound again while earlier connections linger in TIME_WAIT;
    // turning IPV6_V6ONLY off lets the wildcard IPv6 socket accept IPv4 clients too, and is asked
    // only for that socket.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (address.anyHost && family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
        // errno is saved before close, which could overwrite it.
        int error = errno;
        ::close(fd);
        return callFailure(address, "setsockopt", error);
    }
    // The wildcard address is filled in only now, since its layout depends on the family the
    // socket finally got.
    if (address.anyHost)
        anyAddress(family, address.port, address.address, address.length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0) {
        int error = errno;
        ::close(fd);
        return callFailure(address, "bind", error);
    }
    if (::listen(fd, listenBacklog) != 0) {
        int error = errno;
        ::close(fd);
        return callFailure(address, "listen", error);
    }
    // Reading back the bound address shows the port the system chose when port 0 was asked, and
    // the wildcard's text, such as "[::]:8080".
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    return Listener{fd, socketAddressText(reinterpret_cast<sockaddr*>(&local))};
}

std::string socketAddressText(const sockaddr* address)
{
    // The buffer holds the longest IPv6 text and starts zeroed, so a failed conversion leaves
    // empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        std::string written = "[";
        written.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
        return written;
    }
    // Every family other than IPv6 is read as IPv4.
    auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

void setAcceptedSocketOptions(int descriptor)
{
    // Every result is ignored: a failed option leaves the socket as it was. TCP_NODELAY sends
    // small writes without waiting to join them; keepalive probes start after 15 idle seconds and
    // repeat every 15 seconds.
    int on = 1;
    int seconds = keepAliveSeconds;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

std::string systemErrorText(int error)
{
    // The program never sets a locale, so the text is the C locale's, in ASCII.
    char storage[256];
    // The pointer strerror_r returns is used rather than storage, as this form may return a static
    // text instead of filling storage; the text is then lowercased, so "Permission denied" becomes
    // "permission denied".
    return text::lowerAscii(::strerror_r(error, storage, sizeof storage));
}

} // namespace quillfen::http
