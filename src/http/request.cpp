// Reading a request: the request-head reader, the header-field walker, the request target and
// the character rules of heads.
#include "http/request.hpp"

#include "text/text.hpp"

#include <algorithm>

namespace quillfen::http {
namespace {

constexpr std::string_view continueExpectation = "100-continue";

struct Version {
    int major;
    int minor;
};

// "HTTP/" digit "." digit.
std::optional<Version> parseVersion(std::string_view word)
{
    if (word.size() != 8 || word.substr(0, 5) != "HTTP/" || word[6] != '.')
        return std::nullopt;
    if (!text::isDigit(word[5]) || !text::isDigit(word[7]))
        return std::nullopt;
    return Version{word[5] - '0', word[7] - '0'};
}

// A decimal length without sign, at most 2^63-1.
std::optional<std::uint64_t> parseLength(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!text::isDigit(c))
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

// The first line of bytes without its line ending; bytes lose the line and its line feed.
// Nothing when no line feed is left.
std::optional<std::string_view> takeLine(std::string_view& bytes)
{
    std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    std::string_view line = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    return withoutCarriageReturn(line);
}

// A field's value loses the blanks around it and also a carriage return left inside its line:
// "v\r" is the value "v".
std::string_view fieldValue(std::string_view raw)
{
    return text::trimBlanksAndLineEnds(raw);
}

// The first rule of the character rules that a field breaks, if any.
std::optional<Refusal> fieldRefusal(const HeaderField& field)
{
    if (!isToken(field.name))
        return Refusal::invalidHeaderName;
    if (!isValidHeaderValue(field.value))
        return Refusal::invalidHeaderValue;
    return std::nullopt;
}

Expectation expectationOf(std::string_view value)
{
    if (value.empty())
        return Expectation::none;
    return listHasToken(value, continueExpectation) ? Expectation::continue100 : Expectation::other;
}

// Length of a URL scheme followed by ":" at the start of text, or 0.
std::size_t schemeLength(std::string_view target)
{
    if (target.empty() || !text::isAlpha(target[0]))
        return 0;
    for (std::size_t i = 1; i < target.size(); ++i) {
        char c = target[i];
        if (c == ':')
            return i;
        if (!(text::isAlnum(c) || c == '+' || c == '-' || c == '.'))
            return 0;
    }
    return 0;
}

// An authority: optional user information before "@", a host (a bracketed IPv6 literal or a
// name) and an optional ":port" of digits.
bool isValidAuthority(std::string_view authority)
{
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
        if (!std::all_of(host.begin(), host.end(), [](char c) { return isTokenChar(c) || c == ':'; }))
            return false;
    } else {
        if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.find_first_of("[]:") != std::string_view::npos || !isValidHostValue(host))
            return false;
    }
    return std::all_of(port.begin(), port.end(), text::isDigit);
}

} // namespace

std::string_view withoutCarriageReturn(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// ---- Header fields ----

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
    HeaderField field{line->substr(0, colon), fieldValue(line->substr(std::min(colon + 1, line->size())))};
    bool joining = false;
    while (true) {
        probe = rest_;
        auto more = takeLine(probe);
        if (!more || !isFolded(*more))
            break;
        rest_ = probe;
        std::string_view piece = fieldValue(*more);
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

// ---- The request-head reader ----

// What the fields of a head say, gathered in one walk; each part sums up the fields of one name.
struct RequestHeadReader::FieldSummary {
    struct TransferCodings {
        int fields = 0;
        bool lastIsChunked = false;
        void add(std::string_view value)
        {
            ++fields;
            lastIsChunked = text::equalsIgnoringCase(value, "chunked");
        }
    };
    struct Lengths {
        std::optional<std::string> first; // a copy: a folded value does not outlive the walk's next step
        bool differ = false;
        void add(std::string_view value)
        {
            if (!first)
                first.emplace(value);
            else if (*first != value)
                differ = true;
        }
    };
    struct ConnectionOptions {
        std::optional<bool> firstNamesKeepAlive;
        bool close = false;     // some Connection header names close
        bool keepAlive = false; // some Connection header names keep-alive
        void add(std::string_view value)
        {
            const bool namesClose = listHasToken(value, "close");
            const bool namesKeepAlive = listHasToken(value, "keep-alive");
            if (!firstNamesKeepAlive)
                firstNamesKeepAlive = namesKeepAlive;
            close = close || namesClose;
            keepAlive = keepAlive || namesKeepAlive;
        }
    };
    struct Hosts {
        int fields = 0;
        bool lastValid = true;
        void add(std::string_view value)
        {
            ++fields;
            lastValid = isValidHostValue(value);
        }
    };

    TransferCodings transferCodings;
    Lengths lengths;
    ConnectionOptions connection;
    std::optional<Expectation> expectation; // of the first Expect header
    Hosts hosts;
    std::optional<Refusal> invalidField; // the first field whose name or value is not allowed

    void add(const HeaderField& field)
    {
        const auto [name, value] = field;
        if (text::equalsIgnoringCase(name, "Transfer-Encoding"))
            transferCodings.add(value);
        else if (text::equalsIgnoringCase(name, "Content-Length"))
            lengths.add(value);
        else if (text::equalsIgnoringCase(name, "Connection"))
            connection.add(value);
        else if (text::equalsIgnoringCase(name, "Expect") && !expectation)
            expectation = expectationOf(value);
        else if (text::equalsIgnoringCase(name, "Host"))
            hosts.add(value);
        if (!invalidField)
            invalidField = fieldRefusal(field);
    }
};

RequestHeadReader::Status RequestHeadReader::refuse(Refusal why)
{
    refusal_ = why;
    return Status::refused;
}

RequestHeadReader::Status RequestHeadReader::examine(std::string_view received)
{
    while (true) {
        auto line = nextLine(received);
        if (!line)
            return received.size() >= maxHeadBytes ? refuse(Refusal::headTooLarge) : Status::needMore;
        if (!requestLine_) {
            if (!takeRequestLine(*line))
                return refuse(Refusal::badRequest);
            continue;
        }
        if (line->empty()) {
            headLength_ = scanned_;
            return finish(received.substr(0, headLength_));
        }
        if (!takeHeaderLine(*line))
            return refuse(Refusal::badRequest);
    }
}

// The next whole line within the largest head, searching each byte once however the bytes
// arrive; nothing until its line feed has come.
std::optional<std::string_view> RequestHeadReader::nextLine(std::string_view received)
{
    std::string_view window = received.substr(0, maxHeadBytes);
    std::size_t newline = window.find('\n', std::max(scanned_, searched_));
    if (newline == std::string_view::npos) {
        searched_ = window.size();
        return std::nullopt;
    }
    std::string_view line = received.substr(scanned_, newline - scanned_);
    scanned_ = newline + 1;
    return withoutCarriageReturn(line);
}

// Checks the request line, keeps the target's decoded path and query, and notes where the
// method and the target stand; they are copied once the head has ended.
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
    head_.request.path = std::move(parsed->path);
    head_.request.rawQuery = std::move(parsed->rawQuery);
    requestLine_ = RequestLineParts{method.size(), firstSpace + 1, target.size()};
    head_.request.versionMinor = version->minor;
    head_.versionMajor = version->major;
    return true;
}

// Only what refuses a head at once is checked here: a line that neither holds a colon nor
// continues a field. The fields themselves are judged in finish.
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
    head_.preface = isPreface();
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
    head_.expectation = fields.expectation.value_or(Expectation::none);
    return Status::complete;
}

