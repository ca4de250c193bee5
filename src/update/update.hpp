// Self-update: a background check of the project website's "version.json",
// and the installer that downloads the named executable, verifies it, puts it
// in place of the running one beside "old.exe"; the main thread restarts. The
// version that an update started removes "old.exe" once it has run for a
// while, and so does a later start that finds it.
//
//   start_update_check(threads, {events, repainter});          // "update-check", for the whole run
//   start_update_install(threads, {events, repainter, info});  // after "Update now"
//   start_updated_version(exe);                                // on the main thread, once installed
//   start_old_exe_cleanup(threads);                            // a minute into a run that finds "old.exe"
//
// Each takes its outside effects (HTTP, the clock, the file system's renames,
// starting and ending processes) from a small record of functions, so tests
// run the real code against loopback servers and temporary folders.
//
// The manifest names a release record, which the project's release key signs:
// the product word, the platform, the version, the size and the SHA-256 of
// the executable, each on a line of its own. Neither the website nor a
// certificate for it can then offer an old build as new, another system's
// build, or bytes the project did not release.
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

#include "base/worker.hpp"
#include "events.hpp"
#include "net/http.hpp"
#include "repainter.hpp"
#include "update_manifest.hpp"

namespace wombly {

// The project website; `WOMBLY_UPDATE_URL` replaces it (scheme and host, no
// trailing '/').
inline constexpr std::string_view UPDATE_SITE_URL = "https://jabberloom.wombly.example";
inline constexpr const char* UPDATE_URL_ENV = "WOMBLY_UPDATE_URL";
std::string update_site_url();

// The project's release key: the raw 32-byte Ed25519 public key in
// hexadecimal. Every release record must carry the manifest's signature by
// it, so whoever controls the website (or a certificate for it) still cannot
// make clients run their code. `WOMBLY_UPDATE_PUBLIC_KEY` replaces it (tests
// sign with a key of their own).
inline constexpr std::string_view UPDATE_PUBLIC_KEY_HEX =
    "d8a85d4b773ebab2c567c0a5624f853b5bee10493b22da735075fd4bb69f4507";
inline constexpr const char* UPDATE_PUBLIC_KEY_ENV = "WOMBLY_UPDATE_PUBLIC_KEY";
// The override as it stands (a malformed one then lets no release pass),
// else the built-in key.
std::string update_public_key_hex();

// The system this build replaces itself on, as release records name it. A
// build for any other system has none: it is offered nothing and never
// replaces its executable.
#ifdef _WIN32
inline constexpr std::string_view UPDATE_PLATFORM = "windows-x64";
#else
inline constexpr std::string_view UPDATE_PLATFORM = "";
#endif

inline constexpr const char* AFTER_UPDATE_ARG = "--after-update";
inline constexpr const char* NEW_EXE_NAME = "new.exe";
inline constexpr const char* OLD_EXE_NAME = "old.exe";
// A download shorter than this cannot be the program; one longer than the
// other is never held in memory.
inline constexpr std::size_t MIN_UPDATE_BYTES = 1048576;
inline constexpr std::size_t MAX_UPDATE_BYTES = 256u * 1024 * 1024;
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{1800};
// The download has no limit on its whole time, only on a stall: slower than
// this many bytes a second for this long, it fails.
inline constexpr long UPDATE_STALL_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds UPDATE_STALL_TIME{30};
// How long the version an update started runs before it removes "old.exe".
inline constexpr std::chrono::seconds OLD_EXE_KEEP_TIME{60};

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

// What a release record must hold to this build: the release key (raw
// Ed25519 public key in hexadecimal), this build's platform (empty: none)
// and version.
struct ReleaseTrust {
    std::string public_key_hex;
    std::string platform;
    std::string local_version;

    // The release key (or its override), UPDATE_PLATFORM and APP_VERSION.
    static ReleaseTrust real();
};

// The text the release key signs: "WomblyJabberloom", the platform, the
// version as the manifest writes it, the size in decimal and the SHA-256 in
// lower-case hexadecimal (the manifest's, trimmed), each ended by "\n".
std::string release_record_text(const UpdateInfo& info);

// Why this release may be neither offered nor installed here, or nothing
// when it may: this build has no platform, the key cannot be read, the
// signature is not the key's signature of the record, the record is for
// another platform, its version is not newer, or its size is not that of a
// program.
std::optional<std::string> release_refusal(const UpdateInfo& info, const ReleaseTrust& trust);

// The manifest body as an offer: the record when it parses (nothing but
// white space after the JSON value) and passes release_refusal.
std::optional<UpdateInfo> update_offer_in(std::string_view manifest_body, const ReleaseTrust& trust);

// A file name from the manifest may name only a file beside the version file.
bool update_file_name_ok(std::string_view file);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
// The same of a whole file; empty when it cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file);
// The manifest's hash, trimmed, equal to `computed_hex` ignoring ASCII case.
bool update_hash_matches(std::string_view computed_hex, std::string_view manifest_hash);
// A key of 64 hexadecimal digits (either case): its 32 bytes.
std::optional<std::vector<uint8_t>> parse_update_public_key(std::string_view hex);
// Whether the manifest's signature (standard Base64 with padding, blanks
// around it ignored) is the Ed25519 signature of exactly these bytes by this
// key (32 raw bytes). Anything malformed is simply not valid.
bool update_signature_valid(std::string_view bytes, std::string_view signature_base64,
                            const std::vector<uint8_t>& public_key);
// At least MIN_UPDATE_BYTES and a Windows program for x86-64: the DOS
// header ("MZ") pointing at a PE header for that machine, an executable
// image and not a library, with the 64-bit optional header.
bool looks_like_program(const std::vector<uint8_t>& bytes);

std::string format_save_update_error(const std::error_code& error);
std::string format_replace_exe_error(const std::error_code& error);
std::string format_start_error(std::string_view error);
void add_after_update_arg(std::vector<std::string>& args);

// The running executable, or why it cannot be found.
std::variant<std::filesystem::path, std::string> current_exe_path();

// The bytes of the body read so far, from the downloading thread.
using DownloadProgress = std::function<void(uint64_t received)>;

// What the installer does to the outside world.
struct UpdateInstallEnv {
    std::string site_url;
    ReleaseTrust trust;
    // At most `limit` bytes, refused as soon as the body is longer.
    std::function<std::variant<std::vector<uint8_t>, HttpFailure>(std::string_view url, std::size_t limit,
                                                                  const DownloadProgress& progress)>
        download;
    std::function<std::variant<std::filesystem::path, std::string>()> current_exe;
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

