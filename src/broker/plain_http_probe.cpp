// Notices when the peer of a TLS handshake answers in plain HTTP.
#include "broker/plain_http_probe.hpp"

#include <openssl/ssl.h>

#include <cstring>

namespace quillfen::broker {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Free callback of the ex-data slot: OpenSSL calls it when the SSL_CTX is freed. It deletes the
// heap-held shared_ptr, releasing the context's reference to the flag.
void freeFlag(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<Flag*>(pointer);
}

int flagIndex()
{
    // The slot index is allocated once per process, on first use, and shared by every context.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeFlag);
    return index;
}

void onMessage(int writing, int, int contentType, const void* bytes, size_t length, SSL* ssl, void*)
{
    // Only received records are looked at, and only while the handshake runs. The first five bytes
    // form the record header, which a plain HTTP reply fills with the start of its status line.
    if (writing || contentType != SSL3_RT_HEADER || length < 5 || !SSL_in_init(ssl))
        return;
    if (std::memcmp(bytes, "HTTP/", 5) != 0)
        return;
    if (auto* flag = static_cast<Flag*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), flagIndex())))
        (*flag)->store(true);
}

} // namespace

void watchForPlainHttp(void* sslContext, std::shared_ptr<std::atomic<bool>> flag)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // A context watched before already holds a flag. Setting the slot again does not run freeFlag,
    // so the old one is deleted here first.
    delete static_cast<Flag*>(SSL_CTX_get_ex_data(context, flagIndex()));
    auto* held = new Flag(std::move(flag));
    if (SSL_CTX_set_ex_data(context, flagIndex(), held) != 1) {
        delete held;
        return;
    }
    // This replaces any message callback set on the context before.
    SSL_CTX_set_msg_callback(context, &onMessage);
}

} // namespace quillfen::broker
