/*
 * Turns batches of YouTube live-chat actions, as parsed JSON, into posted UI events: single-item
 * deletions, clears of one author's items, and chat lines built from a renderer object.
 * process_youtube_actions unwraps each action and filters repeats through the worker's
 * SeenItemIds. It then hands the renderer to fill_from_renderer, which chooses the line's shape by
 * renderer kind. parse_youtube_author sets name, id, timestamp and badges, and parse_youtube_runs
 * builds the text with emoji and emote spans whose offsets are bytes of the accumulated text.
 */
#include "youtube/items.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <utility>

#include "base/text.hpp"
#include "emoji.hpp"
#include "net/json_member.hpp"

namespace wombly {

namespace {

using nlohmann::json;

// Colors that parse_badges writes into badges and author names; TRANSPARENT goes with image
// badges, which carry a thumbnail URL and an empty label.
constexpr Rgba MEMBER_NAME_COLOR{0x2B, 0xA6, 0x40, 255};
constexpr Rgba OWNER_BADGE_COLOR{0xC9, 0x9A, 0x00, 255};
constexpr Rgba OWNER_NAME_COLOR{0xFF, 0xD6, 0x00, 255};
constexpr Rgba MODERATOR_COLOR{0x5E, 0x84, 0xF1, 255};
constexpr Rgba VERIFIED_BADGE_COLOR{0x60, 0x60, 0x60, 255};
constexpr Rgba TRANSPARENT{0, 0, 0, 0};
constexpr float CUSTOM_EMOJI_SIZE = 24.0f;

// Points into the JSON value itself, so the text is read without a copy and stays valid only while
// that value lives; null for any non-string.
const std::string* text_of(const json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const json& value) {
    const std::string* s = text_of(value);
    return s ? *s : std::string();
}

// `text` starts at byte `offset` of the line's text.
void append_words(std::string_view text, size_t offset, std::vector<MessageSpan>& spans) {
    // Each word's offset is its distance from text.data() plus offset, which takes the words from
    // split_words as views into text: "hi there" at offset 10 puts "there" at 13.
    for (std::string_view word : split_words(text))
        split_emoji(word, offset + static_cast<size_t>(word.data() - text.data()), spans);
}

// Entries are read in order and each color-setting badge overwrites the name color, so OWNER then
// MODERATOR leaves the moderator color. A custom thumbnail makes a member badge and skips the icon
// check. VERIFIED adds a badge without touching the color. Other icon types, and entries without a
// string icon type, are skipped.
void parse_badges(const json& badges, ChatMessage& message) {
    if (!badges.is_array()) return;
    for (const json& entry : badges) {
        const json& badge = member(entry, "liveChatAuthorBadgeRenderer");
        std::string tooltip = text_or_empty(member(badge, "tooltip"));
        if (std::optional<std::string> url = pick_thumbnail_url(member(badge, "customThumbnail"))) {
            message.badges.push_back(Badge{"", std::move(tooltip), make_shared_text(std::move(*url)), TRANSPARENT});
            message.name_color = MEMBER_NAME_COLOR;
            continue;
        }
        const std::string* icon = text_of(member(member(badge, "icon"), "iconType"));
        if (!icon) continue;
        if (*icon == "OWNER") {
            message.badges.push_back(Badge{"OWNER", std::move(tooltip), nullptr, OWNER_BADGE_COLOR});
            message.name_color = OWNER_NAME_COLOR;
        } else if (*icon == "MODERATOR") {
            message.badges.push_back(Badge{"MOD", std::move(tooltip), nullptr, MODERATOR_COLOR});
            message.name_color = MODERATOR_COLOR;
        } else if (*icon == "VERIFIED") {
            message.badges.push_back(Badge{"VERIFIED", std::move(tooltip), nullptr, VERIFIED_BADGE_COLOR});
        }
    }
}

// Builds into fresh locals so span offsets start at zero, then hands text and spans to the line
// together.
void fill_text_from_runs(const json& runs, ChatMessage& msg) {
    std::vector<MessageSpan> spans;
    std::string text;
    parse_youtube_runs(runs, spans, text);
    msg.set_text(text, spans);
}

// Fills the line from its renderer; false for kinds that show no line.
bool fill_from_renderer(std::string_view kind, const json& renderer, ChatMessage& msg) {
    if (kind == "liveChatTextMessageRenderer") {
        parse_youtube_author(renderer, msg);
        fill_text_from_runs(member(renderer, "message"), msg);
        return true;
    }
    if (kind == "liveChatPaidMessageRenderer") {
        parse_youtube_author(renderer, msg);
        fill_text_from_runs(member(renderer, "message"), msg);
        msg.set_label("Super Chat " + flatten_youtube_text(member(renderer, "purchaseAmountText")));
        msg.highlight =
            Highlight::paid(parse_youtube_color(member(renderer, "bodyBackgroundColor")).value_or(DEFAULT_PAID_COLOR));
        return true;
    }
    if (kind == "liveChatPaidStickerRenderer") {
        parse_youtube_author(renderer, msg);
        msg.set_label("Super Sticker " + flatten_youtube_text(member(renderer, "purchaseAmountText")));
        msg.highlight =
            Highlight::paid(parse_youtube_color(member(renderer, "backgroundColor")).value_or(DEFAULT_PAID_COLOR));
        return true;
    }
    if (kind == "liveChatMembershipItemRenderer") {
        parse_youtube_author(renderer, msg);
        std::string subtext = flatten_youtube_text(member(renderer, "headerSubtext"));
        std::string primary = flatten_youtube_text(member(renderer, "headerPrimaryText"));
        // Primary "Welcome" with subtext "to the club" gives "Welcome to the club"; an empty
        // primary leaves the subtext alone, without a leading space.
        msg.set_label(primary.empty() ? subtext : primary + " " + subtext);
        msg.highlight = Highlight{Highlight::Kind::UserNotice, {}};
        fill_text_from_runs(member(renderer, "message"), msg);
        return true;
    }
    if (kind == "liveChatSponsorshipsGiftPurchaseAnnouncementRenderer") {
        const json& header = member(member(renderer, "header"), "liveChatSponsorshipsHeaderRenderer");
        parse_youtube_author(header, msg);
        msg.set_label(flatten_youtube_text(member(header, "primaryText")));
        msg.highlight = Highlight{Highlight::Kind::UserNotice, {}};
        return true;
    }
    if (kind == "liveChatSponsorshipsGiftRedemptionAnnouncementRenderer") {
        parse_youtube_author(renderer, msg);
        msg.set_label(flatten_youtube_text(member(renderer, "message")));
        msg.highlight = Highlight{Highlight::Kind::UserNotice, {}};
        return true;
    }
    return false;
}

}  // namespace

// A repeat is refused before order is touched, so the deque holds each id once. Past LIMIT the
// oldest id leaves both containers: the 5001st new id evicts the first, which would be accepted
// again if it returned.
bool SeenItemIds::insert(const std::string& id) {
    if (!ids.insert(id).second) return false;
    order.push_back(id);
    if (order.size() > LIMIT) {
        ids.erase(order.front());
        order.pop_front();
    }
    return true;
}

// Only an optional sign followed by decimal digits passes. from_chars takes no '+', so the plus is
// stripped from digits, while a '-' stays there for from_chars. unsigned_part drops either sign so
// the first-digit check rejects "-+5" or "+-5". Trailing characters or an int64 overflow give
// nothing.
std::optional<Timestamp> parse_youtube_timestamp_usec(std::string_view text) {
    std::string_view digits = text;
    std::string_view unsigned_part = text;
    if (text.starts_with('+')) {
        digits.remove_prefix(1);
        unsigned_part = digits;
    } else if (text.starts_with('-')) {
        unsigned_part.remove_prefix(1);
    }
    if (unsigned_part.empty() || unsigned_part[0] < '0' || unsigned_part[0] > '9') return std::nullopt;
    int64_t usec = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), usec);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

    // Division truncates toward zero: "1500999" gives 1500 ms and "-1500" gives -1 ms.
    const int64_t ms = usec / 1000;
    // The system clock's tick is finer than a millisecond, so the far ends of
    // the 64-bit range do not fit in it: such a stamp is treated as unusable.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    const int64_t max_ms = duration_cast<milliseconds>(system_clock::duration::max()).count();
    const int64_t min_ms = duration_cast<milliseconds>(system_clock::duration::min()).count();
    if (ms > max_ms || ms < min_ms) return std::nullopt;
    return Timestamp::from_unix_ms(ms);
}

