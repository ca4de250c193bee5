// The user card: a small window about the author of one chat line, with
// links, a mention, moderation buttons and every line of that author the
// split still held when the card was opened.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layout.hpp"
#include "model.hpp"
#include "split/split.hpp"
#include "twitch/api/helix.hpp"

namespace wombly {

class ImageCache;

struct UserCard {
    // The author's lines, oldest first; rows of the card's own, so the card
    // lays them out at its own width without touching the split's rows.
    std::vector<MessageRow> rows;
    // The line that was clicked: platform, channel, author, id and name.
    ChatMessagePtr message;
    // `Split::id` of the split the card was opened from. An id rather than a
    // position: moving or closing splits must not aim the card at another one.
    uint64_t split = 0;
    // The lines open at their newest end, as the chat does.
    bool scroll_to_end = true;
};

// Whether `line` is by the author of `clicked` in the same channel: same
// platform and source name, and the same non-empty user id or else the
// same login.
bool user_card_line_matches(const ChatMessage& clicked, const ChatMessage& line);

// Walks a split's rows oldest first and yields, for each line of the clicked
// author, a fresh row for the same shared line.
class UserCardLines {
public:
    UserCardLines(const std::deque<MessageRow>& rows, const ChatMessage& clicked) : rows_(rows), clicked_(clicked) {}
    std::optional<MessageRow> next();

private:
    const std::deque<MessageRow>& rows_;
    const ChatMessage& clicked_;
    size_t position_ = 0;
};

UserCard make_user_card(const Split& split, ChatMessagePtr message);

// The name the card copies and mentions: the display name up to " (".
std::string user_card_name(const ChatMessage& message);

// The author's channel page in the browser.
std::string twitch_channel_page_url(std::string_view login);
std::string youtube_channel_page_url(std::string_view channel_id);
std::string user_channel_page_url(const ChatMessage& message);

// What the moderation row reports: a ban or a timeout, or an unban. A click
// only reports; the App sends the request.
struct ModerationChoice {
    std::optional<ModAction> action;
    bool unban = false;

    bool any() const { return action || unban; }
};

// The timeout buttons of the moderation row, in their order; "Ban" and
// "Unban" follow them.
struct TimeoutButton {
    const char* label;
    uint32_t seconds;
};
inline constexpr TimeoutButton TIMEOUT_BUTTONS[] = {{"1m", 60}, {"10m", 600}, {"1h", 3600}, {"1d", 86400}};

// Everything the card's body draws with, handed over by the window's owner.
struct UserCardContext {
    const LayoutKey* layout = nullptr;
    LayoutGeneration layout_generation;
    ImageCache* images = nullptr;
    const UserColors* user_colors = nullptr;
    Repainter* repaint = nullptr;
    bool may_moderate = false;
    // The split the card belongs to ("Mention" writes into its input); null
    // when it is gone.
    Split* target = nullptr;
};

// The body of the card window. Actions go to `actions` (only `FocusSplit`
// from "Mention"); a moderation click to `choice`.
void user_card_ui(UserCard& card, const UserCardContext& card_context, std::vector<SplitAction>& actions,
                  ModerationChoice& choice);

void user_card_name_row_ui(const ChatMessage& message);
void user_actions_row_ui(const ChatMessage& message, Split* target, std::vector<SplitAction>& actions);
void moderation_row_ui(const ChatMessage& message, ModerationChoice& choice);
void user_card_messages_ui(UserCard& card, const UserCardContext& card_context);

// Colours and sizes of the card.
inline constexpr Rgba CARD_MUTED_TEXT{0x8C, 0x8C, 0x8C, 255};
inline constexpr Rgba BAN_TEXT{0xFF, 0x70, 0x70, 255};
inline constexpr float CARD_NAME_FONT_SIZE = 18.0f;
inline constexpr float CARD_SMALL_FONT_SIZE = 11.0f;
inline constexpr float TAG_WIDTH = 26.0f;
inline constexpr float TAG_HEIGHT = 16.0f;

}  // namespace wombly
