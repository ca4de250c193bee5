// "version.json" comes from the network: any bytes must give an offer or
// none, cleanly, its record and signature must be read safely, and the
// version reader must cope with any text.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/update.hpp"

namespace {

// A key of the fuzzer's own (fixed, so that runs repeat), to sign whatever
// record the input holds: the checks after the signature then see every
// platform, version and size the manifest can carry.
struct FuzzKey {
    EVP_PKEY* key = nullptr;
    std::string public_hex;

    FuzzKey() {
        unsigned char seed[32];
        for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        size_t length = sizeof raw;
        if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1) std::abort();
        static constexpr char DIGITS[] = "0123456789abcdef";
        for (unsigned char b : raw) {
            public_hex.push_back(DIGITS[b >> 4]);
            public_hex.push_back(DIGITS[b & 15]);
        }
    }
    std::string sign_base64(const std::string& text) const {
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (!context || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) != 1)
            std::abort();
        EVP_MD_CTX_free(context);
        unsigned char base64[100];
        const int written = EVP_EncodeBlock(base64, signature, static_cast<int>(length));
        return std::string(reinterpret_cast<const char*>(base64), static_cast<size_t>(written));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const wombly::ReleaseTrust release{std::string(wombly::UPDATE_PUBLIC_KEY_HEX), "windows-x64",
                                                    std::string(wombly::APP_VERSION)};
    // No text the site sends can pass for the release key's signature of a
    // record the key never signed.
    if (wombly::update_offer_in(text, release)) std::abort();

    auto parsed = wombly::UpdateInfo::deserialize(text);
    if (auto* info = std::get_if<wombly::UpdateInfo>(&parsed)) {
        (void)wombly::update_file_name_ok(info->file);
        (void)wombly::update_hash_matches(std::string(64, 'a'), info->sha256);
        // Signed, any record is refused exactly when it is for another
        // platform, not newer, or of a size no program has.
        static const FuzzKey fuzz_key;
        wombly::ReleaseTrust trust = release;
        trust.public_key_hex = fuzz_key.public_hex;
        info->signature = fuzz_key.sign_base64(wombly::release_record_text(*info));
        const bool fits = info->platform == trust.platform &&
                          wombly::is_newer_version(wombly::parse_version(info->version),
                                                   wombly::parse_version(trust.local_version)) &&
                          info->size >= wombly::MIN_UPDATE_BYTES && info->size <= wombly::MAX_UPDATE_BYTES;
        if (wombly::release_refusal(*info, trust).has_value() == fits) std::abort();
        // A record signed for other text is refused.
        info->version += "1";
        if (!wombly::release_refusal(*info, trust)) std::abort();
    }
    // Every text is a version of at least one part, and not newer than itself.
    const auto version = wombly::parse_version(text);
    if (version.empty() || wombly::is_newer_version(version, version)) std::abort();
    return 0;
}
