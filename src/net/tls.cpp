#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#include <vector>
#endif

namespace wombly {

namespace {

bool is_ip_literal(std::string_view host) {
    std::string h(host);
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(h.c_str());
    if (!ip) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

#ifdef _WIN32
// Copies the Windows "ROOT" store into OpenSSL's store, so chains are built
// against the anchors the system trusts.
void add_windows_roots(X509_STORE* store) {
    HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
    if (!sys) return;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(sys, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        if (x) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
    }
    CertCloseStore(sys, 0);
}

// After OpenSSL's own check, the leaf and its chain also go through the
// system's chain engine and SSL policy (revocation, distrusted roots).
int windows_policy_check(X509_STORE_CTX* store_ctx, void* /*arg*/) {
    int ok = X509_verify_cert(store_ctx);
    if (ok != 1) return ok;
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
    if (!ssl || !leaf) return 0;
    unsigned char* der = nullptr;
    int len = i2d_X509(leaf, &der);
    if (len <= 0) return 0;
    PCCERT_CONTEXT leaf_ctx = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(len));
    OPENSSL_free(der);
    if (!leaf_ctx) return 0;

    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store_ctx);
    for (int i = 0; extra && untrusted && i < sk_X509_num(untrusted); ++i) {
        unsigned char* d = nullptr;
        int l = i2d_X509(sk_X509_value(untrusted, i), &d);
        if (l > 0) CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, d, static_cast<DWORD>(l), CERT_STORE_ADD_ALWAYS, nullptr);
        OPENSSL_free(d);
    }

    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof(chain_para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built = CertGetCertificateChain(nullptr, leaf_ctx, nullptr, extra, &chain_para, 0, nullptr, &chain);
    int result = 0;
    if (built && chain) {
        const char* host_name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::wstring whost;
        if (host_name) {
            int n = MultiByteToWideChar(CP_UTF8, 0, host_name, -1, nullptr, 0);
            whost.resize(n > 0 ? n : 0);
            if (n > 0) MultiByteToWideChar(CP_UTF8, 0, host_name, -1, whost.data(), n);
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
        ssl_para.cbSize = sizeof(ssl_para);
        ssl_para.dwAuthType = AUTHTYPE_SERVER;
        ssl_para.pwszServerName = whost.empty() ? nullptr : whost.data();
        CERT_CHAIN_POLICY_PARA policy_para{};
        policy_para.cbSize = sizeof(policy_para);
        policy_para.pvExtraPolicyPara = &ssl_para;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy_para, &status) && status.dwError == 0)
            result = 1;
        CertFreeCertificateChain(chain);
    }
    if (!result) X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_CERT_UNTRUSTED);
    if (extra) CertCloseStore(extra, 0);
    CertFreeCertificateContext(leaf_ctx);
    return result;
}
#endif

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
#ifdef _WIN32
    SSL_CTX_set_cert_verify_callback(ssl_ctx, windows_policy_check, nullptr);
#endif
    // Partial writes would split a WebSocket frame across calls.
    SSL_CTX_clear_mode(ssl_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return new TlsConfig{ssl_ctx};
}

}  // namespace

std::optional<std::string> load_trust_store(SSL_CTX* ssl_ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ssl_ctx);
    if (!store) return std::string("no certificate store");
#ifdef _WIN32
    add_windows_roots(store);
#else
    // The system store: whichever of the bundle and the hashed folder exist.
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
#endif
    if (const char* extra = std::getenv("SSL_CERT_FILE"); extra && *extra) X509_STORE_load_file(store, extra);
    // A missing bundle is not fatal: verification then simply fails.
    ERR_clear_error();
    SSL_CTX_set_verify(ssl_ctx, SSL_VERIFY_PEER, nullptr);
    return std::nullopt;
}

const TlsConfigResult& tls_config() {
    static std::once_flag once;
    static TlsConfigResult value = std::string("TLS setup: not built");
    std::call_once(once, [] { value = build_tls_config(); });
    return value;
}

std::jthread build_tls_config_in_background() {
    try {
        return std::jthread([] { (void)tls_config(); });
    } catch (const std::system_error&) {
        return {};
    }
}

std::variant<SslPtr, std::string> new_tls_client(std::string_view host) {
    const TlsConfigResult& config = tls_config();
    if (const auto* err = std::get_if<std::string>(&config)) return *err;
    SslPtr ssl(SSL_new(std::get<const TlsConfig*>(config)->ssl_ctx));
    if (!ssl) return tls_error_text();
    std::string h(host);
    if (is_ip_literal(h)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), h.c_str()) != 1) return tls_error_text();
    } else {
        if (SSL_set_tlsext_host_name(ssl.get(), h.c_str()) != 1) return tls_error_text();
        if (SSL_set1_host(ssl.get(), h.c_str()) != 1) return tls_error_text();
    }
    SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, nullptr);
    return ssl;
}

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
