// Resolving a reference (a redirect's Location) against the URL that received it.
#include "broker/percent.hpp"
#include "broker/url.hpp"

namespace quillfen::broker {
namespace {

constexpr std::string_view maskedPassword = "***";

// Removes "." and ".." segments from a path written with escapes; a ".." that
// would climb above the root is dropped.
std::string removeDotSegments(std::string_view input)
{
    std::string output;
    auto dropLastSegment = [&output] {
        const auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto end = input.find('/', 1);
            const auto segment = input.substr(0, end);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// The reference's relative path appended to the base path's directory.
std::string mergePaths(const Url& base, std::string_view referencePath)
{
    if (base.hasAuthority && base.rawPath.empty())
        return "/" + std::string(referencePath);
    const auto slash = base.rawPath.rfind('/');
    if (slash == std::string::npos)
        return std::string(referencePath);
    return base.rawPath.substr(0, slash + 1) + std::string(referencePath);
}

void copyAuthority(const Url& from, Url& to)
{
    to.hasAuthority = from.hasAuthority;
    to.hasUser = from.hasUser;
    to.username = from.username;
    to.rawUsername = from.rawUsername;
    to.hasPassword = from.hasPassword;
    to.password = from.password;
    to.host = from.host;
}

// The shown text of a URL that keeps the host part of base, whose own parts
// hold pieces of a password: the reference resolved against what the base's
// masked text reads as, so that only masked text goes into it.
std::string maskedResolution(const Url& base, std::string_view reference)
{
    UrlReading shownBase = readUrl(base.maskedText);
    if (!shownBase.url)
        return base.scheme + "://" + std::string(maskedPassword);
    shownBase.url->maskedText.clear();
    const UrlReading shown = resolveReference(*shownBase.url, reference);
    return shown.url ? shown.url->redacted() : base.scheme + "://" + std::string(maskedPassword);
}

void setPath(Url& url, std::string rawPath)
{
    url.path = percentDecode(rawPath);
    url.rawPath = std::move(rawPath);
}

} // namespace

UrlReading resolveReference(const Url& base, std::string_view reference)
{
    UrlReading reading = readUrl(reference);
    if (!reading.url)
        return reading;
    const Url& ref = *reading.url;
    if (!ref.scheme.empty()) {
        Url target = ref;
        // The reference's own text, not the user's: nothing of it is masked.
        target.maskedText.clear();
        if (target.opaque.empty())
            setPath(target, removeDotSegments(ref.rawPath));
        return {std::move(target), {}};
    }
    Url target;
    target.scheme = base.scheme;
    if (ref.hasAuthority) {
        copyAuthority(ref, target);
        setPath(target, removeDotSegments(ref.rawPath));
        target.hasQuery = ref.hasQuery;
        target.rawQuery = ref.rawQuery;
    } else {
        copyAuthority(base, target);
        if (!base.maskedText.empty())
            target.maskedText = maskedResolution(base, reference);
        if (ref.rawPath.empty()) {
            target.opaque = base.opaque;
            setPath(target, base.rawPath);
            target.hasQuery = ref.hasQuery || base.hasQuery;
            target.rawQuery = ref.hasQuery ? ref.rawQuery : base.rawQuery;
        } else {
            const bool absolute = ref.rawPath.front() == '/';
            setPath(target, removeDotSegments(absolute ? ref.rawPath : mergePaths(base, ref.rawPath)));
            target.hasQuery = ref.hasQuery;
            target.rawQuery = ref.rawQuery;
        }
    }
    target.hasFragment = ref.hasFragment;
    target.fragment = ref.fragment;
    target.rawFragment = ref.rawFragment;
    return {std::move(target), {}};
}

} // namespace quillfen::broker
