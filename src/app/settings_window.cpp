// The Settings window: its frame, the page list and the five pages. The
// Twitch login controls of the Accounts page are in account_controls.cpp.
#include "app/settings_window.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/app.hpp"
#include "base/text.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "model.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

// The page column never grows wider than this. In a wider window the extra room stays to the right
// of the page.
constexpr float PAGE_MAX_WIDTH = 470.0f;
constexpr float SLIDER_WIDTH = 260.0f;
constexpr float HIGHLIGHT_EDIT_WIDTH = 200.0f;

// Pairs of keys and what they do, shown in this order as the rows of the Behavior page's Shortcuts
// table.
constexpr const char* SHORTCUTS[][2] = {
    {"Ctrl+T", "New tab"},
    {"Ctrl+W", "Close split"},
    {"Ctrl+F", "Search in split"},
    {"Ctrl+P", "Settings"},
    {"Ctrl+E", "Emote picker"},
    {"Ctrl+Tab", "Next tab"},
    {"Ctrl+1..9", "Go to tab"},
    {"Ctrl + / -", "Zoom"},
    {"Tab", "Complete names and emotes"},
    {"Up / Down", "Message history"},
};

// `value` moved onto the grid min, min + step, ... and into [min, max].
double snap(double value, double min, double max, double step) {
    // NaN or infinite input falls back to min, because std::clamp would pass a NaN straight
    // through.
    if (!std::isfinite(value)) return min;
    // Step must be above zero. Example: snap(17.3, 10, 24, 0.5) gives (17.3 - 10) / 0.5 = 14.6,
    // which rounds to 15, so the result is 10 + 15 * 0.5 = 17.5.
    return std::clamp(min + std::round((value - min) / step) * step, min, max);
}

// A slider under its label, as wide as the row allows; the value is snapped
// onto the step when the user moves it.
bool float_slider(const char* label, float& value, float min, float max, float step, const char* format) {
    pane_label(label);
    set_next_item_width_at_most(SLIDER_WIDTH);
    float shown = value;
    // The slider edits a copy under a hidden "##" id, so the label above is not drawn twice.
    // `value` changes only on frames when the user moved the slider.
    if (!ImGui::SliderFloat((std::string("##") + label).c_str(), &shown, min, max, format)) return false;
    // Snapping after the slider, not inside it, keeps values like 17.3 from being stored. A font
    // size dragged to 17.3 is stored as 17.5.
    value = static_cast<float>(snap(shown, min, max, step));
    return true;
}

// As wide as the longest page name needs: every point of it is taken from
// the page, which a narrow or zoomed window cannot spare.
float page_list_width() {
    float widest = 0.0f;
    for (const char* name : SETTINGS_PAGE_NAMES) widest = std::max(widest, ImGui::CalcTextSize(name).x);
    // Adds the frame padding on both sides and rounds up to whole points, so no name is cut by a
    // fraction of a point.
    return std::ceil(widest + 2.0f * ImGui::GetStyle().FramePadding.x);
}

void accounts_page(App& app) {
    Settings& s = app.settings;
    pane_heading("Twitch account");
    pane_gap(4.0f);
    // With no account, the page offers the ways to log in. With an account, it shows the name and
    // Log out.
    const std::optional<std::string> login = app.store->account_login();
    if (!login) {
        // A saved login that stays locked for the run shows its message and its own Log out above
        // the normal login controls.
        if (s.locked_account) {
            locked_login_ui(app);
            pane_gap(8.0f);
        }
        pane_label("Reading chat works without logging in. Log in to send messages.");
        pane_gap(8.0f);
        twitch_login_button_ui(app);
        pane_label("The login happens on Twitch's own page; the app never sees your password.", PANE_GREY,
                   PANE_SMALL_FONT);
        pane_gap(6.0f);
        if (pane_collapsing("Advanced: use your own Twitch application")) {
            ImGui::Indent();
            own_client_id_ui(s.twitch_client_id);
            ImGui::Unindent();
        }
        pane_gap(10.0f);
        pane_label("Or paste an OAuth token", 0, PANE_STRONG_FONT);
        paste_token_row_ui(app);
    } else {
        pane_label("Logged in as " + *login);
        pane_label("You can send messages, reply, and use moderation buttons in channels you moderate.", PANE_GREY);
        if (ImGui::Button("Log out")) app.log_out();
    }
    pane_gap(14.0f);
    pane_heading("YouTube");
    pane_label("YouTube chat is read-only and needs no login. Add a channel like @OrskWombly to a split and it "
               "connects whenever the channel is live.",
               PANE_GREY);
}

