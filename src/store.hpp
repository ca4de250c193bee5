// The state shared by the chat workers and the main thread.
#pragma once

#include <atomic>
#include <memory>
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

using EmoteMap = std::unordered_map<std::string, EmotePtr>;
using BadgeMap = std::unordered_map<std::string, Badge>;

// Past this many Twitch emote codes seen in chat, the codes whose emote no
// line holds any more are let go when a new one arrives.
inline constexpr size_t SEEN_TWITCH_EMOTES_LIMIT = 2048;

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

    // Appends the word spans of `text`, which starts at byte `offset` of its
    // line's text: channel emotes, then global emotes, then emoji, links,
    // mentions and plain words. Each word takes the emote locks anew, so a
    // loader may update the maps between two words.
    void segment_message(std::string_view channel, std::string_view text, size_t offset,
                         std::vector<MessageSpan>& out) const;
    // True when a highlight term occurs in `text` as a whole word, ignoring case.
    bool is_highlighted(std::string_view text) const;
    // Emote codes for Tab completion in `channel`, sorted by their lower-case form.
    std::vector<std::string> emote_names(std::string_view channel) const;

    std::optional<Account> account_copy() const;
    // Drops the emotes, badges and room id kept for a channel no split shows
    // any more; each lock is taken alone.
    void forget_channel(const std::string& channel);
};

using StorePtr = std::shared_ptr<Store>;

// A new store with the given account and recent-messages flag, and the
// built-in global badges. HIRES_IMAGES must be set before this is called.
StorePtr make_store(std::optional<Account> account, bool load_recent_messages);

// Twitch's static image host as "https://host" without a trailing "/"
// ("WOMBLY_TWITCH_CDN_URL" overrides it); read once per process.
const std::string& twitch_cdn_base();

// The commonest global Twitch badges, so they show even without a login.
// Image URLs follow HIRES_IMAGES at the time of the call.
BadgeMap builtin_global_badges();
// Adds the built-in badges whose keys are not present yet.
void add_builtin_global_badges(Store& store);

}  // namespace wombly
