// Watches the TLS handshake of a new broker connection: whether the peer
// answered in plain HTTP, and how long the handshake has been running.
#include "broker/tls_watch.hpp"

#include <openssl/ssl.h>

#include <cstring>

namespace quillfen::broker {
namespace {

using Held = std::shared_ptr<TlsWatch>;

// Free callback of the slot: run when the SSL_CTX is freed, it releases the context's reference to
// the watch.
void freeHeld(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<Held*>(pointer);
}

int heldIndex()
{
    // Allocated once per process on first use; every context keeps its watch in this slot.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeHeld);
    return index;
}

TlsWatch* watchOf(const SSL* ssl)
{
    // The watch is owned by the shared_ptr in the context's slot. Null when no watch was attached.
    auto* held = static_cast<Held*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), heldIndex()));
    return held ? held->get() : nullptr;
}

void onMessage(int writing, int, int contentType, const void* bytes, size_t length, SSL* ssl, void*)
{
    // Only received record headers are checked, and only during the handshake; a plain HTTP reply
    // puts "HTTP/" where the 5-byte header belongs.
    if (writing || contentType != SSL3_RT_HEADER || length < 5 || !SSL_in_init(ssl))
        return;
    if (std::memcmp(bytes, "HTTP/", 5) != 0)
        return;
    if (TlsWatch* watch = watchOf(ssl))
        watch->notePlainHttp();
}

void onInfo(const SSL* ssl, int where, int)
{
    TlsWatch* watch = watchOf(ssl);
    if (!watch)
        return;
    // where is a bit mask, and one call may carry both bits, so each is tested on its own.
    if (where & SSL_CB_HANDSHAKE_START)
        watch->noteHandshakeStart();
    if (where & SSL_CB_HANDSHAKE_DONE)
        watch->noteHandshakeDone();
}

} // namespace

bool TlsWatch::handshakeOverdue(std::chrono::steady_clock::duration limit) const
{
    auto started = startedAt_.load();
    // A handshake not yet begun, or finished, is never overdue. done_ stays true, so a later
    // handshake is not timed.
    if (started == 0 || done_.load())
        return false;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Both sides are in steady_clock ticks. With a 10 s limit, a handshake started 11 s ago is
    // overdue.
    return now - started > limit.count();
}

void TlsWatch::noteHandshakeStart()
{
    // Only the first handshake of the connection counts.
    std::chrono::steady_clock::rep none = 0;
    // The exchange succeeds only while startedAt_ still holds 0, so later start events keep the
    // first time.
    startedAt_.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
}

void attachTlsWatch(void* sslContext, std::shared_ptr<TlsWatch> watch)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The slot may hold a watch from an earlier attach. It is deleted first, since overwriting the
    // slot does not run freeHeld.
    delete static_cast<Held*>(SSL_CTX_get_ex_data(context, heldIndex()));
    auto* held = new Held(std::move(watch));
    if (SSL_CTX_set_ex_data(context, heldIndex(), held) != 1) {
        delete held;
        return;
    }
    // Both callbacks are set on the context, so every SSL made from it reports to this watch. Any
    // earlier callbacks on the context are replaced.
    SSL_CTX_set_msg_callback(context, &onMessage);
    SSL_CTX_set_info_callback(context, &onInfo);
}

} // namespace quillfen::broker
