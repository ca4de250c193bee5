// The user card's lines and its body.
#include "app/user_card.hpp"

#include <algorithm>

#include "images/cache.hpp"
#include "imgui.h"
#include "layout/line_options.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "twitch/api/services.hpp"
#include "ui/text.hpp"
#include "ui/widgets.hpp"
#include "youtube/scrape.hpp"

namespace wombly {

namespace {

// A text in its own font and colour as one item of the current line.
void styled_label(TextFont font, Rgba color, std::string_view text) {
    // Measures with the same font that draw_text uses, so the reserved Dummy matches what is
    // painted and an item after SameLine starts right after the text.
    const TextSize size = measure_text(font, text);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size.width, size.height));
    draw_text(ImGui::GetWindowDrawList(), font, pos, to_imgui(color), text);
}

}  // namespace

bool user_card_line_matches(const ChatMessage& clicked, const ChatMessage& line) {
    // Lines from another platform or another source name never match, even with the same login.
    if (line.source->platform != clicked.source->platform || line.source->name != clicked.source->name) return false;
    // With an id on the clicked line, equal ids match; otherwise the login decides, and that
    // includes the case where the two ids differ.
    if (!clicked.user_id().empty() && clicked.user_id() == line.user_id()) return true;
    return clicked.login() == line.login();
}

// Resumes at position_, so each call scans only rows not yet seen; rows without a message, and
// lines by other authors, are skipped.
std::optional<MessageRow> UserCardLines::next() {
    while (position_ < rows_.size()) {
        const MessageRow& row = rows_[position_++];
        // The returned row is new but shares the message pointer with the split's row, so laying
        // it out at the card's width leaves the split's row as it was.
        if (row.message && user_card_line_matches(clicked_, *row.message)) return MessageRow(row.message, 0);
    }
    return std::nullopt;
}

UserCard make_user_card(const Split& split, ChatMessagePtr message) {
    UserCard card;
    card.split = split.id;
    // A null message gives a card with no rows, and user_card_ui then draws nothing for it.
    if (message) {
        UserCardLines lines(split.rows, *message);
        while (std::optional<MessageRow> row = lines.next()) card.rows.push_back(std::move(*row));
    }
    card.message = std::move(message);
    return card;
}

std::string user_card_name(const ChatMessage& message) { return std::string(name_before_login(message.display_name())); }

// Logins and channel ids come from chat: each stays one path segment.
std::string twitch_channel_page_url(std::string_view login) {
    return twitch_web_base_url() + "/" + url_encode(login);
}

std::string youtube_channel_page_url(std::string_view channel_id) {
    return youtube_base_url() + "/channel/" + url_encode(channel_id);
}

std::string user_channel_page_url(const ChatMessage& message) {
    // YouTube pages are keyed by the user id and Twitch pages by the login; every platform other
    // than YouTube takes the Twitch branch.
    return message.source->platform == Platform::YouTube ? youtube_channel_page_url(message.user_id())
                                                         : twitch_channel_page_url(message.login());
}

void user_card_name_row_ui(const ChatMessage& message) {
    const TextFont name_font{FontFamily::Proportional, CARD_NAME_FONT_SIZE};
    styled_label(name_font, readable_name_color(message.name_color), message.display_name());
    ImGui::SameLine();
    const bool youtube = message.source->platform == Platform::YouTube;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Centres the tag on the name's line: (18 - 16) / 2 puts it 1 pixel below the top of the line.
    const ImVec2 tag_min(pos.x, pos.y + (CARD_NAME_FONT_SIZE - TAG_HEIGHT) / 2.0f);
    const ImVec2 tag_max(tag_min.x + TAG_WIDTH, tag_min.y + TAG_HEIGHT);
    // Reserves the tag's width at the full name height, so the row keeps the height of the name.
    ImGui::Dummy(ImVec2(TAG_WIDTH, CARD_NAME_FONT_SIZE));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(tag_min, tag_max, to_imgui(youtube ? YOUTUBE_TAG_COLOR : TWITCH_TAG_COLOR), 2.0f);
    draw_centered_text(draw, PANE_TAG_FONT, tag_min, tag_max, IM_COL32_WHITE,
                       youtube ? "YT" : "TW");
}