// A simpleText string wins outright; otherwise runs add their text or, failing that, their emoji
// id in order, and a missing runs array gives an empty string.
std::string flatten_youtube_text(const json& value) {
    if (const std::string* simple = text_of(member(value, "simpleText"))) return *simple;
    const json& runs = member(value, "runs");
    std::string out;
    if (!runs.is_array()) return out;
    for (const json& run : runs) {
        if (const std::string* text = text_of(member(run, "text"))) {
            out += *text;
        } else if (const std::string* emoji = text_of(member(member(run, "emoji"), "emojiId"))) {
            out += *emoji;
        }
    }
    return out;
}

std::optional<std::string> pick_thumbnail_url(const json& image) {
    const json& thumbnails = member(image, "thumbnails");
    if (!thumbnails.is_array() || thumbnails.empty()) return std::nullopt;
    const std::string* url = text_of(member(thumbnails.back(), "url"));
    if (!url) return std::nullopt;
    if (url->starts_with("//")) return "https:" + *url;
    return *url;
}

// The low 32 bits are read as ARGB, the alpha byte dropped and full opacity forced: 0x80112233
// gives {0x11, 0x22, 0x33, 255}. Negative integers, floats and non-numbers give nothing.
std::optional<Rgba> parse_youtube_color(const json& value) {
    uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
    } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        number = static_cast<uint64_t>(value.get<int64_t>());
    } else {
        return std::nullopt;
    }
    const auto argb = static_cast<uint32_t>(number);
    return Rgba{static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb), 255};
}

