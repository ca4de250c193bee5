// The App's user card and emote picker: opening them for a split, drawing
// their windows, and carrying out what they report.
#include <algorithm>

#include "app/app.hpp"
#include "imgui.h"
#include "layout/line_options.hpp"
#include "twitch/api/helix.hpp"

namespace wombly {

namespace {

constexpr ImGuiWindowFlags CARD_WINDOW_FLAGS = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
const ImVec2 CARD_SIZE{380.0f, 420.0f};
const ImVec2 PICKER_SIZE{360.0f, 420.0f};
constexpr float FIRST_PLACE_MARGIN = 20.0f;
constexpr float FIRST_PLACE_TOP = 60.0f;

}  // namespace

App::SplitPlace App::find_split(uint64_t split_id) {
    for (size_t t = 0; t < tabs.size(); ++t) {
        for (size_t i = 0; i < tabs[t].splits.size(); ++i) {
            if (tabs[t].splits[i].id == split_id) return SplitPlace{t, i, &tabs[t].splits[i]};
        }
    }
    return {};
}

void App::open_user_card(size_t tab, size_t split, ChatMessagePtr message) {
    if (!message || tab >= tabs.size() || split >= tabs[tab].splits.size()) return;
    user_card = make_user_card(tabs[tab].splits[split], std::move(message));
}

void App::open_emote_picker(size_t tab, size_t split) {
    if (tab >= tabs.size() || split >= tabs[tab].splits.size()) return;
    const Split& target = tabs[tab].splits[split];
    auto twitch = std::find_if(target.sources.begin(), target.sources.end(),
                               [](const Source& s) { return s.platform == Platform::Twitch; });
    if (twitch == target.sources.end()) return;
    EmotePicker picker;
    picker.channel = twitch->name;
    picker.sections = emote_sections(*store, picker.channel);
    picker.split = target.id;
    picker.focus_search = true;
    emote_picker = std::move(picker);
}

void App::user_card_window() {
    if (!user_card) return;
    SplitPlace place = find_split(user_card->split);
    // The split the card belongs to is gone: so is the card.
    if (!place.split || !user_card->message) {
        user_card.reset();
        return;
    }
    const ChatMessage& m = *user_card->message;
    // The key the splits were last drawn with, so the card's lines look like theirs.
    const LayoutKey key = without_platform_tags(layout_key ? *layout_key : LineOptions::from_settings(settings).layout);

    UserCardContext card_context;
    card_context.layout = &key;
    card_context.layout_generation = layout_generation.for_user_card();
    card_context.images = images.get();
    card_context.user_colors = &user_colors;
    card_context.repaint = gui.get();
    card_context.may_moderate = m.source->platform == Platform::Twitch && moderated_channels.count(m.source->name) > 0;
    card_context.target = place.split;

    std::vector<SplitAction> actions;
    ModerationChoice choice;
    bool open = true;
    // First shown near the left edge, the picker near the right one, so the
    // two can stand side by side; afterwards each keeps where the user put it.
    ImGui::SetNextWindowPos(ImVec2(FIRST_PLACE_MARGIN, FIRST_PLACE_TOP), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(CARD_SIZE, ImGuiCond_FirstUseEver);
    // The title shows the name; the identity after "###" stays, so the window
    // keeps its place when it is opened for another user.
    const std::string title = m.display_name() + "###user card";
    if (ImGui::Begin(title.c_str(), &open, CARD_WINDOW_FLAGS)) user_card_ui(*user_card, card_context, actions, choice);
    ImGui::End();

    for (const SplitAction& action : actions) {
        if (!std::holds_alternative<SplitAction::FocusSplit>(action.value)) continue;
        if (place.tab == active_tab) focused_split = place.index;
        place.split->focus_input = true;
    }
    if (choice.any()) start_moderation(m, choice);
    if (!open) user_card.reset();
}

void App::start_moderation(const ChatMessage& message, const ModerationChoice& choice) {
    const std::optional<std::string> room_id = store->room_id(message.source->name);
    // Before the chat server has named the channel's room there is no one to ask.
    if (!room_id || !options.starters.moderation) return;
    ModerationArgs args{event_tx, *room_id, message.user_id(), choice.unban ? std::nullopt : choice.action, store, gui,
                        choice.unban};
    if (!options.starters.moderation(std::move(args))) stop_program("failed to spawn thread");
}

void App::emote_picker_window() {
    if (!emote_picker) return;
    SplitPlace place = find_split(emote_picker->split);
    if (!place.split) {
        emote_picker.reset();
        return;
    }
    std::optional<std::string> picked;
    bool open = true;
    const float right = ImGui::GetIO().DisplaySize.x - PICKER_SIZE.x - FIRST_PLACE_MARGIN;
    ImGui::SetNextWindowPos(ImVec2(std::max(right, FIRST_PLACE_MARGIN), FIRST_PLACE_TOP), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(PICKER_SIZE, ImGuiCond_FirstUseEver);
    const std::string title = "Emotes for #" + emote_picker->channel + "###emote picker";
    if (ImGui::Begin(title.c_str(), &open, CARD_WINDOW_FLAGS))
        emote_picker_ui(*emote_picker, *images, settings.animate_emotes, frame_time(), gui.get(), picked);
    ImGui::End();

    if (picked) {
        place.split->insert_into_input(*picked, InputInsert::WordAtEnd);
        place.split->focus_input = true;
    }
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (!open || escape) emote_picker.reset();
}

}  // namespace wombly
