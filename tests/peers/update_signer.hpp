// A release key made when the test starts, standing in for the project's:
// tests point the updater at it through WOMBLY_UPDATE_PUBLIC_KEY (or the
// installer's environment) and sign their downloads with it. No private key
// is kept anywhere in the tree.
//
//   const test::UpdateSigner& signer = test::update_signer();
//   manifest["signature"] = signer.sign_base64(download);
#pragma once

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

private:
    void* key_;  // EVP_PKEY
};

// Standard Base64 with padding.
std::string base64_of(std::string_view bytes);

// The key of this test program, made on first use.
const UpdateSigner& update_signer();
// Another key, for signatures that must not verify.
const UpdateSigner& other_update_signer();

}  // namespace wombly::test
