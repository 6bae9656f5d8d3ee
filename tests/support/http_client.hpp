// A blocking HTTP client for tests (libcurl): management APIs and query APIs of real services.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quillfen::test {

struct HttpReply {
    long status = 0;      // 0 when no reply arrived
    std::string body;
    std::string error;    // transport failure text; empty when a reply arrived
    bool answered() const { return error.empty() && status != 0; }
};

struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::string credentials;   // "user:password" for basic authentication; empty for none
    std::string body;          // sent as application/json when not empty
    std::chrono::milliseconds limit = std::chrono::seconds(10);
};

// Performs one request; never throws, a failure is in HttpReply::error.
HttpReply httpCall(const HttpCall& call);
// A GET of url with optional "user:password" credentials.
HttpReply httpGet(const std::string& url, const std::string& credentials = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// Every byte outside the unreserved set (RFC 3986) as %XX: for one path segment or query value.
std::string percentEncode(std::string_view text);

} // namespace quillfen::test