void appearance_page(App& app) {
    Settings& s = app.settings;
    pane_heading("Messages");
    float_slider("Font size", s.font_size, 10.0f, 24.0f, 0.5f, "%.1f");
    // The window's zoom, not `ui_scale`: the keyboard zoom moves it too.
    float zoom = app.gui->zoom();
    // The zoom is applied at once and also written to ui_scale, so the before-and-after settings
    // comparison in settings_window sees the change.
    if (float_slider("UI zoom (Ctrl + / Ctrl -)", zoom, 0.6f, 2.5f, 0.05f, "%.2f")) {
        app.gui->set_zoom(zoom);
        s.ui_scale = zoom;
    }
    pane_check_box("Show timestamps", s.show_timestamps);
    // The clock options sit indented under the box. timestamp_options_ui disables them while
    // timestamps are off, and their values are kept.
    ImGui::Indent();
    timestamp_options_ui(s.show_timestamps, s.timestamp_24h, s.timestamp_seconds);
    ImGui::Unindent();
    pane_check_box("Show badges", s.show_badges);
    pane_check_box("Show TW / YT tags in merged chats", s.show_platform_tags);
    pane_check_box("Bold usernames", s.bold_usernames);
    pane_check_box("Make dark name colors readable", s.readable_colors);
    pane_check_box("Alternate message backgrounds", s.alternate_rows);
    pane_check_box("Lines between messages", s.separator_lines);
    pane_heading("Emotes");
    pane_check_box("Animate emotes", s.animate_emotes);
    pane_check_box("Limit emote height (compact lines)", s.compact_emotes);
    pane_label("Twitch, BetterTTV, FrankerFaceZ and 7TV emotes are all supported. Emoji are shown as Twemoji images.",
               PANE_GREY, PANE_SMALL_FONT);
    pane_heading("Window");
    pane_check_box("Always on top", s.always_on_top);
}

void highlights_page(App& app) {
    Settings& s = app.settings;
    pane_check_box("Highlight messages that mention my Twitch name", s.highlight_own_name);
    pane_check_box("Play a sound on highlights", s.highlight_sound);
    pane_check_box("Flash the taskbar on highlights", s.flash_taskbar);
    pane_gap(8.0f);
    pane_label("Extra highlight words (whole words, any case, both platforms)", 0, PANE_STRONG_FONT);
    // Removal waits until all rows are drawn, so no erase shifts the indices the remaining rows
    // are drawn with. At most one word goes per frame.
    std::optional<size_t> remove;
    for (size_t i = 0; i < s.highlight_words.size(); ++i) highlight_word_row_ui(s.highlight_words[i], i, remove);
    if (remove && *remove < s.highlight_words.size())
        s.highlight_words.erase(s.highlight_words.begin() + static_cast<std::ptrdiff_t>(*remove));
    highlight_word_add_ui(app.new_highlight_word, s.highlight_words);
}

void behavior_page(App& app) {
    Settings& s = app.settings;
    pane_label("Messages kept per split");
    set_next_item_width_at_most(SLIDER_WIDTH);
    // A stored limit outside 200 to 5000 is shown at the nearer end. The setting itself changes
    // only when the slider moves.
    int limit = static_cast<int>(std::clamp<uint64_t>(s.message_limit, 200, 5000));
    if (ImGui::SliderInt("##Messages kept per split", &limit, 200, 5000))
        s.message_limit = static_cast<uint64_t>(snap(limit, 200, 5000, 100));
    pane_check_box("Pause chat while the mouse is over it", s.pause_on_hover);
    if (pane_check_box("Load recent Twitch messages when opening a channel", s.load_recent_messages))
        app.store->load_recent_messages.store(s.load_recent_messages);
    pane_check_box("Install updates automatically when the app starts", s.auto_update);
    pane_label("While the app is running it never restarts by itself; new versions show an Update now bar.", PANE_GREY,
               PANE_SMALL_FONT);
    pane_gap(8.0f);
    pane_label("Shortcuts", 0, PANE_STRONG_FONT);
    // The keys column fits its text, and the description column takes the rest of the width.
    if (ImGui::BeginTable("##shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("keys", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("what", ImGuiTableColumnFlags_WidthStretch);
        for (const auto& [keys, description] : SHORTCUTS) shortcut_row_ui(keys, description);
        ImGui::EndTable();
    }
}

void about_page(App& app) {
    pane_heading("Wombly Jabberloom");
    pane_label("Version " + std::string(APP_VERSION));
    pane_label("Twitch and YouTube chat in one window, written in C++.");
    pane_gap(6.0f);
    // Neither failure is shown: without a browser or file manager there is
    // nothing the window could offer instead.
    if (pane_link("Source code and docs on GitHub")) platform::open_url(PROJECT_SOURCE_URL);
    if (pane_link("Open settings folder")) platform::open_folder(app.options.config_dir);
}

}  // namespace

