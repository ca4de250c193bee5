// "version.json" comes from the network: any bytes must give an offer or
// none, cleanly, its signature must be read safely, and the version reader
// must cope with any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto offer = wombly::newer_update_in(text, "0.1.1")) {
        if (!wombly::is_newer_version(wombly::parse_version(offer->version), wombly::parse_version("0.1.1")))
            std::abort();
        (void)wombly::update_file_name_ok(offer->file);
        (void)wombly::update_hash_matches(std::string(64, 'a'), offer->sha256);
        // No text the site sends can pass for the release key's signature of
        // bytes the key never signed.
        static const auto key = wombly::parse_update_public_key(wombly::UPDATE_PUBLIC_KEY_HEX);
        if (!key || wombly::update_signature_valid({'M', 'Z'}, offer->signature, *key)) std::abort();
    }
    // Every text is a version of at least one part, and not newer than itself.
    const auto version = wombly::parse_version(text);
    if (version.empty() || wombly::is_newer_version(version, version)) std::abort();
    return 0;
}
