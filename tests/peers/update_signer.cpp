#include "peers/update_signer.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace wombly::test {

namespace {

// key_ is stored as void*, so the header needs no OpenSSL include; this turns it back into the key
// type.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

// High nibble first, lower case: byte 0xA3 gives "a3".
std::string hex_of(const unsigned char* bytes, size_t length) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(DIGITS[bytes[i] >> 4]);
        hex.push_back(DIGITS[bytes[i] & 15]);
    }
    return hex;
}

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
    // From here the key belongs to this object and is freed in the destructor.
    key_ = key;
}

UpdateSigner::~UpdateSigner() { EVP_PKEY_free(pkey(key_)); }

// Ed25519 public keys are 32 bytes; any other length aborts.
std::string UpdateSigner::public_key_hex() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(pkey(key_), raw, &length) != 1 || length != sizeof raw)
        give_up("EVP_PKEY_get_raw_public_key");
    return hex_of(raw, sizeof raw);
}

std::string UpdateSigner::sign_base64(std::string_view bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 signs the whole message in one pass, so no digest is named and a single
    // EVP_DigestSign call is used instead of update steps; the result is 64 bytes.
    if (context == nullptr || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1)
        give_up("EVP_DigestSign");
    EVP_MD_CTX_free(context);
    return base64_of(std::string_view(reinterpret_cast<const char*>(signature), length));
}

std::string UpdateSigner::sign_release(std::string_view platform, std::string_view version, uint64_t size,
                                       std::string_view sha256_hex) const {
    // For platform "windows-x64", version "0.2.0" and size 1024, the signed text is
    // "WomblyJabberloom\nwindows-x64\n0.2.0\n1024\n", followed by the hash and a final newline.
    return sign_base64("WomblyJabberloom\n" + std::string(platform) + "\n" + std::string(version) + "\n" +
                       std::to_string(size) + "\n" + std::string(sha256_hex) + "\n");
}

std::string fake_windows_program(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    // Filler byte i is (131*i + 7 + seed) mod 256: with seed 0, bytes 0, 1 and 2 are 7, 138 and 13
    // before the header fields overwrite the start. The last field ends at offset 0x80 + 26 (154),
    // so size should be at least that.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7 + seed) & 0xFF);
    auto put = [&](size_t at, std::string_view field) { bytes.replace(at, field.size(), field); };
    put(0, std::string_view("MZ", 2));
    put(0x3C, std::string_view("\x80\0\0\0", 4));              // where the PE header starts
    put(0x80, std::string_view("PE\0\0\x64\x86", 6));          // its signature and the machine
    put(0x80 + 22, std::string_view("\x22\0\x0b\x02", 4));      // an executable image; PE32+
    return bytes;
}

std::string sha256_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) give_up("EVP_Digest");
    return hex_of(digest, length);
}

std::string signed_manifest(const Release& release, const UpdateSigner& signer) {
    // The same hash and size go into both the manifest fields and the signed record, so the two
    // always agree.
    const std::string hash = sha256_of(release.download);
    nlohmann::json manifest{{"version", release.version},
                            {"sha256", hash},
                            {"file", release.file},
                            {"notes", release.notes},
                            {"platform", release.platform},
                            {"size", release.download.size()},
                            {"signature", signer.sign_release(release.platform, release.version,
                                                              release.download.size(), hash)}};
    return manifest.dump();
}

std::string base64_of(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // appends: a 64-byte signature needs 89 bytes here and yields 88 characters.
    std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(written));
}

const UpdateSigner& update_signer() {
    // Never deleted, so the key stays valid until the process ends, even during static
    // destruction; the local static makes first creation thread-safe.
    static const UpdateSigner* signer = new UpdateSigner;
    return *signer;
}

// A separate key, so its signatures fail against update_signer's public key.
const UpdateSigner& other_update_signer() {
    static const UpdateSigner* signer = new UpdateSigner;
    return *signer;
}

}  // namespace wombly::test
