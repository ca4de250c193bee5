// One whole frame of the window: the tab bar, the update banner, the current
// tab's splits side by side, the actions they return, the status toast and
// the delayed save.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "app/app.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "layout/line_options.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "ui/text.hpp"

namespace wombly {

namespace {

// Point size of the "Click to add a channel" prompt that central_ui centres in a tab with no
// splits.
constexpr float EMPTY_TAB_FONT_SIZE = 16.0f;
// The toast is pinned by its bottom centre, so this is the gap between the toast's lower edge and
// the display's bottom.
constexpr float TOAST_ABOVE_BOTTOM = 60.0f;
// The toast's padding and a margin on each side of its text, and the least
// width its text wraps at.
constexpr float TOAST_SIDE_ROOM = 12.0f + 8.0f;
constexpr float TOAST_MIN_TEXT_WIDTH = 80.0f;
// The central panel's and every split's background: the host's clear colour.
constexpr Rgba PANEL_BACKGROUND{0x12, 0x12, 0x12, 255};
// Wide enough for a 1-point line's anti-aliased edge.
constexpr float SEPARATOR_EDGE_STRIP = 3.0f;

// The panels fill rectangles set anew each frame, so they are neither moved nor saved.
// NoBringToFrontOnFocus keeps a clicked panel from rising over the floating windows. The panel
// draws no background of its own; central_ui fills one only when fill_clear_backgrounds is set.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                                         ImGuiWindowFlags_NoNav;

// Rounds to the nearest 1/32 of a point: 400.51 * 32 = 12816.32, which rounds to 12816 and gives
// 400.5.
float round_to_32th(float v) { return std::round(v * 32.0f) / 32.0f; }

// A panel without padding, rounding or border. The toolkit takes these from
// the style when a window begins, so they are restored at once: the pop-ups,
// menus and tooltips opened from the panel keep the style's own padding.
bool begin_panel(const char* name) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool shown = ImGui::Begin(name, nullptr, PANEL_FLAGS);
    // The three pops match the three pushes above; another count would unbalance the toolkit's
    // style stack.
    ImGui::PopStyleVar(3);
    return shown;
}

}  // namespace

// Divides [x0, x1] into `count` equal columns. Each column but the last ends one point short,
// leaving room for the separator line central_ui draws. For example, 0..900 in three gives (0,
// 299), (300, 599) and (600, 900). A count of 0 gives no columns.
std::vector<std::pair<float, float>> split_columns(float x0, float x1, size_t count) {
    std::vector<std::pair<float, float>> out;
    if (count == 0) return out;
    const float w = (x1 - x0) / float(count);
    for (size_t i = 0; i < count; ++i) {
        const float left = x0 + float(i) * w;
        const float right = x0 + float(i + 1) * w - (i + 1 < count ? 1.0f : 0.0f);
        out.emplace_back(left, right);
    }
    return out;
}

// The panels are stacked from the top, and `top` carries the next free y down. The floating
// windows are begun after the panels, which never come to the front on focus, so the floating
// windows stay above them.
void App::ui() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(display.x, TAB_BAR_HEIGHT));
    if (begin_panel("##tab bar")) tab_bar_ui(ImVec2(0.0f, 0.0f), ImVec2(display.x, TAB_BAR_HEIGHT));
    ImGui::End();

    float top = TAB_BAR_HEIGHT;
    if (update.offer) {
        ImGui::SetNextWindowPos(ImVec2(0.0f, top));
        ImGui::SetNextWindowSize(ImVec2(display.x, UPDATE_BANNER_HEIGHT));
        // Exactly its own height: the toolkit's minimum window size is larger.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
        if (begin_panel("##update banner"))
            update_banner_ui(ImVec2(0.0f, top), ImVec2(display.x, top + UPDATE_BANNER_HEIGHT));
        ImGui::End();
        ImGui::PopStyleVar();
        top += UPDATE_BANNER_HEIGHT;
    }

    const ImVec2 central_min(0.0f, top);
    // With a display shorter than the tab bar and banner together, the central panel gets zero
    // height rather than a negative one.
    const ImVec2 central_max(display.x, std::max(display.y, top));
    ImGui::SetNextWindowPos(central_min);
    ImGui::SetNextWindowSize(ImVec2(central_max.x - central_min.x, central_max.y - central_min.y));
    if (begin_panel("##central")) central_ui(central_min, central_max);
    ImGui::End();

    // Each of these draws its window only when there is one open; user_card_window and
    // emote_picker_window also close theirs once their split is gone.
    sources_window_ui();
    user_card_window();
    emote_picker_window();
    settings_window();
    rename_window_ui();
    // Given the whole display, the toast centres itself horizontally near the bottom.
    status_toast_ui(ImVec2(0.0f, 0.0f), display);
    // Runs every frame, and saves only once a requested save's delay has passed.
    save_debounce();
    // After the Settings window: a size chosen in this frame is baked before
    // the next frame lays the lines out at it.
    gui->set_chat_font_size(settings.font_size);
}

