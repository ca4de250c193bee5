// The state shared by the chat workers and the main thread.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model.hpp"
#include "settings.hpp"

namespace wombly {

// Set once before any worker starts: URL builders then ask for 2x images.
extern std::atomic<bool> HIRES_IMAGES;
inline bool hires_images() { return HIRES_IMAGES.load(std::memory_order_relaxed); }

template <class T>
struct Locked {
    mutable std::shared_mutex lock;
    T value{};
};

using EmoteMap = std::unordered_map<std::string, Emote>;
using BadgeMap = std::unordered_map<std::string, Badge>;

struct Store {
    Locked<EmoteMap> global_emotes;
    Locked<std::unordered_map<std::string, EmoteMap>> channel_emotes;
    Locked<EmoteMap> seen_twitch_emotes;
    Locked<BadgeMap> global_badges;
    Locked<std::unordered_map<std::string, BadgeMap>> channel_badges;
    Locked<std::unordered_map<std::string, std::string>> room_ids;
    Locked<std::optional<Account>> account;
    Locked<std::vector<std::string>> highlight_terms;
    std::atomic<bool> load_recent_messages{true};

    void segment_message(std::string_view channel, std::string_view text, std::vector<MessageSpan>& out) const;
    bool is_highlighted(std::string_view text) const;
    std::vector<std::string> emote_names(std::string_view channel) const;

    std::optional<Account> account_copy() const;
};

using StorePtr = std::shared_ptr<Store>;

}  // namespace wombly
