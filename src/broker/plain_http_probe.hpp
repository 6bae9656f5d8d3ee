// Notices when the peer of a TLS handshake answers in plain HTTP.
#pragma once

#include <atomic>
#include <memory>

namespace quillfen::broker {

// Watches the records that a TLS context receives while handshaking; sets
// flag when a record header reads "HTTP/", the start of a plain HTTP reply.
// sslContext is an OpenSSL SSL_CTX*, as libcurl hands it over for each new
// connection; the context keeps its own reference to flag.
void watchForPlainHttp(void* sslContext, std::shared_ptr<std::atomic<bool>> flag);

} // namespace quillfen::broker
