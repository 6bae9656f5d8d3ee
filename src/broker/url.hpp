// URLs of broker requests: reading a URL text into its parts (with the failure texts of a text
// that cannot be read, and with what may be a password masked in them), writing a URL out again
// for the request line, failure texts and Referer, and resolving a redirect's Location against
// the URL that received it. The per-cent rules that only URLs have live here too; plain
// per-cent decoding is the text unit's.
#pragma once

#include "text/result.hpp"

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
    // Set when the text may hold a password that the reading did not take as
    // one: a "/", "?" or "#" inside it ends the host part early (or the text
    // has no "//" before it), so that pieces of it would stand in the host,
    // port, path, query or fragment. It is
    // the text with that password masked (see maskPassword), and messages
    // show the URL read from it instead of this one. Such a text cannot be
    // told from a URL that has "@" in its path or query and a port; that one
    // is masked as well.
    std::string maskedText;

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
    // the user part as "***". With maskedText set, the URL that text reads as,
    // written out the same way (the text itself when it does not read).
    std::string redacted() const;
    // cause (a text that a lower layer wrote about this URL) with what of the
    // address may be a piece of the password masked: with maskedText set,
    // the port, and the host name too when a user part stands before it.
    // Unchanged otherwise.
    std::string maskedCause(std::string_view cause) const;
    // The whole URL written out again as redacted() does, without any user
    // part (for Referer).
    std::string withoutUser() const;
};

// The port a URL of this scheme (lower case) goes to when it names none.
constexpr std::string_view defaultPort(std::string_view scheme)
{
    return scheme == "https" ? "443" : "80";
}

// Reads a URL text (absolute or relative), or fails with the text
// "parse \"<quoted text>\": <reason>" and the code Error::unreadableUrl. What the
// text may hold as a password (see maskPassword) never shows in the failure
// text, neither in the URL nor in the part of it that the reason quotes.
text::Result<Url> readUrl(std::string_view text);

// text with what may be a password written as "***": when an "@" follows
// the first "//" (or, with no "//" before it, anywhere), everything between
// the first ":" after that "//" and the last "@". A password may hold "/",
// "?", "#" and "@", which end the host part early when the text is read, so
// the span is taken wide; a text that is not a well-formed URL may lose more
// than its password.
std::string maskPassword(std::string_view text);

// Reads a reference (a redirect's Location) and resolves it against base.
// A reference that cannot be read gives readUrl's failure for it. A URL that
// keeps the host part of a base with maskedText has maskedText too.
text::Result<Url> resolveReference(const Url& base, std::string_view reference);

} // namespace quillfen::broker
