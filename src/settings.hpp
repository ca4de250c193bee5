// The settings records and "settings.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model.hpp"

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

struct Account {
    std::string login;
    std::string user_id;
    std::string token;  // plain in memory; protected in the file
    std::string client_id;
    friend bool operator==(const Account&, const Account&) = default;
};

struct UpdateInfo {
    std::string version;
    std::string sha256;
    std::string file;
    std::string notes;
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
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

    static Settings default_settings();
    // Parses the text of "settings.json"; an error text on any rejection.
    static std::variant<Settings, std::string> deserialize(std::string_view text);
    std::string to_json_compact() const;
    std::string to_json_pretty() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

std::filesystem::path config_dir();

}  // namespace wombly
