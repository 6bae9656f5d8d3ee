// Reading a URL text the way the broker request needs it, and writing it out again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::broker {

// A URL taken apart. Texts are as the reader found them unless noted.
struct Url {
    std::string scheme;      // lower case; empty when the text has none
    std::string opaque;      // "scheme:opaque" form (no "/" after the scheme)
    bool hasAuthority = false; // "//" and a (possibly empty) host were present
    bool hasUser = false;
    std::string username;    // percent-decoded
    std::string rawUsername; // the user name as written
    bool hasPassword = false;
    std::string password;    // percent-decoded
    std::string host;        // host and port as written, an empty port dropped
    std::string path;        // percent-decoded path
    std::string rawPath;     // the path as written (every "%" starts a valid escape)
    std::string rawQuery;    // everything after the first "?", unchanged
    bool hasQuery = false;   // a "?" was present (possibly with nothing after it)
    std::string fragment;    // percent-decoded fragment
    std::string rawFragment; // the fragment as written
    bool hasFragment = false;

    // Host without port and without IPv6 brackets.
    std::string hostname() const;
    // Port digits, empty when none.
    std::string port() const;
    // The request line's target: the path as written ("/" when empty), with
    // characters that may not stand unescaped in a path percent-encoded, then
    // "?" and the raw query when there is one. The opaque text stands in place
    // of the path in the "scheme:opaque" form.
    std::string requestTarget() const;
    // The whole URL written out again: scheme in lower case, an empty port
    // dropped, characters of the path, fragment and user name that may not
    // stand unescaped percent-encoded, the query unchanged, the password of
    // the user part as "***".
    std::string redacted() const;
    // The whole URL written out again as redacted() does, without any user
    // part (for Referer).
    std::string withoutUser() const;
};

// A reading: the URL, or the failure text
// ("parse \"<quoted text>\": <reason>").
struct UrlReading {
    std::optional<Url> url;
    std::string failure;
};

// Reads a URL text (absolute or relative).
UrlReading readUrl(std::string_view text);

// Reads a reference (a redirect's Location) and resolves it against base.
// A reference that cannot be read gives readUrl's failure text for it.
UrlReading resolveReference(const Url& base, std::string_view reference);

// The text between double quotes (without the quotes themselves), as the
// failure texts show it: \" \\ \a..\r, \xNN for other control bytes, 0x7F and
// invalid UTF-8, \uNNNN / \UNNNNNNNN for other non-printable characters,
// printable characters as they are.
std::string quoted(std::string_view text);

} // namespace quillfen::broker