// All leading '@' are stripped, so "@@name" and "name" match. set_author gets a lowercased copy,
// the channel id and the display name. The palette color by channel id comes before parse_badges,
// which may replace it. The timestamp changes only when timestampUsec parses.
void parse_youtube_author(const json& renderer, ChatMessage& message) {
    std::string_view name_view;
    std::string name = flatten_youtube_text(member(renderer, "authorName"));
    name_view = name;
    while (name_view.starts_with('@')) name_view.remove_prefix(1);
    std::string user_id = text_or_empty(member(renderer, "authorExternalChannelId"));
    message.name_color = palette_color(user_id);
    message.set_author(unicode_lower(name_view), std::move(user_id), std::string(name_view));

    if (const std::string* usec = text_of(member(renderer, "timestampUsec"))) {
        if (std::optional<Timestamp> t = parse_youtube_timestamp_usec(*usec)) message.timestamp = *t;
    }

    parse_badges(member(renderer, "authorBadges"), message);
}

// Appends to both outputs, with offsets taken from text.size(). A custom emoji adds its first
// shortcut, or its id when there is none, to the text, and adds an emote span only if it has a
// thumbnail. Other emojis add their id, which is split for emoji spans. Non-object runs are
// skipped.
void parse_youtube_runs(const json& message_object, std::vector<MessageSpan>& spans, std::string& text) {
    const json& runs = member(message_object, "runs");
    if (!runs.is_array()) return;
    for (const json& run : runs) {
        if (!run.is_object()) continue;
        if (const std::string* run_text = text_of(member(run, "text"))) {
            const size_t offset = text.size();
            text += *run_text;
            append_words(*run_text, offset, spans);
            continue;
        }
        const json& emoji = member(run, "emoji");
        if (!emoji.is_object()) continue;
        const std::string id = text_or_empty(member(emoji, "emojiId"));
        const json& custom = member(emoji, "isCustomEmoji");
        if (custom.is_boolean() && custom.get<bool>()) {
            const json& shortcuts = member(emoji, "shortcuts");
            const std::string* shortcut =
                shortcuts.is_array() && !shortcuts.empty() ? text_of(shortcuts.front()) : nullptr;
            std::string name = shortcut ? *shortcut : id;
            text += name;
            if (std::optional<std::string> url = pick_thumbnail_url(member(emoji, "image"))) {
                Emote emote;
                emote.name = std::move(name);
                emote.url = make_shared_text(std::move(*url));
                emote.provider = EmoteProvider::YouTube;
                emote.size = std::pair{CUSTOM_EMOJI_SIZE, CUSTOM_EMOJI_SIZE};
                emote.scale = 1.0f;
                emote.zero_width = false;
                spans.push_back(MessageSpan{MessageSpan::Emote{shared_emote(std::move(emote))}});
            }
        } else {
            const size_t offset = text.size();
            text += id;
            if (!id.empty()) split_emoji(id, offset, spans);
        }
    }
}

