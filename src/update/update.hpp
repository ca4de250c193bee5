// Self-update: a background check of the project website's "version.json",
// and the installer that downloads the named executable, verifies it, puts it
// in place of the running one beside "old.exe", and restarts.
//
//   start_update_check_thread(events, repainter);        // "update-check", for the whole run
//   start_update_install_thread(info, events);           // after "Update now"
//
// Both take their outside effects (HTTP, the clock, the file system's renames,
// starting and ending processes) from a small record of functions, so tests
// run the real code against loopback servers and temporary folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "../app/events.hpp"
#include "../images/anim_clock.hpp"
#include "../settings.hpp"

namespace wombly {

// The project website; `WOMBLY_UPDATE_URL` replaces it (scheme and host, no
// trailing '/').
inline constexpr std::string_view UPDATE_SITE_URL = "https://jabberloom.wombly.example";
inline constexpr const char* UPDATE_URL_ENV = "WOMBLY_UPDATE_URL";
std::string update_site_url();

// The project's release key: the raw 32-byte Ed25519 public key in
// hexadecimal. Every downloaded executable must carry the manifest's
// signature by it, so whoever controls the website (or a certificate for it)
// still cannot make clients run their code. `WOMBLY_UPDATE_PUBLIC_KEY`
// replaces it (tests sign with a key of their own).
inline constexpr std::string_view UPDATE_PUBLIC_KEY_HEX =
    "d8a85d4b773ebab2c567c0a5624f853b5bee10493b22da735075fd4bb69f4507";
inline constexpr const char* UPDATE_PUBLIC_KEY_ENV = "WOMBLY_UPDATE_PUBLIC_KEY";
// The override as it stands (a malformed one then lets no download pass),
// else the built-in key.
std::string update_public_key_hex();

inline constexpr const char* AFTER_UPDATE_ARG = "--after-update";
inline constexpr const char* NEW_EXE_NAME = "new.exe";
inline constexpr const char* OLD_EXE_NAME = "old.exe";
// A download shorter than this cannot be the program.
inline constexpr std::size_t MIN_UPDATE_BYTES = 1048576;
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{1800};

// "{site}/version.json?t={seconds}" (the time defeats caches; 0 before 1970).
std::string manifest_url(std::string_view site, int64_t unix_seconds);
// "{site}/{file}".
std::string download_url(std::string_view site, std::string_view file);

// The '.'-separated parts of a version text, one number each.
class VersionParts {
public:
    explicit VersionParts(std::string_view text);
    // The next part as a number (0 when it is not an unsigned decimal 64-bit
    // number, '+' allowed in front); nullopt after the last part.
    std::optional<uint64_t> next();

private:
    std::string_view rest_;
    bool done_ = false;
};

// White space trimmed, leading 'v's removed, then every part, also an empty
// one, as a number: "" gives [0], "v1.2" [1, 2], "1.2.x" [1, 2, 0].
std::vector<uint64_t> parse_version(std::string_view text);
// Element by element; a list that extends the other is newer; equal is not.
bool is_newer_version(const std::vector<uint64_t>& remote, const std::vector<uint64_t>& local);

// The manifest body as an offer: the record when it parses (nothing but
// white space after the JSON value) and announces a version newer than
// `local_version`.
std::optional<UpdateInfo> newer_update_in(std::string_view manifest_body, std::string_view local_version);

// A file name from the manifest may name only a file beside the version file.
bool update_file_name_ok(std::string_view file);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
// The manifest's hash, trimmed, equal to `computed_hex` ignoring ASCII case.
bool update_hash_matches(std::string_view computed_hex, std::string_view manifest_hash);
// A key of 64 hexadecimal digits (either case): its 32 bytes.
std::optional<std::vector<uint8_t>> parse_update_public_key(std::string_view hex);
// Whether the manifest's signature (standard Base64 with padding, blanks
// around it ignored) is the Ed25519 signature of exactly these bytes by this
// key (32 raw bytes). Anything malformed is simply not valid.
bool update_signature_valid(const std::vector<uint8_t>& bytes, std::string_view signature_base64,
                            const std::vector<uint8_t>& public_key);
// At least MIN_UPDATE_BYTES and starting with "MZ".
bool looks_like_program(const std::vector<uint8_t>& bytes);

std::string format_save_update_error(const std::error_code& error);
std::string format_replace_exe_error(const std::error_code& error);
std::string format_start_error(std::string_view error);
void add_after_update_arg(std::vector<std::string>& args);

// The running executable, or why it cannot be found.
std::variant<std::filesystem::path, std::string> current_exe_path();

// What the installer does to the outside world.
struct UpdateInstallEnv {
    std::string site_url;
    std::string public_key_hex;  // the key downloads must be signed by
    std::function<std::variant<std::vector<uint8_t>, std::string>(std::string_view url)> download;
    std::function<std::variant<std::filesystem::path, std::string>()> current_exe;
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)>
        rename;
    // The description of the failure when the process could not be started.
    std::function<std::optional<std::string>(const std::filesystem::path& program, const std::vector<std::string>& args)>
        start_process;
    std::function<void(int code)> exit_process;  // does not return in the program

    // The project website and release key (or their overrides), the shared
    // HTTP agent, the real file system and processes.
    static UpdateInstallEnv real();
};

// In this order: file name check, download, hash, signature, size and "MZ", then
// "new.exe" written, "old.exe" removed, the executable renamed to "old.exe"
// and "new.exe" to the executable (put back when that fails), the new one
// started with "--after-update" and this process ended with code 0. The first
// failing step gives its error text; only a failed start leaves the new
// executable in place (the next start runs it). Returns nothing only when the
// exit function returned (tests).
std::optional<std::string> install_update(const UpdateInfo& info, const UpdateInstallEnv& env);
// install_update, its failure posted as the status "Update failed: {}".
void update_install_thread(EventSender events, UpdateInfo info, const UpdateInstallEnv& env);
// An unnamed thread running update_install_thread with the real environment;
// false when the system cannot start it.
bool start_update_install_thread(UpdateInfo info, EventSender events);

// What the check does to the outside world.
struct UpdateCheckEnv {
    std::string site_url;
    std::string local_version;
    std::function<std::variant<std::string, std::string>(std::string_view url)> get_text;
    std::function<int64_t()> unix_seconds;
    std::function<std::variant<std::filesystem::path, std::string>()> current_exe;
    std::function<bool(const std::filesystem::path& file, std::error_code& error)> remove;
    std::function<bool(const std::filesystem::path& file)> exists;
    // Sleeps; false ends the check (only tests ever stop it).
    std::function<bool(std::chrono::milliseconds)> sleep;

    static UpdateCheckEnv real();
};

// Removes the "old.exe" a previous update left (up to 20 tries, 250 ms
// apart), then checks now and every 30 minutes, posting
// `UiEvent::UpdateAvailable` (startup true only for the first check) and a
// repaint for every newer version found. Failures are silent.
void check_for_updates(const EventSender& events, const RepainterPtr& ctx, const UpdateCheckEnv& env);
// The thread "update-check" with the real environment; false when the system
// cannot start it.
bool start_update_check_thread(EventSender events, RepainterPtr ctx);

}  // namespace wombly
