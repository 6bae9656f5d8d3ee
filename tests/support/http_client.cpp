// A blocking HTTP client for tests over libcurl's easy interface.
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace quillfen::test {
namespace {

// libcurl write callback. Returning size * count tells libcurl every byte was taken; any other
// value would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// curl_global_init is not thread-safe, so call_once runs it a single time even when tests call
// httpCall from several threads.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpReply httpCall(const HttpCall& call)
{
    initialiseOnce();
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) {
        reply.error = "curl_easy_init failed";
        return reply;
    }
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // The "*" bypasses any proxy named in the environment, so loopback test servers are reached
    // directly.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Stops libcurl from using signals for timeouts, which would be unsafe in a multithreaded test
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A limit on the whole transfer, so a server that never answers yields an error instead of a
    // hang.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(call.limit.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (!call.credentials.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, call.credentials.c_str());
    }
    // PUT and POST send a body even when it is empty. The explicit size lets libcurl send exactly
    // call.body's bytes instead of measuring a C string.
    if (!call.body.empty() || call.method == "PUT" || call.method == "POST") {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    CURLcode code = curl_easy_perform(curl);
    // HTTP error statuses such as 404 still count as CURLE_OK here and land in status. Only
    // transport failures set error and leave status at 0.
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    else
        reply.error = curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

HttpReply httpGet(const std::string& url, const std::string& credentials, std::chrono::milliseconds limit)
{
    HttpCall call;
    call.url = url;
    call.credentials = credentials;
    call.limit = limit;
    return httpCall(call);
}

// For example "a b/" becomes "a%20b%2F". Each byte is treated as unsigned, so bytes above 127 also
// get two hex digits.
std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace quillfen::test