size_t process_youtube_actions(const std::vector<json>& actions, const Source& source, const Store& store,
                               const EventSender& events, SeenItemIds& seen) {
    static constexpr std::array<std::string_view, 4> DIRECT_KEYS = {
        "addChatItemAction", "markChatItemAsDeletedAction", "removeChatItemAction",
        "markChatItemsByAuthorAsDeletedAction"};
    static const json null_value;
    size_t built = 0;
    for (const json& outer : actions) {
        // An action with any direct key as an object is used as is. Anything else is read as a
        // replay wrapper, and only its first inner action is taken. With neither, action points at
        // the static null value, every lookup below fails, and the action is skipped.
        const json* action = &outer;
        bool direct = false;
        for (std::string_view key : DIRECT_KEYS) direct = direct || member(outer, key).is_object();
        if (!direct) {
            const json& replayed = member(member(outer, "replayChatItemAction"), "actions");
            action = replayed.is_array() && !replayed.empty() ? &replayed.front() : &null_value;
        }

        // markChatItemAsDeletedAction is tried before removeChatItemAction, and either ends this
        // action before any author clear or item is read.
        const std::string* target = text_of(member(member(*action, "markChatItemAsDeletedAction"), "targetItemId"));
        if (!target) target = text_of(member(member(*action, "removeChatItemAction"), "targetItemId"));
        if (target) {
            events.send(UiEvent{UiEvent::MessageDeleted{source, *target}});
            continue;
        }

        if (const std::string* author =
                text_of(member(member(*action, "markChatItemsByAuthorAsDeletedAction"), "externalChannelId"))) {
            events.send(UiEvent{UiEvent::UserCleared{source, *author, std::string(USER_MESSAGES_REMOVED_NOTICE)}});
            continue;
        }

        const json& item = member(member(*action, "addChatItemAction"), "item");
        if (!item.is_object() || item.empty()) continue;
        const auto first = item.begin();  // keys are kept in byte order
        const std::string& kind = first.key();
        const json& renderer = first.value();

        // The id is recorded before the kind is checked, so items of kinds fill_from_renderer
        // refuses are remembered too.
        const std::string* id = text_of(member(renderer, "id"));
        if (!id || id->empty()) continue;
        if (!seen.insert(*id)) continue;

        ChatMessage msg;
        msg.msg_id = *id;
        msg.source = source;
        msg.seq = next_message_seq();
        // The arrival time stays when timestampUsec is missing or unparsable.
        msg.timestamp = Timestamp::now();
        msg.name_color = DEFAULT_NAME_COLOR;
        if (!fill_from_renderer(kind, renderer, msg)) continue;

        // Only lines with no highlight of their own can become mentions, so paid and notice lines
        // keep theirs.
        if (msg.highlight.kind == Highlight::Kind::None && store.is_highlighted(msg.text())) {
            msg.highlight = Highlight{Highlight::Kind::Mention, {}};
        }
        if (needs_cjk_fonts(msg.text())) events.send(UiEvent{UiEvent::NeedCjkFonts{}});
        events.send(UiEvent{UiEvent::Message{std::make_shared<const ChatMessage>(std::move(msg))}});
        ++built;
    }
    return built;
}

}  // namespace wombly
