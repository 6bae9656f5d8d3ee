// Fuzzing the request head reader and the router: same answer however the bytes arrive, sound heads, safe dispatch.
//
// The input is what a client sends on one connection. Heads are read one
// after another while the requests carry no body (a body needs the
// connection's body reader); each is read once whole and once in pieces cut
// where the input's own bytes say, and each read head is dispatched.
#include "http/request.hpp"
#include "http/router.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace quillfen::http;
using Status = RequestHeadReader::Status;

constexpr std::string_view metricsPath = "/metrics";
// Bounds how many heads are read from one input, so a long run of bodiless requests still ends
// quickly.
constexpr std::size_t maxHeadsPerInput = 8;

// Only the byte count is printed; abort() ends the run so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view bytes)
{
    std::fprintf(stderr, "request head fuzz: %s (%zu bytes)\n", what, bytes.size());
    std::abort();
}

void check(bool holds, const char* what, std::string_view bytes)
{
    if (!holds)
        fail(what, bytes);
}

using Fields = std::vector<std::pair<std::string_view, std::string>>;

// What one read leaves behind; fields is filled only when status is complete, so sameReading can
// compare it directly.
struct Reading {
    Status status = Status::needMore;
    Refusal refusal = Refusal::badRequest;
    std::size_t headLength = 0;
    RequestHead head;
    Fields fields; // of a complete head
};

// Reads one head from bytes as they pile up on a connection: all at once
// when seed is 0, else in pieces whose sizes follow from seed.
Reading readHead(std::string_view bytes, std::uint32_t seed)
{
    RequestHeadReader reader;
    Reading out;
    // With seed 0, end starts at the full size, so examine runs once on all the bytes and the loop
    // stops after one pass.
    std::size_t end = seed == 0 ? bytes.size() : 0;
    while (true) {
        if (seed != 0) {
            // Each step draws a new seed from a linear congruential rule; the input stays the
            // same, so the same seed always cuts the same pieces.
            seed = seed * 1103515245u + 12345u;
            // When (seed >> 16) % 4 is 0, the step is 1 to 400 bytes; otherwise it is 1 to 8.
            // Mostly tiny pieces with an occasional large jump, so lines are split both mid-token
            // and across several lines.
            const std::size_t step = (seed >> 16) % 4 == 0 ? 1 + (seed >> 20) % 400 : 1 + (seed >> 20) % 8;
            end = std::min(bytes.size(), end + step);
        }
        // The reader always gets the whole prefix received so far, not just the new bytes, as if
        // the bytes were piling up on a connection.
        out.status = reader.examine(bytes.substr(0, end));
        // Stops at the first answer other than needMore, or once every byte has been shown;
        // needMore with all bytes shown stays needMore.
        if (out.status != Status::needMore || end == bytes.size())
            break;
    }
    out.refusal = reader.refusal();
    out.headLength = reader.headLength();
    out.head = reader.head();
    if (out.status == Status::complete) {
        // Header lines are taken again from the head's own bytes, so both readings can be compared
        // by the fields they actually hold.
        HeaderFields walk(bytes.substr(0, out.headLength));
        while (auto field = walk.next())
            out.fields.emplace_back(field->name, field->value);
    }
    return out;
}