void user_actions_row_ui(const ChatMessage& message, Split* target, std::vector<SplitAction>& actions) {
    const std::string name = user_card_name(message);
    if (ImGui::Button("Open channel")) platform::open_url(user_channel_page_url(message));
    ImGui::SameLine();
    if (ImGui::Button("Copy name")) ImGui::SetClipboardText(name.c_str());
    // "Mention" is offered only for Twitch; for other platforms the row ends after "Copy name".
    if (message.source->platform != Platform::Twitch) return;
    ImGui::SameLine();
    if (ImGui::Button("Mention")) {
        // The focus action is queued even when the split is gone and target is null.
        actions.push_back({SplitAction::FocusSplit{}});
        if (target) target->insert_into_input("@" + name + " ", InputInsert::AtEnd);
    }
}

void moderation_row_ui(const ChatMessage&, ModerationChoice& choice) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(to_imgui(CARD_MUTED_TEXT)), "Moderate:");
    for (const TimeoutButton& button : TIMEOUT_BUTTONS) {
        ImGui::SameLine();
        // A later click overwrites any earlier action in the same choice; for example, "10m"
        // reports a timeout of 600 seconds.
        if (ImGui::Button(button.label)) choice.action = ModAction{ModAction::Timeout{button.seconds}};
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Timeout %s", button.label);
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(BAN_TEXT));
    if (ImGui::Button("Ban")) choice.action = ModAction{ModAction::Ban{}};
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // Unban is a separate flag, so one choice can carry both an action and an unban.
    if (ImGui::Button("Unban")) choice.unban = true;
}

void user_card_messages_ui(UserCard& card, const UserCardContext& card_context) {
    // ImGui needs EndChild even when BeginChild returns false; without it, the window stack would
    // be left unbalanced.
    if (!ImGui::BeginChild("##user card lines", ImVec2(0.0f, 0.0f), false)) {
        ImGui::EndChild();
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    // Zero item spacing stacks the rows with no gap, so each takes exactly its laid-out height.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const double frame_time = ImGui::GetTime();
    const LinePaintOptions options = user_card_paint(*card_context.layout);
    for (MessageRow& row : card.rows) {
        // Each row is laid out at the child's current width before its height is read below.
        row.layout(imgui_text_measurer(), *card_context.layout, card_context.layout_generation, width,
                   *card_context.images, *card_context.user_colors);
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // A negative height is clamped to zero for the Dummy.
        ImGui::Dummy(ImVec2(width, std::max(row.height, 0.0f)));
        // Rows out of view are still laid out and still take their space, but they are not
        // painted.
        if (ImGui::IsItemVisible())
            row.paint(draw, origin, width, options, *card_context.images, frame_time, card_context.repaint);
    }
    if (card.scroll_to_end) {
        // This runs after every row is placed, so 1.0 scrolls to the bottom of the whole list;
        // clearing the flag lets later frames keep the user's own scroll.
        ImGui::SetScrollHereY(1.0f);
        card.scroll_to_end = false;
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

void user_card_ui(UserCard& card, const UserCardContext& card_context, std::vector<SplitAction>& actions,
                  ModerationChoice& choice) {
    // Nothing is drawn without the message or any of the drawing pointers; target alone may be
    // null.
    if (!card.message || !card_context.layout || !card_context.images || !card_context.user_colors) return;
    const ChatMessage& m = *card.message;
    user_card_name_row_ui(m);
    // The ID line appears only when the line carries a user id.
    if (!m.user_id().empty())
        styled_label(TextFont{FontFamily::Proportional, CARD_SMALL_FONT_SIZE}, CARD_MUTED_TEXT, "ID: " + m.user_id());
    user_actions_row_ui(m, card_context.target, actions);
    if (card_context.may_moderate) moderation_row_ui(m, choice);
    ImGui::Separator();
    styled_label(TextFont{FontFamily::Proportional, CARD_SMALL_FONT_SIZE}, CARD_MUTED_TEXT,
                 "Messages in this split: " + std::to_string(card.rows.size()));
    user_card_messages_ui(card, card_context);
}

}  // namespace wombly
