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

using EmoteMap = std::unordered_map<std::string, EmotePtr>;
using BadgeMap = std::unordered_map<std::string, Badge>;

// Past this many Twitch emote codes seen in chat, the codes whose emote no
// line holds any more are let go when a new one arrives.
inline constexpr size_t SEEN_TWITCH_EMOTES_LIMIT = 2048;

// A reader's hold on one part of the Store: the part cannot change while the
// view lives, so keep it no longer than the lookup needs. Hold one view at a
// time and call no Store method meanwhile: the locks are not re-entrant, and
// only BadgesView takes two, in its fixed order.
template <class T>
class StoreView {
public:
    StoreView(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
};

// Both badge maps held for reading: the one place two Store locks are held
// together, always the channel's first, then the global one.
class BadgesView {
public:
    BadgesView(std::shared_mutex& channel_mutex, const std::unordered_map<std::string, BadgeMap>& channels,
               std::string_view channel, std::shared_mutex& global_mutex, const BadgeMap& global);
    // Null when the channel's badges have not been loaded.
    const BadgeMap* channel() const { return channel_; }
    const BadgeMap& global() const { return *global_; }

private:
    // Members start in this order, which is the lock order.
    std::shared_lock<std::shared_mutex> channel_lock_;
    const BadgeMap* channel_;
    std::shared_lock<std::shared_mutex> global_lock_;
    const BadgeMap* global_;
};

// Every part has its own lock, taken only inside these methods or held by a
// view; a method takes one lock at a time unless it says otherwise.
struct Store {
    std::atomic<bool> load_recent_messages{true};

    // ---- The account: workers log in with it; the settings file gets a copy.
    std::optional<Account> account_copy() const;
    std::optional<std::string> account_login() const;
    // True when an account is set and `login` is its login; copies nothing.
    bool is_account_login(std::string_view login) const;
    void set_account(std::optional<Account> account);
    // Clears the account only while it is still the one with this login and
    // token, so a fresh login that arrived meanwhile stays; true when cleared.
    bool clear_account_if(std::string_view login, std::string_view token);

    // ---- Emotes.
    StoreView<EmoteMap> global_emotes() const { return {global_emotes_mutex_, global_emotes_}; }
    // Channel name -> its emotes, for every channel loaded.
    StoreView<std::unordered_map<std::string, EmoteMap>> channel_emotes() const {
        return {channel_emotes_mutex_, channel_emotes_};
    }
    StoreView<EmoteMap> seen_twitch_emotes() const { return {seen_twitch_emotes_mutex_, seen_twitch_emotes_}; }
    // Adds the emotes, replacing those of the same code.
    void merge_global_emotes(EmoteMap emotes);
    void set_channel_emotes(const std::string& channel, EmoteMap emotes);
    // The record every line shares for the Twitch emote `code` at this URL and
    // scale: the one seen before when it matches, else a new one, kept when
    // the code is new.
    EmotePtr seen_twitch_emote(std::string_view code, std::string url, float scale);

    // ---- Badges.
    BadgesView badges(std::string_view channel) const;
    StoreView<BadgeMap> global_badges() const { return {global_badges_mutex_, global_badges_}; }
    // Channel name -> its badges, for every channel loaded.
    StoreView<std::unordered_map<std::string, BadgeMap>> channel_badges() const {
        return {channel_badges_mutex_, channel_badges_};
    }
    // Adds the badges, replacing those of the same key.
    void merge_global_badges(BadgeMap badges);
    // Adds the badges whose keys are not present yet.
    void add_missing_global_badges(BadgeMap badges);
    void set_channel_badges(const std::string& channel, BadgeMap badges);

    // ---- The room id the chat server gave each joined channel.
    std::optional<std::string> room_id(const std::string& channel) const;
    void set_room_id(const std::string& channel, std::string room_id);

    // ---- Highlights.
    std::vector<std::string> highlight_terms() const;
    void set_highlight_terms(std::vector<std::string> terms);
    // True when a highlight term occurs in `text` as a whole word, ignoring case.
    bool is_highlighted(std::string_view text) const;

    // Appends the word spans of `text`, which starts at byte `offset` of its
    // line's text: channel emotes, then global emotes, then emoji, links,
    // mentions and plain words. Each word takes the emote locks anew, so a
    // loader may update the maps between two words.
    void segment_message(std::string_view channel, std::string_view text, size_t offset,
                         std::vector<MessageSpan>& out) const;
    // Emote codes for Tab completion in `channel`, sorted by their lower-case form.
    std::vector<std::string> emote_names(std::string_view channel) const;

    // Drops the emotes, badges and room id kept for a channel no split shows
    // any more; each lock is taken alone.
    void forget_channel(const std::string& channel);

    // True when no thread holds any part at this moment (each lock could be
    // taken for writing); lets a test show that a slow request holds none.
    bool is_idle() const;

private:
    mutable std::shared_mutex global_emotes_mutex_;
    EmoteMap global_emotes_;
    mutable std::shared_mutex channel_emotes_mutex_;
    std::unordered_map<std::string, EmoteMap> channel_emotes_;
    mutable std::shared_mutex seen_twitch_emotes_mutex_;
    EmoteMap seen_twitch_emotes_;
    mutable std::shared_mutex global_badges_mutex_;
    BadgeMap global_badges_;
    mutable std::shared_mutex channel_badges_mutex_;
    std::unordered_map<std::string, BadgeMap> channel_badges_;
    mutable std::shared_mutex room_ids_mutex_;
    std::unordered_map<std::string, std::string> room_ids_;
    mutable std::shared_mutex account_mutex_;
    std::optional<Account> account_;
    mutable std::shared_mutex highlight_terms_mutex_;
    std::vector<std::string> highlight_terms_;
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