// Asks the gui for any non-ASCII glyphs in text this frame draws with GlyphUse::Text. That covers
// the tab labels and, for the active tab only, each split's source names, input and search. Text
// in other tabs waits until that tab is shown.
void App::want_drawn_text_glyphs(const std::vector<std::string>& tab_labels) {
    for (const std::string& label : tab_labels) want_glyphs_beyond_ascii(*gui, label, GlyphUse::Text);
    if (active_tab < tabs.size()) {
        for (const Split& split : tabs[active_tab].splits) {
            for (const Source& source : split.sources)
                want_glyphs_beyond_ascii(*gui, source.display_name(), GlyphUse::Text);
            want_glyphs_beyond_ascii(*gui, split.input, GlyphUse::Text);
            if (split.search) want_glyphs_beyond_ascii(*gui, *split.search, GlyphUse::Text);
        }
    }
    // A field keeps what is typed into it in the toolkit until the next frame.
    if (const ImGuiInputTextState* typing = ImGui::GetInputTextState(ImGui::GetActiveID()); typing && typing->TextAIsValid)
        want_glyphs_beyond_ascii(*gui, std::string_view(typing->TextA.Data, size_t(std::max(typing->CurLenA, 0))),
                                 GlyphUse::Text);
}

void App::central_ui(ImVec2 min, ImVec2 max) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The host clears the window to the panel's colour, and nothing lies under
    // the panel: filling it again would shade every pixel once more for nothing.
    if (fill_clear_backgrounds) draw->AddRectFilled(min, max, to_imgui(PANEL_BACKGROUND));

    // With no tab, or an empty tab, the whole panel is one button that opens the sources dialog to
    // add a split to active_tab.
    if (active_tab >= tabs.size() || tabs[active_tab].splits.empty()) {
        ImGui::SetCursorScreenPos(min);
        // Each side is at least 1 because the toolkit does not accept a zero-sized button, which a
        // collapsed window would otherwise give.
        if (ImGui::InvisibleButton("##add a channel", ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f))))
            open_sources_dialog(DialogTarget{DialogTarget::AddSplit{active_tab}});
        const TextFont font{FontFamily::Proportional, EMPTY_TAB_FONT_SIZE};
        const char* text = "Click to add a channel";
        const TextSize s = measure_text(font, text);
        // Centred both ways: in a panel from 0 to 800 wide, a 200-point-wide text starts at x =
        // 300.
        draw_text(draw, font, ImVec2((min.x + max.x - s.width) * 0.5f, (min.y + max.y - s.height) * 0.5f),
                  IM_COL32(0x8C, 0x8C, 0x8C, 255), text);
        return;
    }

    // When the layout key differs from the one stored in the last frame, the layout generation is
    // bumped so that lines laid out at the old key are redone. The stored key is also what
    // user_card_window lays its lines out with.
    const LineOptions line_options = LineOptions::from_settings(settings);
    if (layout_key && *layout_key != line_options.layout) layout_generation.settings_changed();
    layout_key = line_options.layout;

    SplitContext split_context;
    // The lambda holds its own copy of the store pointer rather than reaching through `this`.
    StorePtr store_share = store;
    split_context.emote_names = [store_share](const std::string& channel) { return store_share->emote_names(channel); };
    // A copy taken now, so the lambda answers from this frame's set of moderated channels even if
    // the member changes afterwards.
    auto moderated = std::make_shared<const std::unordered_set<std::string>>(moderated_channels);
    split_context.moderates_channel = [moderated](const std::string& channel) { return moderated->count(channel) > 0; };
    split_context.images = images.get();
    split_context.user_colors = &user_colors;
    split_context.source_status = &source_status;
    split_context.lost_connections = &lost_connections;
    split_context.streams = &live_streams;
    split_context.line_options = &line_options;
    split_context.logged_in = store->account_login().has_value();
    split_context.repaint = gui.get();
    // Tells the splits whether the host's clear colour, rather than a filled panel, lies under
    // them.
    split_context.background_beneath = !fill_clear_backgrounds;

    // Kept apart from active_tab so that the actions are applied to the tab that was drawn.
    const size_t tab_index = active_tab;
    Tab& tab = tabs[tab_index];
    const size_t count = tab.splits.size();
    const auto columns = split_columns(min.x, max.x, count);
    // The undivided column width, used for the separator's x. With w = 300, the line sits at
    // 299.5, inside the gap between column 0 (ending at 299) and column 1 (starting at 300).
    const float w = (max.x - min.x) / float(count);
    std::vector<std::pair<size_t, SplitAction>> actions;
    for (size_t i = 0; i < count; ++i) {
        Split& split = tab.splits[i];
        // Splits with two or more sources get their own layout and layout generation from
        // line_options.
        const bool multi = split.sources.size() >= 2;
        split_context.layout_generation = layout_generation.for_split(multi);
        split_context.layout = &line_options.layout_for(multi);
        // The focus mark is shown only when there is more than one split to tell apart.
        split_context.show_focus = i == focused_split && count > 1;
        const ImVec2 split_min(columns[i].first, min.y), split_max(columns[i].second, max.y);
        // Actions are collected with their split's index and applied only after every split is
        // drawn, so no split is closed or moved while this loop still indexes tab.splits.
        for (SplitAction& action : split.ui(split_min, split_max, split_context))
            actions.emplace_back(i, std::move(action));
        if (i + 1 < count) {
            const float x = min.x + float(i + 1) * w - 0.5f;
            draw->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), IM_COL32(0x2C, 0x2C, 0x2C, 255), 1.0f);
            // The next split's background used to cover the line's soft edge on
            // its side; a strip of it still does, where the rest is the clear.
            if (!fill_clear_backgrounds)
                draw->AddRectFilled(ImVec2(columns[i + 1].first, min.y),
                                    ImVec2(std::min(columns[i + 1].first + SEPARATOR_EDGE_STRIP, columns[i + 1].second), max.y),
                                    to_imgui(PANEL_BACKGROUND));
        }
    }
    apply_split_actions(tab_index, std::move(actions));
}

