// Reading a request head (request line and header lines) from the bytes of a connection.
#include "http/request_head.hpp"

#include "http/header_rules.hpp"
#include "http/request_target.hpp"

#include <algorithm>
#include <optional>

namespace quillfen::http {
namespace {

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

} // namespace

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
            return finish();
        }
        if (!takeHeaderLine(line))
            return refuse(Refusal::badRequest);
    }
}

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
    if (!isToken(method) || !version)
        return false;
    auto parsed = parseRequestTarget(method, target);
    if (!parsed)
        return false;
    Request& request = head_.request;
    request.method = std::string(method);
    request.target = std::string(target);
    request.path = std::move(parsed->path);
    request.rawQuery = std::move(parsed->rawQuery);
    request.versionMinor = version->minor;
    head_.versionMajor = version->major;
    return true;
}

bool RequestHeadReader::takeHeaderLine(std::string_view line)
{
    auto& headers = head_.request.headers;
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the value of the header before it.
        if (headers.empty())
            return false;
        std::string_view more = trimValue(line);
        if (!more.empty()) {
            std::string& value = headers.back().second;
            if (!value.empty())
                value.push_back(' ');
            value.append(more);
        }
        return true;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimValue(line.substr(colon + 1))));
    return true;
}

RequestHeadReader::Status RequestHeadReader::finish()
{
    Request& request = head_.request;
    const bool atLeast11 = head_.versionMajor > 1 || (head_.versionMajor == 1 && request.versionMinor >= 1);
    head_.preface = head_.versionMajor == 2 && request.versionMinor == 0 && request.method == "PRI" &&
                    request.target == "*";

    const std::string* firstConnection = nullptr;
    const std::string* firstExpect = nullptr;
    const std::string* firstContentLength = nullptr;
    const std::string* host = nullptr;
    int transferEncodings = 0;
    int hosts = 0;
    bool chunked = false;
    bool contentLengthsDiffer = false;
    bool connectionClose = false;
    bool connectionKeepAlive = false;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            ++transferEncodings;
            chunked = equalsIgnoringCase(value, "chunked");
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            if (!firstContentLength)
                firstContentLength = &value;
            else if (*firstContentLength != value)
                contentLengthsDiffer = true;
        } else if (equalsIgnoringCase(name, "Connection")) {
            if (!firstConnection)
                firstConnection = &value;
            connectionClose = connectionClose || listHasToken(value, "close");
            connectionKeepAlive = connectionKeepAlive || listHasToken(value, "keep-alive");
        } else if (equalsIgnoringCase(name, "Expect")) {
            if (!firstExpect)
                firstExpect = &value;
        } else if (equalsIgnoringCase(name, "Host")) {
            ++hosts;
            host = &value;
        }
    }

    if (head_.preface) {
        head_.close = true;
        return Status::complete;
    }

    // Body framing: a transfer coding counts from HTTP/1.1 on and must be chunked alone.
    if (atLeast11 && transferEncodings > 0) {
        if (transferEncodings != 1 || !chunked)
            return refuse(Refusal::unsupportedTransferEncoding);
        head_.framing = BodyFraming::chunked;
    } else if (firstContentLength) {
        if (contentLengthsDiffer)
            return refuse(Refusal::badRequest);
        auto length = parseLength(*firstContentLength);
        if (!length)
            return refuse(Refusal::badRequest);
        head_.contentLength = *length;
        head_.framing = *length > 0 ? BodyFraming::length : BodyFraming::none;
    }

    if (head_.versionMajor != 1)
        return refuse(Refusal::unsupportedVersion);
    if (atLeast11 && hosts == 0 && request.method != "CONNECT")
        return refuse(Refusal::missingHost);
    if (hosts == 1 && !isValidHostValue(*host))
        return refuse(Refusal::malformedHost);
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            return refuse(Refusal::invalidHeaderName);
        if (!isValidHeaderValue(value))
            return refuse(Refusal::invalidHeaderValue);
    }

    const bool firstNamesClose = firstConnection && listHasToken(*firstConnection, "close");
    if (atLeast11)
        head_.close = connectionClose || firstNamesClose;
    else
        head_.close = connectionClose || !connectionKeepAlive;
    head_.wants10KeepAlive = !atLeast11 && firstConnection && listHasToken(*firstConnection, "keep-alive");
    if (firstExpect)
        head_.expect = *firstExpect;
    return Status::complete;
}

} // namespace quillfen::http
