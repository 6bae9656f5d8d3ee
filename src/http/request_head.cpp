// Reading a request head (request line and header lines) from the bytes of a connection.
#include "http/request_head.hpp"

#include "http/header_rules.hpp"
#include "http/request_target.hpp"

#include <algorithm>

namespace quillfen::http {
namespace {

constexpr std::string_view continueExpectation = "100-continue";

struct Version {
    int major;
    int minor;
};

// "HTTP/" digit "." digit.
std::optional<Version> parseVersion(std::string_view text)
{
    if (text.size() != 8 || text.substr(0, 5) != "HTTP/" || text[6] != '.')
        return std::nullopt;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(text[5]) || !digit(text[7]))
        return std::nullopt;
    return Version{text[5] - '0', text[7] - '0'};
}

// Also drops a carriage return left inside a line: "v\r" is the value "v".
std::string_view trimValue(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal length without sign, at most 2^63-1.
std::optional<std::uint64_t> parseLength(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool isFolded(std::string_view line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The first line of text without its line feed and one carriage return before
// it; text loses the line and its line feed. Nothing when no line feed is left.
std::optional<std::string_view> takeLine(std::string_view& text)
{
    std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

HeaderFields::HeaderFields(std::string_view head) : rest_(head)
{
    takeLine(rest_); // the request line
}

std::optional<HeaderField> HeaderFields::next()
{
    std::string_view probe = rest_;
    auto line = takeLine(probe);
    if (!line || line->empty())
        return std::nullopt;
    rest_ = probe;
    std::size_t colon = std::min(line->find(':'), line->size());
    HeaderField field{line->substr(0, colon), trimValue(line->substr(std::min(colon + 1, line->size())))};
    bool joining = false;
    while (true) {
        probe = rest_;
        auto more = takeLine(probe);
        if (!more || !isFolded(*more))
            break;
        rest_ = probe;
        std::string_view piece = trimValue(*more);
        if (piece.empty())
            continue;
        if (!joining) {
            joined_.assign(field.value);
            joining = true;
        }
        if (!joined_.empty())
            joined_.push_back(' ');
        joined_.append(piece);
    }
    if (joining)
        field.value = joined_;
    return field;
}

// What the fields of a head say, gathered in one walk.
struct RequestHeadReader::FieldSummary {
    int transferEncodings = 0;
    bool chunked = false; // the last Transfer-Encoding is "chunked"
    bool haveLength = false;
    std::string firstLength; // a copy: a folded value does not outlive the walk's next step
    bool lengthsDiffer = false;
    bool firstConnectionSeen = false;
    bool firstConnectionKeepAlive = false;
    bool connectionClose = false;     // some Connection header names close
    bool connectionKeepAlive = false; // some Connection header names keep-alive
    bool expectSeen = false;
    Expectation expectation = Expectation::none;
    int hosts = 0;
    bool lastHostValid = true;
    std::optional<Refusal> invalidField; // the first field whose name or value is not allowed

    void add(const HeaderField& field);
};

void RequestHeadReader::FieldSummary::add(const HeaderField& field)
{
    const auto [name, value] = field;
    if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        ++transferEncodings;
        chunked = equalsIgnoringCase(value, "chunked");
    } else if (equalsIgnoringCase(name, "Content-Length")) {
        if (!haveLength) {
            haveLength = true;
            firstLength.assign(value);
        } else if (firstLength != value) {
            lengthsDiffer = true;
        }
    } else if (equalsIgnoringCase(name, "Connection")) {
        const bool close = listHasToken(value, "close");
        const bool keepAlive = listHasToken(value, "keep-alive");
        if (!firstConnectionSeen) {
            firstConnectionSeen = true;
            firstConnectionKeepAlive = keepAlive;
        }
        connectionClose = connectionClose || close;
        connectionKeepAlive = connectionKeepAlive || keepAlive;
    } else if (equalsIgnoringCase(name, "Expect")) {
        if (!expectSeen) {
            expectSeen = true;
            if (value.empty())
                expectation = Expectation::none;
            else if (listHasToken(value, continueExpectation))
                expectation = Expectation::continue100;
            else
                expectation = Expectation::other;
        }
    } else if (equalsIgnoringCase(name, "Host")) {
        ++hosts;
        lastHostValid = isValidHostValue(value);
    }
    if (!invalidField) {
        if (!isToken(name))
            invalidField = Refusal::invalidHeaderName;
        else if (!isValidHeaderValue(value))
            invalidField = Refusal::invalidHeaderValue;
    }
}

RequestHeadReader::Status RequestHeadReader::refuse(Refusal why)
{
    refusal_ = why;
    return Status::refused;
}

RequestHeadReader::Status RequestHeadReader::examine(std::string_view received)
{
    while (true) {
        std::string_view window = received.substr(0, maxHeadBytes);
        std::size_t newline = window.find('\n', std::max(scanned_, searched_));
        if (newline == std::string_view::npos) {
            searched_ = window.size();
            return received.size() >= maxHeadBytes ? refuse(Refusal::headTooLarge) : Status::needMore;
        }
        std::string_view line = received.substr(scanned_, newline - scanned_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        scanned_ = newline + 1;
        if (!haveRequestLine_) {
            if (!takeRequestLine(line))
                return refuse(Refusal::badRequest);
            haveRequestLine_ = true;
            continue;
        }
        if (line.empty()) {
            headLength_ = scanned_;
            return finish(received.substr(0, headLength_));
        }
        if (!takeHeaderLine(line))
            return refuse(Refusal::badRequest);
    }
}

// Checks the request line and notes where its parts are; the request itself
// is built once the head has ended.
bool RequestHeadReader::takeRequestLine(std::string_view line)
{
    std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return false;
    std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return false;
    std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    auto version = parseVersion(line.substr(secondSpace + 1));
    if (!isToken(method) || !version || !parseRequestTarget(method, target))
        return false;
    methodLength_ = method.size();
    targetStart_ = firstSpace + 1;
    targetLength_ = target.size();
    head_.request.versionMinor = version->minor;
    head_.versionMajor = version->major;
    return true;
}

// Only what refuses a head at once is checked here: a line that neither
// holds a colon nor continues a field. The fields themselves are judged in finish.
bool RequestHeadReader::takeHeaderLine(std::string_view line)
{
    if (isFolded(line))
        return haveField_;
    if (line.find(':') == std::string_view::npos)
        return false;
    haveField_ = true;
    return true;
}

RequestHeadReader::Status RequestHeadReader::finish(std::string_view head)
{
    buildRequest(head);
    head_.preface = head_.versionMajor == 2 && head_.request.versionMinor == 0 && head_.request.method == "PRI" &&
                    head_.request.target == "*";
    if (head_.preface) {
        head_.close = true;
        return Status::complete;
    }

    FieldSummary fields;
    HeaderFields walk(head);
    while (auto field = walk.next())
        fields.add(*field);

    if (auto refusal = decideFraming(fields))
        return refuse(*refusal);
    if (auto refusal = namedChecks(fields))
        return refuse(*refusal);
    decidePersistence(fields);
    head_.expectation = fields.expectation;
    return Status::complete;
}

void RequestHeadReader::buildRequest(std::string_view head)
{
    Request& request = head_.request;
    request.method = std::string(head.substr(0, methodLength_));
    request.target = std::string(head.substr(targetStart_, targetLength_));
    // The target passed this parse when its line was taken.
    auto target = parseRequestTarget(request.method, request.target);
    request.path = std::move(target->path);
    request.rawQuery = std::move(target->rawQuery);
}

// A transfer coding counts from HTTP/1.1 on and must be chunked alone; it
// overrides any Content-Length.
std::optional<Refusal> RequestHeadReader::decideFraming(const FieldSummary& fields)
{
    if (head_.atLeastHttp11() && fields.transferEncodings > 0) {
        if (fields.transferEncodings != 1 || !fields.chunked)
            return Refusal::unsupportedTransferEncoding;
        head_.framing = BodyFraming::chunked;
    } else if (fields.haveLength) {
        if (fields.lengthsDiffer)
            return Refusal::badRequest;
        auto length = parseLength(fields.firstLength);
        if (!length)
            return Refusal::badRequest;
        head_.contentLength = *length;
        head_.framing = *length > 0 ? BodyFraming::length : BodyFraming::none;
    }
    return std::nullopt;
}

std::optional<Refusal> RequestHeadReader::namedChecks(const FieldSummary& fields) const
{
    if (head_.versionMajor != 1)
        return Refusal::unsupportedVersion;
    if (head_.atLeastHttp11() && fields.hosts == 0 && head_.request.method != "CONNECT")
        return Refusal::missingHost;
    // Several Host headers are let through here; only a lone one is judged.
    if (fields.hosts == 1 && !fields.lastHostValid)
        return Refusal::malformedHost;
    return fields.invalidField;
}

// An HTTP/1.1 connection stays unless a Connection header names close; an
// HTTP/1.0 one only when some Connection header names keep-alive and none close.
void RequestHeadReader::decidePersistence(const FieldSummary& fields)
{
    if (head_.atLeastHttp11())
        head_.close = fields.connectionClose;
    else
        head_.close = fields.connectionClose || !fields.connectionKeepAlive;
    head_.wants10KeepAlive = !head_.atLeastHttp11() && fields.firstConnectionKeepAlive;
}

} // namespace quillfen::http
