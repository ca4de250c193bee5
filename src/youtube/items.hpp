// Turning YouTube live-chat actions into chat lines, deletions and clears.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "events.hpp"
#include "model.hpp"
#include "store.hpp"

namespace wombly {

// Item ids already delivered by one worker, kept across its reconnects so a
// re-read page or an overlapping poll shows nothing twice. Bounded FIFO.
struct SeenItemIds {
    static constexpr size_t LIMIT = 5000;
    std::unordered_set<std::string> ids;
    std::deque<std::string> order;  // oldest first

    // False when the id was seen already; otherwise remembers it.
    bool insert(const std::string& id);
};

inline constexpr std::string_view USER_MESSAGES_REMOVED_NOTICE = "A user's messages were removed by a moderator.";
inline constexpr Rgba DEFAULT_PAID_COLOR{30, 136, 229, 255};

// Posts the events of one batch in order; returns the number of chat lines
// built (deletions and clears are posted but not counted).
size_t process_youtube_actions(const std::vector<nlohmann::json>& actions, const Source& source,
                               const Store& store, const EventSender& events, SeenItemIds& seen);

void parse_youtube_author(const nlohmann::json& renderer, ChatMessage& message);
void parse_youtube_runs(const nlohmann::json& message_object, std::vector<MessageSpan>& spans, std::string& text);
std::string flatten_youtube_text(const nlohmann::json& value);
std::optional<std::string> pick_thumbnail_url(const nlohmann::json& image);
std::optional<Rgba> parse_youtube_color(const nlohmann::json& value);

// Microseconds since the epoch as YouTube writes them; nothing when the text
// is not a number or the instant is outside what the clock can hold.
std::optional<Timestamp> parse_youtube_timestamp_usec(std::string_view text);

}  // namespace wombly
