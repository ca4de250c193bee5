// Writing and renaming files so that a crash or a power cut at any moment
// leaves either the old file or the new one whole on disk, never an empty or
// half-written one.
//
//   write_file_durably(folder / "settings.json", bytes);        // replace
//   write_file_durably(key_file, key, {.if_exists = IfExists::Keep, .mode = 0600});
//   rename_durably(exe, folder / "old.exe");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace wombly::platform {

enum class IfExists {
    Replace,  // the new bytes take the old file's place
    Keep,     // the old file stays; the call fails with std::errc::file_exists
};

struct DurableWrite {
    IfExists if_exists = IfExists::Replace;
    // The file's permissions exactly (Linux); absent: what a newly created
    // file gets (0666 less the umask). Windows keeps no such bits.
    std::optional<std::filesystem::perms> mode;
};

// Writes `bytes` to a temporary file beside `target` whose name no other
// process or thread uses, checks every write and the close, syncs it to disk,
// then puts it in place of `target` and syncs the folder. On failure the
// temporary file is gone and `target` is as it was.
std::error_code write_file_durably(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                   const DurableWrite& how = {});

// Renames `from` to `to` (replacing it), and returns only once the new names
// are on disk.
std::error_code rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wombly::platform