// Carries out, in order, what the drawn splits returned. Each action is tied to the split index it
// came from in tab_index.
void App::apply_split_actions(size_t tab_index, std::vector<std::pair<size_t, SplitAction>> actions) {
    const size_t tab_count = tabs.size();
    for (auto& entry : actions) {
        // Named copies, not structured bindings: clang 14 does not let lambdas capture those.
        const size_t index = entry.first;
        SplitAction& action = entry.second;
        // Closing its last split removed the drawn tab: the rest named splits of it.
        if (tabs.size() != tab_count) break;
        // An earlier action in this batch may have closed a split, so the index is checked again
        // before it is used.
        if (tab_index >= tabs.size() || index >= tabs[tab_index].splits.size()) continue;
        Tab& tab = tabs[tab_index];
        std::visit(Overloaded{
                       [&](SplitAction::CloseSplit&) { close_split(tab_index, index); },
                       [&](SplitAction::AddSplit&) { open_sources_dialog(DialogTarget{DialogTarget::AddSplit{tab_index}}); },
                       [&](SplitAction::ChangeChannels&) {
                           open_sources_dialog(DialogTarget{DialogTarget::ReplaceSplit{tab_index, index}});
                       },
                       [&](SplitAction::FocusSplit&) { focused_split = index; },
                       [&](SplitAction::OpenUserCard& a) { open_user_card(tab_index, index, a.message); },
                       [&](SplitAction::OpenUserByLogin& a) {
                           // The newest row from that login, searched from the end, opens its
                           // card. With no such row, a split that has a Twitch source opens the
                           // login's channel page instead.
                           const Split& split = tab.splits[index];
                           for (auto it = split.rows.rbegin(); it != split.rows.rend(); ++it) {
                               if (it->message && it->message->login() == a.login) {
                                   open_user_card(tab_index, index, it->message);
                                   return;
                               }
                           }
                           const bool has_twitch =
                               std::any_of(split.sources.begin(), split.sources.end(),
                                           [](const Source& s) { return s.platform == Platform::Twitch; });
                           if (!has_twitch) return;
                           platform::open_url(twitch_channel_page_url(a.login));
                       },
                       [&](SplitAction::MoveLeft&) {
                           // Moving the leftmost split left does nothing. Otherwise focus follows
                           // the moved split, and mark_dirty records the new order for saving.
                           if (index == 0) return;
                           std::swap(tab.splits[index], tab.splits[index - 1]);
                           focused_split = index - 1;
                           mark_dirty();
                       },
                       [&](SplitAction::MoveRight&) {
                           if (index + 1 >= tab.splits.size()) return;
                           std::swap(tab.splits[index], tab.splits[index + 1]);
                           focused_split = index + 1;
                           mark_dirty();
                       },
                       [&](SplitAction::Send& a) {
                           // Sending goes to the Twitch worker through its command channel; the UI
                           // does not wait for the result.
                           twitch_tx.send(TwitchCommand{TwitchCommand::Send{a.channel, a.text, a.reply_to}});
                       },
                       [&](SplitAction::DeleteMessage& a) {
                           // The action is dropped quietly when there is no starter, or before the
                           // chat server has named the channel's room.
                           if (!a.message || !options.starters.delete_message) return;
                           const std::optional<std::string> room_id = store->room_id(a.message->source->name);
                           if (!room_id) return;
                           if (!options.starters.delete_message(
                                   DeleteMessageArgs{event_tx, *room_id, a.message->msg_id, store}))
                               stop_program("failed to spawn thread");
                       },
                       [&](SplitAction::ToggleEmotePicker&) {
                           // The toggle closes this split's own picker. For any other split it
                           // opens a picker, which replaces the single emote_picker.
                           if (emote_picker && emote_picker->split == tab.splits[index].id) emote_picker.reset();
                           else open_emote_picker(tab_index, index);
                       },
                   },
                   action.value);
    }
}

