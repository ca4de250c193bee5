// The record of the update manifest, "version.json" on the project website.
// A header of its own: the update offer travels in the workers' events, and
// they need the record, not the update code. Its reader is in update/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace wombly {

struct UpdateInfo {
    std::string version;
    std::string sha256;
    std::string file;
    std::string notes;
    // Base64 of the Ed25519 signature of the release record (the product
    // word, platform, version, size and hash; see update/update.hpp) by the
    // release key. These three are optional here, so a manifest without them
    // still reads; the update check and the installer refuse a record they
    // cannot verify. The default initialisers let records built in code
    // leave them out.
    std::string signature = {};
    std::string platform = {};  // the system the executable runs on, e.g. "windows-x64"
    uint64_t size = 0;          // of the executable, in bytes

    // Reads "version.json": version, sha256 and file required, notes,
    // signature, platform and size optional (a signature that is no string
    // reads as none); object or array form, unknown keys skipped, a repeated
    // key an error.
    static std::variant<UpdateInfo, std::string> deserialize(std::string_view text);
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace wombly
