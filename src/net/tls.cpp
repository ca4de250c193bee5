/*
 * Builds the process's TLS client setup once and makes per-host connections from it. The setup is
 * an OpenSSL client context with TLS 1.2 as the lowest version. It trusts the system's roots, or
 * OpenSSL's default file and folder, plus any SSL_CERT_FILE bundle, and verifies the peer. Where
 * the system has a chain engine, a verify callback also asks it. tls_config() guards the build
 * with call_once, so the background starter and the first connection share one result.
 * new_tls_client then makes per-host SSL objects from that context, and tls_error_text drains
 * OpenSSL's error queue into one message.
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/certificates.hpp"

namespace wombly {

namespace {

// a2i_IPADDRESS parses IPv4 or IPv6 text, so success means the host is an address literal that
// needs an IP check instead of SNI. The std::string copy gives the parser the terminator a
// string_view may lack.
bool is_ip_literal(std::string_view host) {
    std::string h(host);
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(h.c_str());
    if (!ip) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// The system's roots in OpenSSL's store, so chains are built against the
// anchors the system trusts.
void add_system_roots(X509_STORE* store, const std::vector<platform::DerCertificate>& roots) {
    // Each root is parsed on its own, so one that fails to parse is skipped without ending the
    // load. The store holds its own reference, so the parsed copy is freed right away.
    for (const platform::DerCertificate& root : roots) {
        const unsigned char* der = root.data();
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(root.size()));
        if (x) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
}

// With a null output pointer, i2d_X509 allocates the buffer itself. The bytes are copied out and
// that buffer is released with OPENSSL_free. A length of zero or less means encoding failed.
std::optional<platform::DerCertificate> der_of(X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len <= 0) return std::nullopt;
    platform::DerCertificate bytes(der, der + len);
    OPENSSL_free(der);
    return bytes;
}

// After OpenSSL's own check, the leaf and its chain also go through the
// system's chain engine and SSL policy (revocation, distrusted roots).
int system_policy_check(X509_STORE_CTX* store_ctx, void* /*arg*/) {
    // Installing this callback replaces OpenSSL's verify step, so its own chain check must run
    // here first. A failure is returned unchanged, so the system check can only tighten the
    // verdict.
    int ok = X509_verify_cert(store_ctx);
    if (ok != 1) return ok;
    // The SSL object is reached through the ex-data slot OpenSSL sets on the store context.
    // Without it, or without a leaf, the chain is rejected.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
    if (!ssl || !leaf) return 0;
    std::optional<platform::DerCertificate> leaf_der = der_of(leaf);
    if (!leaf_der) return 0;
    std::vector<platform::DerCertificate> intermediates;
    // The untrusted stack holds what the server sent besides the leaf. Certificates that fail to
    // encode are left out rather than failing the check.
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store_ctx);
    for (int i = 0; untrusted && i < sk_X509_num(untrusted); ++i) {
        if (auto der = der_of(sk_X509_value(untrusted, i))) intermediates.push_back(std::move(*der));
    }
    std::optional<std::string> host_name;
    // Only the SNI name is passed on, so an IP-literal connection gives the system no name to
    // match. OpenSSL's IP check has already run by then.
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) host_name = name;
    if (platform::system_accepts_server_chain(*leaf_der, intermediates, host_name)) return 1;
    // The error code lets tls_error_text report this rejection through SSL_get_verify_result.
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

// Each failing step frees the context before returning its error text, so only a fully set-up
// context ends up inside a TlsConfig.
TlsConfigResult build_tls_config() {
    SSL_CTX* ssl_ctx = SSL_CTX_new(TLS_client_method());
    if (!ssl_ctx) return std::string("TLS setup: ") + tls_error_text();
    if (SSL_CTX_set_min_proto_version(ssl_ctx, TLS1_2_VERSION) != 1) {
        std::string err = tls_error_text();
        SSL_CTX_free(ssl_ctx);
        return "TLS setup: " + err;
    }
    if (auto err = load_trust_store(ssl_ctx)) {
        SSL_CTX_free(ssl_ctx);
        return "TLS setup: " + *err;
    }
    // Elsewhere OpenSSL's default verification stands alone.
    if (platform::system_checks_server_chains()) SSL_CTX_set_cert_verify_callback(ssl_ctx, system_policy_check, nullptr);
    // Partial writes would split a WebSocket frame across calls.
    SSL_CTX_clear_mode(ssl_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    // The TlsConfig is never deleted, as every connection's SSL object refers to its context.
    return new TlsConfig{ssl_ctx};
}

}  // namespace

// Also reached from curl's context callback. It only adds to the store and sets the verify mode,
// leaving everything else on the context as it was.
std::optional<std::string> load_trust_store(SSL_CTX* ssl_ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ssl_ctx);
    if (!store) return std::string("no certificate store");
    // A root list means the Windows branch. Otherwise OpenSSL's built-in default locations are
    // tried, and neither needs to exist.
    if (const auto roots = platform::system_root_certificates()) {
        add_system_roots(store, *roots);
    } else {
        // The system store: whichever of the bundle and the hashed folder exist.
        X509_STORE_load_file(store, X509_get_default_cert_file());
        X509_STORE_load_path(store, X509_get_default_cert_dir());
    }
    // Loaded after the system roots, so the file adds trust. An empty value counts as unset.
    if (const char* extra = std::getenv("SSL_CERT_FILE"); extra && *extra) X509_STORE_load_file(store, extra);
    // A missing bundle is not fatal: verification then simply fails.
    ERR_clear_error();
    SSL_CTX_set_verify(ssl_ctx, SSL_VERIFY_PEER, nullptr);
    return std::nullopt;
}

// call_once makes concurrent first callers wait for the single build. Later reads need no lock,
// because the value is not written again.
const TlsConfigResult& tls_config() {
    static std::once_flag once;
    static TlsConfigResult value = std::string("TLS setup: not built");
    std::call_once(once, [] { value = build_tls_config(); });
    return value;
}

// Starting a jthread throws std::system_error when no thread can be made. A default jthread is
// returned then, and the first tls_config() call builds the setup itself.
std::jthread build_tls_config_in_background() {
    try {
        return std::jthread([] { (void)tls_config(); });
    } catch (const std::system_error&) {
        return {};
    }
}

std::variant<SslPtr, std::string> new_tls_client(std::string_view host) {
    const TlsConfigResult& config = tls_config();
    // A setup that failed to build gives the same error text to every client.
    if (const auto* err = std::get_if<std::string>(&config)) return *err;
    SslPtr ssl(SSL_new(std::get<const TlsConfig*>(config)->ssl_ctx));
    if (!ssl) return tls_error_text();
    std::string h(host);
    // SNI carries names only, so literals get an IP check on the certificate. Names get both SNI
    // and SSL_set1_host's name check.
    if (is_ip_literal(h)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), h.c_str()) != 1) return tls_error_text();
    } else {
        if (SSL_set_tlsext_host_name(ssl.get(), h.c_str()) != 1) return tls_error_text();
        if (SSL_set1_host(ssl.get(), h.c_str()) != 1) return tls_error_text();
    }
    SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, nullptr);
    return ssl;
}

// After a failed handshake, the certificate verdict is the more specific message and wins.
// Otherwise the last queued error is used. Every queued error is popped either way, so none
// carries into the next message.
std::string tls_error_text(const SSL* ssl) {
    std::string text;
    if (ssl) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (text.empty() && last != 0) {
        char buf[256];
        ERR_error_string_n(last, buf, sizeof(buf));
        text = buf;
    }
    if (text.empty()) text = "TLS failure";
    return text;
}

}  // namespace wombly