bool sameReading(const Reading& a, const Reading& b)
{
    // A refusal is compared only by its reason, and needMore has nothing more to compare; only
    // complete heads are compared field by field.
    if (a.status != b.status)
        return false;
    if (a.status == Status::refused)
        return a.refusal == b.refusal;
    if (a.status == Status::needMore)
        return true;
    const Request& x = a.head.request;
    const Request& y = b.head.request;
    return a.headLength == b.headLength && x.method == y.method && x.target == y.target && x.path == y.path
        && x.rawQuery == y.rawQuery && x.versionMinor == y.versionMinor && a.fields == b.fields
        && a.head.versionMajor == b.head.versionMajor && a.head.framing == b.head.framing
        && a.head.contentLength == b.head.contentLength && a.head.close == b.head.close
        && a.head.wants10KeepAlive == b.head.wants10KeepAlive && a.head.expectation == b.head.expectation
        && a.head.preface == b.head.preface;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 lowers ASCII letters, so 'F' and 'f' both give 15; digits were already
    // handled above, and any other byte gives -1.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The bytes that a path written with per-cent escapes stands for; nothing
// when an escape is broken.
std::optional<std::string> decodePath(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more hex digits; a trailing "%4" or a "%G1" makes the whole path
        // undecodable.
        if (text.size() - i < 3 || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        // Together with the loop's ++i this skips all three bytes: "%41x" yields "Ax".
        i += 2;
    }
    return out;
}

bool isVisibleAscii(std::string_view text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, DEL and every byte of 0x80 or above count as not visible.
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

bool hasControlOrBlank(std::string_view text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Unlike isVisibleAscii, bytes of 0x80 and above pass here; only blanks, C0 controls and
        // DEL are caught.
        if (byte <= 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// A head that was read whole: what its request line and header lines may hold.
void checkHead(const Reading& reading, std::string_view bytes)
{
    const RequestHead& head = reading.head;
    const Request& request = head.request;
    // headLength must be positive before bytes[headLength - 1] is read on the next line.
    check(reading.headLength > 0 && reading.headLength <= bytes.size(), "head length out of range", bytes);
    check(bytes[reading.headLength - 1] == '\n', "head does not end with a line feed", bytes);
    check(isToken(request.method), "method is not a token", bytes);
    check(!request.target.empty() && !hasControlOrBlank(request.target), "target holds a blank or control byte",
          bytes);
    check(bytes.substr(0, reading.headLength).starts_with(request.method + " " + request.target + " "),
          "request line not taken from the head's first bytes", bytes);
    // A preface head skips the version, path and header checks below, and it is never routed.
    if (head.preface)
        return;
    check(head.versionMajor == 1, "a version other than 1.x was read", bytes);
    // Only targets starting with "/" are split into a decoded path and a raw query; for
    // "/a%20b?x", path is "a b" after the slash and rawQuery is "x".
    if (request.target.front() == '/') {
        const std::string_view target = request.target;
        const auto question = target.find('?');
        const auto path = decodePath(target.substr(0, question));
        check(path && *path == request.path, "path is not the decoded target path", bytes);
        check(request.rawQuery == (question == std::string_view::npos ? "" : target.substr(question + 1)),
              "query is not the target's", bytes);
    }
    for (const auto& [name, value] : reading.fields) {
        check(isToken(name), "header name is not a token", bytes);
        check(isValidHeaderValue(value), "header value holds a control byte", bytes);
    }
    // A Content-Length of 0 must not give length framing, and a positive length must.
    check((head.framing == BodyFraming::length) == (head.contentLength > 0), "length framing without length", bytes);
    if (head.framing == BodyFraming::chunked)
        check(request.versionMinor >= 1, "chunked body read from an HTTP/1.0 request", bytes);
}

// Dispatch: "*" and CONNECT aside, a request reaches a handler only on a
// clean path, "/metrics" only on that very path; a redirect goes to a
// same-origin clean path that needs no further redirect.
void checkRoute(const Router& router, const Handler* root, const Handler* metrics, const Request& request,
                std::string_view bytes)
{
    const Route route = router.route(request);
    // A "*" target is answered by the server itself: OPTIONS gets optionsStar, and any other
    // method gets badStar.
    if (request.target == "*") {
        check(route.kind == (request.method == "OPTIONS" ? Route::Kind::optionsStar : Route::Kind::badStar),
              "\"*\" target not answered by the server", bytes);
        return;
    }
    const bool connect = request.method == "CONNECT";
    switch (route.kind) {
    case Route::Kind::optionsStar:
    case Route::Kind::badStar:
        // fail never returns, so these cases do not fall through into notFound.
        fail("\"*\" answer for another target", bytes);
    case Route::Kind::notFound:
        check(connect, "no route for a request other than CONNECT", bytes);
        return;
    case Route::Kind::handler:
        check(connect || cleanPath(request.path) == request.path, "handler reached on an unclean path", bytes);
        check(route.handler == (request.path == metricsPath ? metrics : root), "wrong handler", bytes);
        return;
    case Route::Kind::redirect:
        break;
    }
    check(!connect, "CONNECT redirected", bytes);
    const std::string& location = route.location;
    // A location starting with "//" or "/\" could be taken as another host, so it would leave the
    // origin.
    check(location.starts_with("/") && !location.starts_with("//") && !location.starts_with("/\\"),
          "redirect leaves the origin", bytes);
    check(!hasControlOrBlank(location), "redirect location holds a blank or control byte", bytes);
    const auto question = location.find('?');
    check(isVisibleAscii(std::string_view(location).substr(0, question)), "redirect path not encoded", bytes);
    // The location is parsed again as a GET target; its path must be the cleaned path and must
    // already be clean, so one redirect is enough.
    const auto followed = parseRequestTarget("GET", location);
    check(followed.has_value(), "redirect location cannot be requested", bytes);
    check(followed->path == cleanPath(request.path), "redirect does not lead to the clean path", bytes);
    check(cleanPath(followed->path) == followed->path, "redirect leads to another redirect", bytes);
    check(followed->rawQuery == request.rawQuery, "redirect changed the query", bytes);
}

const Router& theRouter()
{
    // Built once, on the first call; both handlers do nothing, because only their identity is
    // compared in checkRoute.
    static const Router router = [] {
        Router r;
        r.handle("/", [](ResponseWriter&, const Request&) -> boost::asio::awaitable<void> { co_return; });
        r.handle(std::string(metricsPath),
                 [](ResponseWriter&, const Request&) -> boost::asio::awaitable<void> { co_return; });
        return r;
    }();
    return router;
}

// The handlers of theRouter(), found by dispatching their own paths.
const Handler* handlerFor(std::string_view path)
{
    Request request;
    request.method = "GET";
    request.target = std::string(path);
    request.path = std::string(path);
    // Assumes "/" and "/metrics" route to their handlers when given as clean GET paths; the
    // returned pointer is what checkRoute expects.
    return theRouter().route(request).handler;
}

std::uint32_t seedOf(std::string_view bytes)
{
    // This is 32-bit FNV-1a over the input bytes; the final | 1u makes the seed nonzero, which
    // selects the piecewise branch of readHead.
    std::uint32_t seed = 2166136261u;
    for (char c : bytes)
        seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    return seed | 1u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so the router and its handlers are looked up once per process rather than once per
    // input.
    static const Handler* root = handlerFor("/");
    static const Handler* metrics = handlerFor(metricsPath);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::uint32_t seed = seedOf(rest);
    for (std::size_t n = 0; n < maxHeadsPerInput && !rest.empty(); ++n) {
        const Reading whole = readHead(rest, 0);
        // Each head gets its own cut; | 1u keeps seed + n from being 0, which would mean reading
        // whole.
        const Reading pieces = readHead(rest, (seed + static_cast<std::uint32_t>(n)) | 1u);
        check(sameReading(whole, pieces), "answer depends on how the bytes arrive", rest);
        // A refused head or a truncated one ends the input; the bytes after it are not a head.
        if (whole.status != Status::complete)
            break;
        checkHead(whole, rest);
        if (!whole.head.preface)
            checkRoute(theRouter(), root, metrics, whole.head.request, rest);
        // After a head that announces a body or closes the connection, the following bytes are not
        // a next head, so reading stops.
        if (whole.head.framing != BodyFraming::none || whole.head.close)
            break;
        // The next head starts right after this head's final line feed.
        rest.remove_prefix(whole.headLength);
    }
    return 0;
}