    // The project website and release trust (or their overrides), the
    // installer's own HTTP agent (no limit on the whole time, a stall
    // limit), durable renames.
    static UpdateInstallEnv real();
};

// In this order: the file name, the release record (release_refusal), that
// the record is not of the running executable, that a file can be made
// beside it, the download (at most the record's size), its size and hash
// against the record, and its shape; then "new.exe" written and synced with
// the executable's mode, the executable renamed to "old.exe" and "new.exe"
// to the executable (put back when that fails), each rename on disk before
// the next step. The executable, now the new version, or the first failing
// step's error text (the running executable then as it was).
std::variant<std::filesystem::path, std::string> install_update(const UpdateInfo& info, const UpdateInstallEnv& env,
                                                                const DownloadProgress& progress = {});
// Starts the new version the installer put at `exe` with "--after-update";
// why it could not be started ("could not start the new version: {}"). The
// new version stays in place either way, and the next start runs it.
std::optional<std::string> start_updated_version(const std::filesystem::path& exe);
// install_update, its progress posted as `UiEvent::UpdateProgress` with a
// paced repaint at most once per tick of the animation clock (and once at
// the end), its failure as the status "Update failed: {}", its success as
// `UiEvent::UpdateInstalled` with an immediate repaint: the main thread
// then saves, restarts and ends the run.
void update_install_thread(EventSender events, RepainterPtr repainter, UpdateInfo info, const UpdateInstallEnv& env);
struct UpdateInstallArgs {
    EventSender events;
    RepainterPtr repainter;
    UpdateInfo info;
};
// An unnamed thread among `threads` running update_install_thread with the
// real environment.
StartResult start_update_install(WorkerThreads& threads, UpdateInstallArgs args);

// What the check does to the outside world.
struct UpdateCheckEnv {
    std::string site_url;
    ReleaseTrust trust;
    std::function<HttpText(std::string_view url)> get_text;
    std::function<int64_t()> unix_seconds;
    // The SHA-256 of the running executable; empty when it cannot be read.
    std::function<std::string()> running_exe_sha256;
    // Sleeps; false ends the check (the real one: its worker was asked to stop).
    std::function<bool(std::chrono::milliseconds)> sleep;

    static UpdateCheckEnv real();
};

// Checks now and every 30 minutes, posting `UiEvent::UpdateAvailable`
// (startup true only for the first check) and a repaint for every release
// that update_offer_in accepts and that is not the running executable.
// Failures are silent.
void check_for_updates(const EventSender& events, const RepainterPtr& repainter, const UpdateCheckEnv& env);
struct UpdateCheckArgs {
    EventSender events;
    RepainterPtr repainter;
};
// The thread "update-check" among `threads` with the real environment.
StartResult start_update_check(WorkerThreads& threads, UpdateCheckArgs args);

// What removing the previous executable does to the outside world.
struct OldExeCleanupEnv {
    std::function<std::variant<std::filesystem::path, std::string>()> current_exe;
    std::function<bool(const std::filesystem::path& file, std::error_code& error)> remove;
    std::function<bool(const std::filesystem::path& file)> exists;
    // Sleeps; false ends the clean-up (the real one: its worker was asked to stop).
    std::function<bool(std::chrono::milliseconds)> sleep;

    static OldExeCleanupEnv real();
};

// Whether an "old.exe" lies beside the running executable of a build that
// updates itself: a restart into a new version that failed leaves it, and a
// later start removes it.
bool old_executable_left();

// Removes the "old.exe" beside the running executable, up to 20 tries
// 250 ms apart (the previous version may still be closing, and Windows keeps
// a running program's file locked). Failures are silent.
void remove_old_executable(const OldExeCleanupEnv& env);
// An unnamed thread among `threads` running remove_old_executable with the
// real environment.
StartResult start_old_exe_cleanup(WorkerThreads& threads);

}  // namespace wombly