// status holds the text and the frame time at which it expires.
void App::status_toast_ui(ImVec2 min, ImVec2 max) {
    if (!status) return;
    const double now = frame_time();
    // A toast whose expiry is at or before now is dropped without being drawn.
    if (!(status->second > now)) {
        status.reset();
        return;
    }
    const ImVec2 pin(round_to_32th((min.x + max.x) * 0.5f), round_to_32th(max.y - TOAST_ABOVE_BOTTOM));
    // The pivot (0.5, 1.0) makes `pin` the window's bottom centre.
    ImGui::SetNextWindowPos(pin, ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0x2A, 0x2A, 0x2A, 255));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##status toast", nullptr, flags)) {
        // A text wider than the window wraps inside it instead of running
        // past both edges; a shorter one keeps its one line.
        const float room = std::max(TOAST_MIN_TEXT_WIDTH, (max.x - min.x) - 2.0f * TOAST_SIDE_ROOM);
        // On an 800-point display, room is 800 - 2 * 20 = 760; on any display narrower than 200,
        // the 80-point floor applies.
        const bool wraps = ImGui::CalcTextSize(status->first.c_str()).x > room;
        if (wraps) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + room);
        ImGui::TextUnformatted(status->first.c_str());
        if (wraps) ImGui::PopTextWrapPos();
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Since the frame cycle sleeps while idle, a repaint is asked for at the expiry, never sooner
    // than 50 ms. For example, 1.2345 s left becomes 1235 ms.
    const double wait = std::max(status->second - now, 0.05);
    gui->repaint_after(std::chrono::milliseconds(static_cast<int64_t>(std::ceil(wait * 1000.0))));
}

// A save_at of 0.0 is a request not yet timed. The first frame that sees it turns it into a
// deadline of now + SAVE_DELAY_SECONDS, and a later frame at or past that deadline saves.
void App::save_debounce() {
    if (!save_at) return;
    const double now = frame_time();
    if (*save_at == 0.0) {
        save_at = now + SAVE_DELAY_SECONDS;
        // This wakes the idle frame cycle so the save does not wait for input to arrive.
        gui->repaint_after(std::chrono::milliseconds(1600));
    } else if (now >= *save_at) {
        save_at.reset();
        // save_at is cleared even when save_settings_now writes nothing, as it does after a
        // restart into an update or when the settings file is unreadable.
        save_settings_now();
    }
}

}  // namespace wombly
