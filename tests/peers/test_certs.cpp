/*
 * Builds a small certificate hierarchy with OpenSSL, once per process: two self-signed CAs and
 * four leaf certificates signed by them, each with a fresh P-256 key. Every certificate and key is
 * then written as PEM into a new temporary folder. make_cert assembles one certificate from a
 * CertSpec using add_extension and pem_of. build calls it in issuer-first order, and save writes
 * the files. test_certs guards build with call_once and removes the folder at exit; any OpenSSL or
 * file failure aborts the program through die.
 */
#include "peers/test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace wombly::test {
namespace {

// Prints the message and then OpenSSL's queued errors, which name the library call that failed,
// before aborting; no caller ever sees a failure return.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "test certificates: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::abort();
}

PkeyPtr new_key() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) die("key generation failed");
    return key;
}

// The context names issuer and subject so that values such as "hash" and "keyid:always" can be
// computed from their keys. It has no config database, so values must be literal. X509_add_ext
// copies the extension, which is why it is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX extension_ctx;
    X509V3_set_ctx_nodb(&extension_ctx);
    X509V3_set_ctx(&extension_ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &extension_ctx, nid, value);
    if (!ext) die("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Writes into a memory BIO and copies its buffer into a string before freeing the BIO, which owns
// that buffer.
std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The key is written unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

struct CertSpec {
    const char* common_name;
    const char* subject_alt_names;  // nullptr for a CA
    bool is_ca;
    long not_before_s;  // offsets from now
    long not_after_s;
};

// Signed by `issuer` (self-signed when null).
CertKey make_cert(const CertSpec& spec, const CertKey* issuer) {
    CertKey out;
    out.key = new_key();
    out.cert.reset(X509_new());
    X509* cert = out.cert.get();
    // Version value 2 means an X.509 v3 certificate, which the extensions below require.
    X509_set_version(cert, 2);
    // Serials come from one generator shared by every call; shifting right by two leaves at most
    // 62 bits, so the cast to int64 is never negative.
    static std::mt19937_64 serials{std::random_device{}()};
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), static_cast<int64_t>(serials() >> 2));
    X509_gmtime_adj(X509_getm_notBefore(cert), spec.not_before_s);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.not_after_s);
    X509_set_pubkey(cert, out.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Wombly Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.common_name), -1,
                               -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own new key.
    X509* issuer_cert = issuer ? issuer->cert.get() : cert;
    EVP_PKEY* issuer_key = issuer ? issuer->key.get() : out.key.get();
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
    if (spec.is_ca) {
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
        add_extension(cert, issuer_cert, NID_subject_alt_name, spec.subject_alt_names);
    }
    add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
    // Only issued certificates get an authority key identifier, taken from the issuer's subject
    // key identifier, so the issuer must already be complete.
    if (issuer) add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) die("signing failed");
    out.cert_pem = pem_of(cert);
    out.key_pem = pem_of(out.key.get());
    return out;
}

// The stream reports a failed open or write through its state, which is checked once after
// writing.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) die("cannot write a certificate file");
}

void save(CertKey& ck, const std::filesystem::path& dir, const char* stem) {
    ck.cert_file = dir / (std::string(stem) + ".crt");
    ck.key_file = dir / (std::string(stem) + ".key");
    write_file(ck.cert_file, ck.cert_pem);
    write_file(ck.key_file, ck.key_pem);
}

// mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
// the pattern.
std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wombly-certs-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) die("cannot make a temporary folder");
    return std::filesystem::path(buf.data());
}

constexpr long kDay = 24 * 60 * 60;
constexpr const char* kLoopbackNames = "IP:127.0.0.1,IP:::1,DNS:localhost";

// Each issuer is built before the certificates it signs, since make_cert takes a pointer to it;
// the returned object is never freed. Leaf certificates are valid from one day ago to thirty days
// ahead, except expired, whose window ended one day ago.
TestCerts* build() {
    auto* certs = new TestCerts;
    certs->dir = make_temp_dir();
    certs->ca = make_cert({"Wombly Test CA", nullptr, true, -kDay, 30 * kDay}, nullptr);
    certs->other_ca = make_cert({"Wombly Untrusted CA", nullptr, true, -kDay, 30 * kDay}, nullptr);
    certs->server = make_cert({"127.0.0.1", kLoopbackNames, false, -kDay, 30 * kDay}, &certs->ca);
    certs->untrusted = make_cert({"127.0.0.1", kLoopbackNames, false, -kDay, 30 * kDay}, &certs->other_ca);
    certs->wrong_host =
        make_cert({"wrong.host.invalid", "DNS:wrong.host.invalid", false, -kDay, 30 * kDay}, &certs->ca);
    certs->expired = make_cert({"127.0.0.1", kLoopbackNames, false, -30 * kDay, -kDay}, &certs->ca);
    save(certs->ca, certs->dir, "ca");
    save(certs->other_ca, certs->dir, "other-ca");
    save(certs->server, certs->dir, "server");
    save(certs->untrusted, certs->dir, "untrusted");
    save(certs->wrong_host, certs->dir, "wrong-host");
    save(certs->expired, certs->dir, "expired");
    // Set after save, since save is what fills cert_file.
    certs->ca_file = certs->ca.cert_file;
    return certs;
}

// Removes only the folder at exit; the error_code overload keeps a failed removal from throwing
// during exit.
struct Cleanup {
    TestCerts* certs = nullptr;
    ~Cleanup() {
        if (certs) {
            std::error_code ec;
            std::filesystem::remove_all(certs->dir, ec);
        }
    }
};

}  // namespace

// call_once makes concurrent first callers wait for a single build; every caller gets the same
// object.
const TestCerts& test_certs() {
    // Kept for the whole run (servers may still use them during exit); only
    // the folder is removed at exit.
    static Cleanup cleanup;
    static std::once_flag once;
    std::call_once(once, [] { cleanup.certs = build(); });
    return *cleanup.certs;
}

void trust_test_ca() {
    // Overwrites any SSL_CERT_FILE already set, building the certificates first if needed.
    setenv("SSL_CERT_FILE", test_certs().ca_file.c_str(), 1);
}

// Aborts unless the private key matches the certificate; clients offering only protocol versions
// below TLS 1.2 are refused.
SslCtxPtr make_server_ctx(const CertKey& cert) {
    SslCtxPtr ssl_ctx(SSL_CTX_new(TLS_server_method()));
    if (!ssl_ctx) die("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(ssl_ctx.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ssl_ctx.get(), cert.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ssl_ctx.get(), cert.key.get()) != 1 || SSL_CTX_check_private_key(ssl_ctx.get()) != 1) {
        die("server certificate not usable");
    }
    return ssl_ctx;
}

}  // namespace wombly::test