void App::settings_window() {
    if (!settings_open) return;
    // A compact JSON snapshot taken before drawing. An edit from any control on any page shows up
    // as a different string afterwards, so no control tracks its own changes.
    const std::string before = settings.to_json_compact();

    // Must come before Begin, because it sets the size, constraints and sometimes the position for
    // the next window.
    place_settings_window();
    bool open = true;
    // `open` is cleared by the title bar's close button, and settings_open follows it after End.
    if (ImGui::Begin(SETTINGS_WINDOW_TITLE, &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
        settings_window_ui(*this);
    // End is called even when Begin returned false, as the toolkit requires.
    ImGui::End();
    settings_open = open;

    // Only when something changed: refresh the highlight terms, apply always-on-top to the main
    // window and mark the app dirty.
    if (settings.to_json_compact() != before) {
        update_highlight_terms();
        gui->set_always_on_top(settings.always_on_top);
        mark_dirty();
    }
}

// The window stays inside the main window below the tab row, also when the
// main window shrinks or the zoom grows, so a small or zoomed main window
// still shows all of it and never hides the tabs under it; once there is
// room again it has its own size again.
void App::place_settings_window() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The tab row's height, or the whole display when the display is shorter than that.
    const float top = std::min(TAB_BAR_HEIGHT, display.y);
    // At least one point of height, so the size constraints below never get a zero maximum.
    const ImVec2 room(display.x, std::max(1.0f, display.y - top));
    ImGuiWindow* window = ImGui::FindWindowByName(SETTINGS_WINDOW_TITLE);
    // Only a window drawn in the last frame has a size and position worth reading. When it first
    // appears or is reopened, it is centred instead.
    const bool shown = window && window->WasActive;
    // Read before size_within replaces size_shown, so a drag from the last frame is compared with
    // what that frame asked for.
    if (shown) settings_view.note_size_drawn(window->SizeFull);
    const ImVec2 size = settings_view.size_within(room);
    // The size is forced every frame. A user's drag survives only because note_size_drawn copies
    // it into `size`.
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // At least 200 by 160 points, unless the room itself is smaller, and never more than the room.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(200.0f, room.x), std::min(160.0f, room.y)), room);
    if (!shown) {
        // Centred in the room below the tab row. Example: with 1000 points of width and a size of
        // 620, x = (1000 - 620) / 2 = 190.
        ImGui::SetNextWindowPos(ImVec2((room.x - size.x) * 0.5f, top + (room.y - size.y) * 0.5f), ImGuiCond_Always);
        return;
    }
    // Keeps the window's right and bottom edges on the display and its top below the tab row. The
    // max() keeps each range valid when the window is larger than the space.
    const ImVec2 inside(std::clamp(window->Pos.x, 0.0f, std::max(0.0f, display.x - size.x)),
                        std::clamp(window->Pos.y, top, std::max(top, display.y - size.y)));
    // The position is set only when the window had to move, so a window the user placed inside the
    // bounds is left alone.
    if (inside.x != window->Pos.x || inside.y != window->Pos.y) ImGui::SetNextWindowPos(inside);
}

void SettingsWindowState::note_size_drawn(ImVec2 drawn) {
    // A drawn size more than half a point from the one asked for means the user resized the
    // window. Example: asked for 620, drawn at 700, so `size` becomes 700. A size shrunk to fit
    // the room is drawn as asked, so `size` keeps the larger value for when room returns.
    if (std::fabs(drawn.x - size_shown.x) > 0.5f || std::fabs(drawn.y - size_shown.y) > 0.5f) size = drawn;
}

ImVec2 SettingsWindowState::size_within(ImVec2 room) {
    // Floored to whole points, so the drawn size matches the request and is not taken for a user
    // resize. Example: size 620x440 in a room of 500.6x300 gives 500x300.
    size_shown = ImVec2(std::floor(std::min(size.x, room.x)), std::floor(std::min(size.y, room.y)));
    return size_shown;
}

void App::log_out() {
    // Clears the store's account, forgets any locked login and reconnects Twitch chat. It then
    // empties the lists of moderated channels and live streams.
    store->set_account(std::nullopt);
    settings.locked_account.reset();
    update_highlight_terms();
    mark_dirty();
    // The Twitch connection is told to reconnect, which it now does with no account set.
    twitch_tx.send(TwitchCommand{TwitchCommand::Reconnect{}});
    moderated_channels.clear();
    live_streams.clear();
}

void settings_window_ui(App& app) { settings_columns_ui(app); }

void settings_columns_ui(App& app) {
    // Both columns take the full remaining height of the window.
    const float height = ImGui::GetContentRegionAvail().y;
    const ImVec2 list_size(page_list_width(), height);
    if (ImGui::BeginChild(SETTINGS_PAGE_LIST_ID, list_size, false, ImGuiWindowFlags_NoScrollbar)) {
        for (uint8_t i = 0; i < std::size(SETTINGS_PAGE_NAMES); ++i) {
            // The new page is drawn in this same frame, because the page column is drawn after the
            // list.
            if (ImGui::Selectable(SETTINGS_PAGE_NAMES[i], app.settings_view.page == i)) app.settings_view.page = i;
        }
    }
    // EndChild is called whether or not BeginChild returned true, as the toolkit requires.
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    // The page takes what is left after the list and separator, up to PAGE_MAX_WIDTH.
    const float width = std::min(ImGui::GetContentRegionAvail().x, PAGE_MAX_WIDTH);
    if (ImGui::BeginChild(SETTINGS_PAGE_ID, ImVec2(width, height))) settings_page_ui(app);
    ImGui::EndChild();
}

void settings_page_ui(App& app) {
    // A page value outside the five pages matches no case and draws an empty page.
    switch (static_cast<SettingsPage>(app.settings_view.page)) {
        case SettingsPage::Accounts: accounts_page(app); break;
        case SettingsPage::Appearance: appearance_page(app); break;
        case SettingsPage::Highlights: highlights_page(app); break;
        case SettingsPage::Behavior: behavior_page(app); break;
        case SettingsPage::About: about_page(app); break;
    }
}

void timestamp_options_ui(bool show_timestamps, bool& timestamp_24h, bool& timestamp_seconds) {
    // The boxes are still drawn while timestamps are off, only greyed out, and their values stay
    // as they were.
    ImGui::BeginDisabled(!show_timestamps);
    pane_check_box("24-hour clock", timestamp_24h);
    pane_check_box("Show seconds", timestamp_seconds);
    ImGui::EndDisabled();
}

void highlight_word_row_ui(const std::string& word, size_t index, std::optional<size_t>& remove) {
    // Every row has the same "Remove" label, so the index as ID keeps each row's button distinct.
    ImGui::PushID(static_cast<int>(index));
    // The button's width is its label width plus frame padding on both sides, as the toolkit sizes
    // a SmallButton.
    const float button = ImGui::CalcTextSize("Remove").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // The word wraps before the button rather than pushing it out of the pane.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                           std::max(1.0f, ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x));
    ImGui::TextUnformatted(word.c_str());
    ImGui::PopTextWrapPos();
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove")) remove = index;
    ImGui::PopID();
}

void highlight_word_add_ui(std::string& new_word, std::vector<std::string>& words) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::CalcTextSize("Add").x + style.FramePadding.x * 2.0f;
    // The edit field is at most HIGHLIGHT_EDIT_WIDTH wide, narrower when Add would not fit beside
    // it, and never under one point.
    ImGui::SetNextItemWidth(
        std::max(1.0f, std::min(HIGHLIGHT_EDIT_WIDTH, ImGui::GetContentRegionAvail().x - button - style.ItemSpacing.x)));
    input_text_with_hint("##new highlight word", "word or name", new_word);
    // Enter counts only on the frame the field loses focus while Enter is pressed. Leaving the
    // field by clicking elsewhere adds nothing.
    const bool entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    ImGui::SameLine();
    const bool clicked = ImGui::Button("Add");
    if (!entered && !clicked) return;
    // Surrounding white space is trimmed. Blank input is ignored and stays in the field. A word
    // already in the list is added again.
    const std::string_view word = trim_unicode_white_space(new_word);
    if (word.empty()) return;
    words.emplace_back(word);
    new_word.clear();
}

void shortcut_row_ui(const char* keys, const char* description) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // The keys are drawn in the monospace pane font, so key names line up.
    ImGui::PushFont(font_registry().find(PANE_MONOSPACE_FONT));
    ImGui::TextUnformatted(keys);
    ImGui::PopFont();
    ImGui::TableNextColumn();
    pane_label(description);
}

}  // namespace wombly
