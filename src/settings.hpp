// The settings records and "settings.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "account.hpp"
#include "model.hpp"
#include "platform/platform.hpp"

namespace wombly {

struct SplitConfig {
    std::vector<Source> sources;
    friend bool operator==(const SplitConfig&, const SplitConfig&) = default;
};

struct TabConfig {
    std::string title;
    std::vector<SplitConfig> splits;
    friend bool operator==(const TabConfig&, const TabConfig&) = default;
};

// A saved login whose token could not be unprotected in this run (the key
// unreadable for a moment, the system's data protection failing). It is kept
// as the file holds it, so every save writes it back unchanged and a later
// start can still unlock it; the run itself is logged out.
struct LockedAccount {
    Account account;              // as in the file: the token empty
    std::string token_protected;  // the file's text, never decoded again
    std::string reason;           // why it could not be unlocked
    friend bool operator==(const LockedAccount&, const LockedAccount&) = default;
};

struct Settings {
    std::vector<TabConfig> tabs;
    uint64_t selected_tab = 0;
    std::optional<Account> account;
    std::string twitch_client_id;
    float font_size = 14.0f;
    float ui_scale = 1.0f;
    bool show_timestamps = true;
    bool timestamp_24h = true;
    bool timestamp_seconds = false;
    bool show_badges = true;
    bool show_platform_tags = true;
    bool alternate_rows = false;
    bool separator_lines = false;
    bool animate_emotes = true;
    bool bold_usernames = true;
    bool readable_colors = true;
    bool compact_emotes = false;
    uint64_t message_limit = 1000;
    bool pause_on_hover = false;
    bool load_recent_messages = true;
    bool show_deleted = true;
    bool highlight_own_name = true;
    std::vector<std::string> highlight_words;
    bool highlight_sound = true;
    bool flash_taskbar = true;
    bool auto_update = true;
    bool always_on_top = false;
    std::optional<std::pair<float, float>> window_size;
    std::optional<std::pair<float, float>> window_pos;
    // Written in the place of `account` while that is absent; a login or a
    // log out drops it.
    std::optional<LockedAccount> locked_account;

    static Settings default_settings();
    // Parses the text of "settings.json"; an error text on any rejection.
    // A protected token that cannot be recovered reads as no account and a
    // locked one.
    static std::variant<Settings, std::string> deserialize(std::string_view text);
    // Compact form for noticing edits: no white space, the token as held in
    // memory. Never written to disk.
    std::string to_json_compact() const;
    // The file form: two-space indent, no final line feed, the token protected
    // for the current user (`token` empty, `token_protected` in Base64). When
    // protection is unavailable the form this run last read or wrote for the
    // same token is written; without one the account is written as null,
    // never in clear.
    // Without an account a locked one is written as it was read.
    std::string to_json_pretty() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// APPDATA/WomblyJabberloom, else HOME/.config/WomblyJabberloom, else
// ./WomblyJabberloom (a variable set to an empty value counts as set). Not created.
std::filesystem::path config_dir();

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
inline constexpr const char* SETTINGS_BAD_FILE_NAME = "settings.json.bad";
inline constexpr const char* SETTINGS_BACKUP_FILE_NAME = "settings.json.bak";
// Rejected files kept: "settings.json.bad" the latest, then ".bad.1", ".bad.2".
inline constexpr size_t REJECTED_SETTINGS_KEPT = 3;
std::string rejected_settings_file_name(size_t generation);

// ---- The engine half of loading and saving; the app wires it to the window.
//
// Start-up:  auto load = load_settings_file(config_dir());
//            live settings = load.settings; keep_rejected = load.rejected;
//            load.unreadable: no save in this run; tell the user why;
//            else load.restored_from_backup: tell the user, once;
// Each save: unless load.unreadable,
//            refresh tabs/selected_tab/ui_scale from the App, then
//            refresh_window_layout(settings, report);
//            if (!write_settings_file(settings, config_dir(), keep_rejected)) keep_rejected = false;
// so a file that is there but cannot be read (no permission, a disk error,
// a folder in its place) is never touched by the run that could not read it,
// the first successful save after a rejected start keeps the rejected file as
// "settings.json.bad" (the earlier ones a generation older) instead of
// destroying it, and every other save keeps the file it replaces, when that
// one reads, as "settings.json.bak": the copy a start falls back on.

struct SettingsLoad {
    // Settings::default_settings() unless "settings.json" or, failing that,
    // "settings.json.bak" loaded.
    Settings settings;
    bool rejected = false;  // "settings.json" was read but rejected
    // "settings.json" is there but could not be read: the system's words why.
    std::optional<std::string> unreadable;
    bool restored_from_backup = false;  // the settings are those of "settings.json.bak"
    std::string error;      // why "settings.json" was rejected, for diagnostics only
};
// How the loader gets a file's bytes; tests hand in one that fails as a disk can.
using SettingsFileReader =
    std::function<std::variant<std::string, platform::FileReadError>(const std::filesystem::path&)>;
SettingsLoad load_settings_file(const std::filesystem::path& folder);
SettingsLoad load_settings_file(const std::filesystem::path& folder, const SettingsFileReader& read);

// Creates the folder and puts the settings in place of "settings.json"
// durably: the file on disk is the old one or the new one, whole, whatever
// moment a crash or a power cut comes (see platform::write_file_durably).
// With keep_rejected_file the present "settings.json" is first renamed to
// "settings.json.bad", each earlier rejected file moving one generation older
// and the oldest of REJECTED_SETTINGS_KEPT dropped; otherwise a present one that reads is first copied to
// "settings.json.bak". Returns an error text, or nullopt on success; on
// failure "settings.json" is as it was (or, when it was being kept as
// rejected, already "settings.json.bad"), and no rejected file is lost.
std::optional<std::string> write_settings_file(const Settings& settings, const std::filesystem::path& folder,
                                               bool keep_rejected_file);

// The window is created from `window_size`/`window_pos` in the toolkit's native
// points (unzoomed), so they are saved in the same unit: physical pixels divided
// by the native pixels per point only, never by the zoom factor. A pixels-per-
// point value that is not a positive number counts as 1.
std::pair<float, float> physical_to_native_points(std::pair<float, float> physical_pixels,
                                                  float native_pixels_per_point);

// What the window reports at save time; a value it does not report (for
// example while minimised) leaves the saved one as it was.
struct WindowReport {
    std::optional<std::pair<float, float>> inner_size_pixels;  // inner area, physical pixels
    std::optional<std::pair<float, float>> outer_pos_pixels;   // outer frame's left and top, physical pixels
    float native_pixels_per_point = 1.0f;
};
void refresh_window_layout(Settings& settings, const WindowReport& report);

}  // namespace wombly
