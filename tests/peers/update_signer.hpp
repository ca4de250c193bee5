// A release key made when the test starts, standing in for the project's:
// tests point the updater at it through WOMBLY_UPDATE_PUBLIC_KEY (or the
// installer's environment) and sign their release records with it. No
// private key is kept anywhere in the tree.
//
//   const test::UpdateSigner& signer = test::update_signer();
//   manifest["signature"] = signer.sign_release("windows-x64", "0.2.0", download.size(), sha256_hex(download));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wombly::test {

class UpdateSigner {
public:
    UpdateSigner();  // a fresh Ed25519 key pair; aborts when OpenSSL cannot make one
    ~UpdateSigner();
    UpdateSigner(const UpdateSigner&) = delete;
    UpdateSigner& operator=(const UpdateSigner&) = delete;

    // The raw 32-byte public key in lower-case hexadecimal.
    std::string public_key_hex() const;
    // The 64-byte signature of `bytes` in standard Base64 with padding.
    std::string sign_base64(std::string_view bytes) const;
    // The signature of the release record as the release steps write it:
    // the product word, platform, version, size and SHA-256, a line each.
    std::string sign_release(std::string_view platform, std::string_view version, uint64_t size,
                             std::string_view sha256_hex) const;

private:
    void* key_;  // EVP_PKEY
};

// Standard Base64 with padding.
std::string base64_of(std::string_view bytes);

// The key of this test program, made on first use.
const UpdateSigner& update_signer();
// Another key, for signatures that must not verify.
const UpdateSigner& other_update_signer();

// What "version.json" says of a release, and the manifest it makes.
struct Release {
    std::string version = "0.2.0";
    std::string platform = "windows-x64";
    std::string file = "wombly-0.2.0.exe";
    std::string notes = {};
    std::string download = {};  // the executable's bytes: their size and SHA-256 go in the record
};
// The manifest of `release` with its record signed by `signer`.
std::string signed_manifest(const Release& release, const UpdateSigner& signer = update_signer());
// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_of(std::string_view bytes);

// `size` bytes shaped as a Windows program for x86-64: the DOS header, a PE
// header for that machine and a 64-bit optional header, then filler that
// differs from call to call of another `seed`.
std::string fake_windows_program(size_t size, uint8_t seed = 0);

}  // namespace wombly::test
