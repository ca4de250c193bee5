// The one place for operating-system services the rest of the program needs.
// Linux implementation in platform_linux.cpp, Windows in platform_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wombly::platform {

using Bytes = std::vector<uint8_t>;

// Why the bytes of a file could not be had: a file that is not there is no
// fault, one that is there but cannot be read must not be taken for an empty
// or a broken one. `text` is the system's own words for it.
struct FileReadError {
    enum class Kind { Missing, NotARegularFile, CannotRead };
    Kind kind = Kind::CannotRead;
    std::string text;

    static FileReadError not_a_regular_file(bool is_folder) {
        return {Kind::NotARegularFile, is_folder ? "it is a folder" : "it is not a regular file"};
    }
};

// The whole content of a regular file. On Windows a file that another program
// holds open without sharing it (a virus scanner, a backup tool) is tried
// again until `sharing_wait` has passed.
std::variant<std::string, FileReadError> read_file(const std::filesystem::path& file,
                                                   std::chrono::milliseconds sharing_wait = std::chrono::seconds(1));

// Per-user data protection: bytes protected for the current user can only be
// unprotected by that user. Errors are short English texts.
std::variant<Bytes, std::string> protect_for_user(const Bytes& plain);
std::variant<Bytes, std::string> unprotect_for_user(const Bytes& protected_bytes);

// Where the per-user key of the protection lives (Linux: "user.key" in
// $XDG_DATA_HOME/WomblyJabberloom, else ~/.local/share/WomblyJabberloom; mode
// 0600, outside the settings folder so a copied settings file carries no key).
// Empty on Windows, whose data protection API keeps the key itself.
std::filesystem::path user_key_file();

// True for an http: or https: URL (any letter case) with something after the
// scheme and no control character; only those are handed to the browser.
bool url_may_be_opened(std::string_view url);
// Opens an http: or https: URL in the default browser; anything else is refused.
bool open_url(std::string_view url);
// Opens an existing folder in the file manager.
bool open_folder(const std::filesystem::path& folder);

// The mention sound; does nothing where no sound service exists.
void play_notification_sound();

// Names the calling thread (cut to what the system allows); failures are ignored.
void set_current_thread_name(std::string_view name);
// The name as the system will take it (Linux: at most 15 bytes, cut at a
// UTF-8 character boundary).
std::string thread_name_for_system(std::string_view name);

// CPU time the calling thread has used so far, in nanoseconds (0 where the
// system does not tell).
int64_t current_thread_cpu_ns();

// Hands the memory the allocator holds free back to the system. The Linux
// allocator keeps the pages of freed lines and images in its heaps, also in
// the middle of them, until asked; the Windows heap decommits by itself, so
// there this does nothing.
void return_free_memory();

std::filesystem::path executable_path();

// Starts `program` as a new process with exactly `args` after the program
// name (no shell, no search of PATH); it inherits the environment, the working
// folder and the standard streams, and is not waited for. The description of
// the failure when the system could not start it (on Linux also when the file
// cannot be executed, as the exec result is reported back).
std::optional<std::string> start_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// This process's id, as the system numbers processes.
uint64_t current_process_id();
// Whether a process with this id runs now (one that ended but is not yet
// reaped counts). An id the system refuses to say anything about counts as
// running, so nothing of a live process is ever taken for a leftover.
bool process_running(uint64_t id);

// Offset of local time from UTC, in seconds, in force at the given instant.
int32_t local_utc_offset_seconds(std::chrono::system_clock::time_point at);

// `count` bytes from the system's cryptographic random source; absent when it
// cannot give them.
std::optional<Bytes> random_bytes(std::size_t count);
// Paths to and from UTF-8 text. Windows would otherwise take narrow strings
// in the ANSI code page, losing (or throwing on) letters outside it.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Environment variable, absent when unset.
std::optional<std::string> env_var(const char* name);

// Base URL of an outside service: the environment variable `env_name`
// (e.g. "WOMBLY_TWITCH_CHAT_URL") when set and not empty, else `builtin`.
std::string service_url(const char* env_name, std::string_view builtin);

}  // namespace wombly::platform
