// The Settings window: a list of five pages on the left, the selected page on
// the right. The pages edit `App::settings` in place; the App notices every
// change by comparing the settings before and after the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace wombly {

struct App;

enum class SettingsPage : uint8_t { Accounts = 0, Appearance = 1, Highlights = 2, Behavior = 3, About = 4 };
inline constexpr const char* SETTINGS_PAGE_NAMES[] = {"Accounts", "Appearance", "Highlights", "Behavior", "About"};

inline constexpr const char* SETTINGS_WINDOW_TITLE = "Settings";

// What the Settings window keeps for the run: its page and its size.
struct SettingsWindowState {
    uint8_t page = 0;  // a SettingsPage
    // The window's own size (points): its default until the user resizes
    // it. It is shown smaller only while the main window lacks the room.
    ImVec2 size{620.0f, 440.0f};
    ImVec2 size_shown{0.0f, 0.0f};  // what the last frame asked for

    // A size other than the one asked for came from the user's dragging an
    // edge: the window's own size from now on.
    void note_size_drawn(ImVec2 drawn);
    // The size to ask for in `room`, in whole points as the toolkit keeps
    // window sizes; remembered as the one asked for.
    ImVec2 size_within(ImVec2 room);
};
// Widget identities the pages are drawn under.
inline constexpr const char* SETTINGS_PAGE_LIST_ID = "##settings page list";
inline constexpr const char* SETTINGS_PAGE_ID = "##settings page";

// The project's pages opened from the window.
inline constexpr const char* PROJECT_SOURCE_URL = "https://github.com/wombly-jabberloom/wombly-jabberloom";
inline constexpr const char* PROJECT_WEBSITE_HOST = "wombly-jabberloom.app";
inline constexpr const char* TWITCH_DEV_CONSOLE_HOST = "dev.twitch.tv";

void settings_window_ui(App& app);
void settings_columns_ui(App& app);
void settings_page_ui(App& app);

void timestamp_options_ui(bool show_timestamps, bool& timestamp_24h, bool& timestamp_seconds);
// Sets `remove` to `index` when the word's "Remove" is clicked.
void highlight_word_row_ui(const std::string& word, size_t index, std::optional<size_t>& remove);
void highlight_word_add_ui(std::string& new_word, std::vector<std::string>& words);
void shortcut_row_ui(const char* keys, const char* description);

// The Twitch login controls of the Accounts page, drawn while no account is set.
void twitch_login_button_ui(App& app);
void paste_token_row_ui(App& app);
void own_client_id_ui(std::string& client_id);
void client_id_row_ui(std::string& client_id);

// Said on the Accounts page while the saved login stays locked for the run.
std::string locked_login_text(std::string_view reason);
// The message and "Log out", which forgets the locked login.
void locked_login_ui(App& app);

// The client id a browser login uses: the setting trimmed, or the built-in one.
std::string login_client_id(std::string_view setting);

}  // namespace wombly
