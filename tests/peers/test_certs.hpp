// Certificates for the loopback TLS peers, made with OpenSSL when a test first
// asks for them and written as PEM files into a fresh temporary folder.
//
//   const auto& certs = wombly::test::test_certs();
//   wombly::test::trust_test_ca();            // SSL_CERT_FILE = certs.ca_file
//   wombly::test::HttpServer server({.tls = &certs.server});
//
// `server`, `wrong_host` and `expired` are signed by the test CA; `untrusted`
// by a second CA that no trust file names.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace wombly::test {

struct X509Free {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* ssl_ctx) const noexcept { SSL_CTX_free(ssl_ctx); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// One certificate with its private key, on disk and in memory.
struct CertKey {
    std::filesystem::path cert_file;  // PEM certificate (leaf only)
    std::filesystem::path key_file;   // PEM private key
    std::string cert_pem;
    std::string key_pem;
    X509Ptr cert;
    PkeyPtr key;
};

struct TestCerts {
    std::filesystem::path dir;      // the temporary folder holding every file below
    std::filesystem::path ca_file;  // PEM of the test CA: the value for SSL_CERT_FILE
    CertKey ca;                     // the test CA itself
    CertKey server;                 // test CA; 127.0.0.1, ::1 and localhost; valid now
    CertKey untrusted;              // another CA (not in ca_file); 127.0.0.1 and localhost
    CertKey wrong_host;             // test CA; only "wrong.host.invalid"
    CertKey expired;                // test CA; 127.0.0.1 and localhost; expired yesterday
    CertKey other_ca;               // the CA that signed `untrusted`
};

// Made once per process (thread-safe); aborts the test program when OpenSSL
// cannot make them, since no TLS test could run.
const TestCerts& test_certs();

// Points SSL_CERT_FILE at the test CA. Call before the first TLS client is
// built: the program's TLS clients read their trust once.
void trust_test_ca();

// A server context that presents `cert` (TLS 1.2 and newer).
SslCtxPtr make_server_ctx(const CertKey& cert);

}  // namespace wombly::test