void RequestHeadReader::buildRequest(std::string_view head)
{
    Request& request = head_.request;
    request.method = std::string(head.substr(0, requestLine_->methodLength));
    request.target = std::string(head.substr(requestLine_->targetStart, requestLine_->targetLength));
}

// The HTTP/2 connection preface: dispatched as it is, its fields unjudged.
bool RequestHeadReader::isPreface() const
{
    return head_.versionMajor == 2 && head_.request.versionMinor == 0 && head_.request.method == "PRI" &&
           head_.request.target == "*";
}

// A transfer coding counts from HTTP/1.1 on and must be chunked alone; it overrides any
// Content-Length.
std::optional<Refusal> RequestHeadReader::decideFraming(const FieldSummary& fields)
{
    if (head_.atLeastHttp11() && fields.transferCodings.fields > 0) {
        if (fields.transferCodings.fields != 1 || !fields.transferCodings.lastIsChunked)
            return Refusal::unsupportedTransferEncoding;
        head_.framing = BodyFraming::chunked;
    } else if (fields.lengths.first) {
        if (fields.lengths.differ)
            return Refusal::badRequest;
        auto length = parseLength(*fields.lengths.first);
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
    if (head_.atLeastHttp11() && fields.hosts.fields == 0 && head_.request.method != "CONNECT")
        return Refusal::missingHost;
    // Several Host headers are let through here; only a lone one is judged.
    if (fields.hosts.fields == 1 && !fields.hosts.lastValid)
        return Refusal::malformedHost;
    return fields.invalidField;
}

// An HTTP/1.1 connection stays unless a Connection header names close; an HTTP/1.0 one only
// when some Connection header names keep-alive and none close.
void RequestHeadReader::decidePersistence(const FieldSummary& fields)
{
    if (head_.atLeastHttp11())
        head_.close = fields.connection.close;
    else
        head_.close = fields.connection.close || !fields.connection.keepAlive;
    head_.wants10KeepAlive = !head_.atLeastHttp11() && fields.connection.firstNamesKeepAlive.value_or(false);
}

// ---- The request target ----

std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target)
{
    // Unlike a header value, a target may not even hold a tab.
    if (target.empty() || text::hasControl(target))
        return std::nullopt;
    if (target == "*")
        return RequestTarget{"*", ""};

    std::string authorityForm;
    if (method == "CONNECT" && target.front() != '/') {
        authorityForm = "http://";
        authorityForm.append(target);
        target = authorityForm;
    }

    std::size_t scheme = target.front() == '/' ? 0 : schemeLength(target);
    if (target.front() != '/' && scheme == 0)
        return std::nullopt;
    std::string_view rest = scheme ? target.substr(scheme + 1) : target;

    RequestTarget out;
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        out.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (scheme) {
        if (rest.empty() || rest.front() != '/')
            return out; // opaque form: no path
        if (rest.substr(0, 2) == "//") {
            std::string_view authority = rest.substr(2);
            std::size_t slash = authority.find('/');
            rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
            if (!isValidAuthority(authority.substr(0, slash)))
                return std::nullopt;
        }
    }
    auto path = text::percentDecodeStrict(rest);
    if (!path)
        return std::nullopt;
    out.path = std::move(*path);
    return out;
}

// ---- Character rules ----

bool isTokenChar(char c)
{
    if (text::isAlnum(c))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), isTokenChar);
}

bool isValidHeaderValue(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char ch) {
        return text::isControl(ch) && ch != '\t';
    });
}

bool isValidHostValue(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        if (text::isAlnum(c))
            return true;
        switch (c) {
        case '!': case '$': case '%': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case '-': case '.': case ':': case ';': case '=': case '[': case ']': case '_': case '~':
            return true;
        default:
            return false;
        }
    });
}

bool listHasToken(std::string_view list, std::string_view token)
{
    while (true) {
        std::size_t comma = list.find(',');
        if (text::equalsIgnoringCase(text::trimBlanks(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

} // namespace quillfen::http
