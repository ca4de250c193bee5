// TLS client trust shared by the chat connection and the HTTP agent.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace wombly {

// Adds the trust every TLS client of the program uses to `ssl_ctx`: the system's
// certificate store and, when SSL_CERT_FILE names a file, that file as well
// (OpenSSL alone would use the file *instead of* the system store). Turns on
// peer verification. Safe to call from curl's SSL_CTX callback. Returns an
// error text only when the context cannot take any trust at all.
std::optional<std::string> load_trust_store(SSL_CTX* ssl_ctx);

// One process-wide client configuration, immutable once built.
struct TlsConfig {
    SSL_CTX* ssl_ctx = nullptr;  // never freed: lives for the whole run
};

using TlsConfigResult = std::variant<const TlsConfig*, std::string>;

// The process-wide TLS client configuration, built on first use under a
// one-time initialisation; every later call returns the same value (or the
// same error text when it could not be built).
const TlsConfigResult& tls_config();

// Starts building what tls_config() returns on a thread of its own and
// returns at once: loading the system's certificate store takes tens of
// milliseconds, which start-up spends on the window meanwhile. The first connection then finds
// it ready, or waits only for what is left. Nothing happens when no thread
// can be started; the first use builds it then. The thread is the caller's
// to join (not joinable when none was started).
std::jthread build_tls_config_in_background();

struct SslFree {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A client connection state from tls_config() for `host`: SNI (names only, not
// IP literals) and host-name or IP verification of the peer certificate.
std::variant<SslPtr, std::string> new_tls_client(std::string_view host);

// The description of the most recent OpenSSL failure on this thread (and of
// a failed certificate check of `ssl`, when given), emptying the error queue.
std::string tls_error_text(const SSL* ssl = nullptr);

}  // namespace wombly
