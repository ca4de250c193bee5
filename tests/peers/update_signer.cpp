#include "peers/update_signer.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace wombly::test {

namespace {

EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "test update signer: %s failed\n", what);
    std::abort();
}

}  // namespace

UpdateSigner::UpdateSigner() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1)
        give_up("EVP_PKEY_keygen");
    EVP_PKEY_CTX_free(context);
    key_ = key;
}

UpdateSigner::~UpdateSigner() { EVP_PKEY_free(pkey(key_)); }

std::string UpdateSigner::public_key_hex() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(pkey(key_), raw, &length) != 1 || length != sizeof raw)
        give_up("EVP_PKEY_get_raw_public_key");
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : raw) {
        hex.push_back(DIGITS[b >> 4]);
        hex.push_back(DIGITS[b & 15]);
    }
    return hex;
}

std::string UpdateSigner::sign_base64(std::string_view bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (context == nullptr || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1)
        give_up("EVP_DigestSign");
    EVP_MD_CTX_free(context);
    return base64_of(std::string_view(reinterpret_cast<const char*>(signature), length));
}

std::string base64_of(std::string_view bytes) {
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(written));
}

const UpdateSigner& update_signer() {
    static const UpdateSigner* signer = new UpdateSigner;
    return *signer;
}

const UpdateSigner& other_update_signer() {
    static const UpdateSigner* signer = new UpdateSigner;
    return *signer;
}

}  // namespace wombly::test
