/*
 * Gives the TLS client the system's own trust on Windows. It supplies the certificates of the
 * "ROOT" store as DER, plus a chain build and SSL policy check of a server's leaf with the
 * intermediates it sent. On other systems the functions report no roots, no chain engine and no
 * acceptance, so the TLS library's own store and check stand alone.
 */
#include "platform/certificates.hpp"

#ifdef _WIN32
#include "platform/windows_api.hpp"
// After <windows.h>, which it needs.
#include <wincrypt.h>
#endif

namespace wombly::platform {

#ifdef _WIN32

std::optional<std::vector<DerCertificate>> system_root_certificates() {
    std::vector<DerCertificate> roots;
    HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
    // An unopenable store yields an empty list, not none. The caller then loads no roots instead
    // of falling back to OpenSSL's default files.
    if (!sys) return roots;
    PCCERT_CONTEXT cert = nullptr;
    // Passing the previous context back both advances the walk and releases that context, so none
    // is held after the loop.
    while ((cert = CertEnumCertificatesInStore(sys, cert)) != nullptr)
        roots.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    CertCloseStore(sys, 0);
    return roots;
}

bool system_checks_server_chains() { return true; }

namespace {

std::wstring wide_host_name(const std::optional<std::string>& host_name) {
    std::wstring whost;
    if (host_name) {
        // The first call, with no buffer, measures the length including the terminator. A result
        // of zero means conversion failed and leaves the string empty, so no name is checked.
        int n = MultiByteToWideChar(CP_UTF8, 0, host_name->c_str(), -1, nullptr, 0);
        whost.resize(n > 0 ? n : 0);
        if (n > 0) MultiByteToWideChar(CP_UTF8, 0, host_name->c_str(), -1, whost.data(), n);
    }
    return whost;
}

bool chain_meets_ssl_policy(PCCERT_CHAIN_CONTEXT chain, const std::optional<std::string>& host_name) {
    std::wstring whost = wide_host_name(host_name);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof(ssl_para);
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = whost.empty() ? nullptr : whost.data();
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof(policy_para);
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // The call can succeed for a chain that breaks the policy, with the reason in dwError, so both
    // must pass.
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy_para, &status) && status.dwError == 0;
}

}  // namespace

bool system_accepts_server_chain(const DerCertificate& leaf, const std::vector<DerCertificate>& intermediates,
                                 const std::optional<std::string>& host_name) {
    PCCERT_CONTEXT leaf_ctx =
        CertCreateCertificateContext(X509_ASN_ENCODING, leaf.data(), static_cast<DWORD>(leaf.size()));
    if (!leaf_ctx) return false;

    // The memory store lets the engine use the server's intermediates. If it cannot open, the
    // chain is built from the system's stores alone.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (size_t i = 0; extra && i < intermediates.size(); ++i) {
        const DerCertificate& der = intermediates[i];
        CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }

    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof(chain_para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // A null engine handle selects the default chain engine. The chain, the store and the leaf
    // context are each freed below on every path.
    BOOL built = CertGetCertificateChain(nullptr, leaf_ctx, nullptr, extra, &chain_para, 0, nullptr, &chain);
    bool accepted = false;
    if (built && chain) {
        accepted = chain_meets_ssl_policy(chain, host_name);
        CertFreeCertificateChain(chain);
    }
    if (extra) CertCloseStore(extra, 0);
    CertFreeCertificateContext(leaf_ctx);
    return accepted;
}

#else

std::optional<std::vector<DerCertificate>> system_root_certificates() { return std::nullopt; }

bool system_checks_server_chains() { return false; }

bool system_accepts_server_chain(const DerCertificate&, const std::vector<DerCertificate>&,
                                 const std::optional<std::string>&) {
    return false;
}

#endif

}  // namespace wombly::platform
