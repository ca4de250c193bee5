// Writing and renaming files so that a crash or a power cut at any moment
// leaves either the old file or the new one whole on disk, never an empty or
// half-written one.
//
//   write_file_durably(folder / "settings.json", bytes);        // replace
//   write_file_durably(key_file, key, {.if_exists = IfExists::Keep, .mode = 0600});
//   rename_durably(exe, folder / "old.exe");
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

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

// Whether a file can be made beside `target`: creates an empty one under the
// temporary name write_file_durably would use and removes it again. Lets a
// caller find an unwritable folder before it fetches what it would write.
std::error_code check_writable_beside(const std::filesystem::path& target);

// A write killed midway leaves its temporary file behind. This removes those
// of `targets` (the temporary names write_file_durably makes beside each)
// whose writing process no longer runs and that are older than `min_age`;
// any other file stays, and failures are silent.
struct LeftoverSweep {
    std::chrono::minutes min_age{10};
    // Whether the process with this id runs; empty: the system's answer.
    std::function<bool(uint64_t process)> process_running;
};
void remove_durable_leftovers(const std::vector<std::filesystem::path>& targets, const LeftoverSweep& how = {});

// A name for a temporary file beside `target` that no other writer uses, as
// write_file_durably takes it: "<target>.tmp-<process>-<count>-<random>".
std::filesystem::path temporary_file_beside(const std::filesystem::path& target);
// The id of the process that made a temporary name of `target_name`'s, when
// `name` is one.
std::optional<uint64_t> leftover_writer(std::string_view name, std::string_view target_name);

#ifdef _WIN32
// Tests only: stands in for WriteFile in write_file_durably (the same
// arguments, without the overlapped one), so a write the system reports as
// shorter than asked can be made; null puts the system's call back.
using WriteCall = int (*)(void* file, const void* data, unsigned long size, unsigned long* written);
void replace_write_call_for_tests(WriteCall call);
#endif

}  // namespace wombly::platform
