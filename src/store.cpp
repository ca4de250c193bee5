/*
 * Keeps the chat state that workers and the main thread share: the account, global and per-channel
 * emotes and badges, Twitch emotes seen in chat, room ids and highlight terms, each behind its own
 * shared_mutex. Readers take a shared lock for one lookup or copy, and writers take a unique one.
 * No method holds two of these locks at once except the BadgesView constructor, which takes the
 * channel lock before the global one. Message text flows through segment_message, which tries
 * channel emotes, then global emotes, then hands the word to split_emoji. make_store builds a
 * store and seeds the built-in badges.
 */
#include "store.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "emoji.hpp"
#include "platform/platform.hpp"

namespace wombly {

// Read through hires_images() with relaxed ordering; builtin_global_badges uses it to choose "2"
// or "1" as the image scale.
std::atomic<bool> HIRES_IMAGES{false};

namespace {

// Fallback handed to platform::service_url; twitch_cdn_base strips any trailing '/' from whatever
// comes back.
constexpr std::string_view TWITCH_CDN_BUILTIN = "https://static-cdn.jtvnw.net";

// A letter or digit of any script, or "_": what a whole-word match stops at.
bool is_word_char(char32_t cp) { return cp == U'_' || is_letter_or_digit(cp); }

}  // namespace

// Words are the runs between single spaces, so two spaces in a row yield an empty word that adds
// no span. An emote hit pushes one Emote span and moves on; only a word matching no emote reaches
// split_emoji.
void Store::segment_message(std::string_view channel, std::string_view text, size_t offset,
                            std::vector<MessageSpan>& out) const {
    std::string channel_key(channel);
    std::string word_key;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        // With no space left, the word runs to the end and pos passes text.size() by one, ending
        // the loop; a trailing space leaves pos at size() with nothing more to read.
        pos = end + 1;
        if (word.empty()) continue;

        // The maps are keyed by std::string, so the word is copied into this buffer, declared once
        // outside the loop, before each lookup.
        word_key.assign(word);
        {
            // This block's lock is released before the global lock is taken, so only one emote
            // lock is held at a time; a channel never loaded falls through to the global map.
            std::shared_lock lock(channel_emotes_mutex_);
            auto ch = channel_emotes_.find(channel_key);
            if (ch != channel_emotes_.end()) {
                auto it = ch->second.find(word_key);
                if (it != ch->second.end()) {
                    out.push_back(MessageSpan{MessageSpan::Emote{it->second}});
                    continue;
                }
            }
        }
        {
            std::shared_lock lock(global_emotes_mutex_);
            auto it = global_emotes_.find(word_key);
            if (it != global_emotes_.end()) {
                out.push_back(MessageSpan{MessageSpan::Emote{it->second}});
                continue;
            }
        }
        // split_emoji receives the word's byte position in the whole line: with offset 10 and text
        // "hi Kappa", the second word starts 3 bytes in, so 13 is passed.
        split_emoji(word, offset + static_cast<size_t>(word.data() - text.data()), out);
    }
}

// The shared lock is held for the whole search, so set_highlight_terms waits until this returns.
// Terms are compared byte for byte with the lower-cased text and are not lowered here, so a term
// can match only if it is stored lower-case.
bool Store::is_highlighted(std::string_view text) const {
    std::shared_lock lock(highlight_terms_mutex_);
    const auto& terms = highlight_terms_;
    if (terms.empty()) return false;
    const std::string lowered = unicode_lower(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (const std::string& term : terms) {
        // An empty term is found at every position with after equal to at, so from would never
        // advance; skipping it keeps the loop finite.
        if (term.empty()) continue;
        size_t from = 0;
        while (true) {
            size_t at = lowered.find(term, from);
            if (at == std::string::npos) break;
            size_t after = at + term.size();
            bool starts_word = true;
            if (at > 0) {
                int32_t i = static_cast<int32_t>(at);
                UChar32 before = 0;
                // U8_PREV decodes the code point ending just before the match, and U8_NEXT below
                // decodes the one starting right after it; a malformed sequence yields a negative
                // value, which counts as a word boundary.
                U8_PREV(bytes, 0, i, before);
                starts_word = !(before >= 0 && is_word_char(static_cast<char32_t>(before)));
            }
            bool ends_word = true;
            if (after < lowered.size()) {
                int32_t i = static_cast<int32_t>(after);
                UChar32 next = 0;
                U8_NEXT(bytes, i, length, next);
                ends_word = !(next >= 0 && is_word_char(static_cast<char32_t>(next)));
            }
            if (starts_word && ends_word) return true;
            // The next search starts after the whole match. For "cat" in "concat cat", the hit at
            // 3 follows the letter 'n' and fails; the search resumes at 6, and the hit at 7 has a
            // space before it and the end after it, so the result is true.
            from = after;
        }
    }
    return false;
}

// The three maps are read one after another, each under its own lock, so a loader may change one
// between reads.
std::vector<std::string> Store::emote_names(std::string_view channel) const {
    std::vector<std::string> names;
    {
        std::shared_lock lock(channel_emotes_mutex_);
        auto ch = channel_emotes_.find(std::string(channel));
        if (ch != channel_emotes_.end())
            for (const auto& [code, emote] : ch->second) names.push_back(code);
    }
    {
        std::shared_lock lock(global_emotes_mutex_);
        for (const auto& [code, emote] : global_emotes_) names.push_back(code);
    }
    {
        std::shared_lock lock(seen_twitch_emotes_mutex_);
        for (const auto& [code, emote] : seen_twitch_emotes_) names.push_back(code);
    }

    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case form, code)
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::string lower = unicode_lower(name);
        keyed.emplace_back(std::move(lower), std::move(name));
    }
    // Pairs are ordered only by their lower-case form, so codes that differ only in case have no
    // fixed order among themselves.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    names.clear();
    for (auto& [lower, code] : keyed) {
        // Drops a code equal to the one just kept, such as the same code found in both the channel
        // and the global map.
        if (!names.empty() && names.back() == code) continue;
        names.push_back(std::move(code));
    }
    return names;
}

std::optional<Account> Store::account_copy() const {
    std::shared_lock lock(account_mutex_);
    return account_;
}

std::optional<std::string> Store::account_login() const {
    std::shared_lock lock(account_mutex_);
    if (!account_) return std::nullopt;
    return account_->login;
}

bool Store::is_account_login(std::string_view login) const {
    std::shared_lock lock(account_mutex_);
    return account_ && account_->login == login;
}

void Store::set_account(std::optional<Account> account) {
    std::unique_lock lock(account_mutex_);
    account_ = std::move(account);
}

bool Store::clear_account_if(std::string_view login, std::string_view token) {
    std::unique_lock lock(account_mutex_);
    if (!account_ || account_->login != login || account_->token != token) return false;
    account_.reset();
    return true;
}

// Keys are copied from the incoming map, whose keys are const; only the EmotePtr values are moved
// out.
void Store::merge_global_emotes(EmoteMap emotes) {
    std::unique_lock lock(global_emotes_mutex_);
    for (auto& [code, emote] : emotes) global_emotes_.insert_or_assign(code, std::move(emote));
}

void Store::set_channel_emotes(const std::string& channel, EmoteMap emotes) {
    std::unique_lock lock(channel_emotes_mutex_);
    // Replaces the channel's whole map, so codes absent from emotes disappear for that channel.
    channel_emotes_[channel] = std::move(emotes);
}

// A code seen before with a different URL or scale gets a fresh record that is returned but not
// stored, so the map keeps its earlier record for that code.
EmotePtr Store::seen_twitch_emote(std::string_view code, std::string url, float scale) {
    std::unique_lock lock(seen_twitch_emotes_mutex_);
    const auto known = seen_twitch_emotes_.find(std::string(code));
    if (known != seen_twitch_emotes_.end() && known->second->url && *known->second->url == url &&
        known->second->scale == scale)
        return known->second;
    Emote emote;
    emote.name.assign(code);
    emote.provider = EmoteProvider::Twitch;
    emote.scale = scale;
    emote.zero_width = false;
    emote.url = make_shared_text(std::move(url));
    EmotePtr record = make_emote(std::move(emote));
    if (known == seen_twitch_emotes_.end()) {
        // Codes no kept line shows any more go before a new one comes in,
        // so completion and the picker offer what chat still holds, not
        // every emote of the evening.
        if (seen_twitch_emotes_.size() >= SEEN_TWITCH_EMOTES_LIMIT)
            std::erase_if(seen_twitch_emotes_, [](const auto& entry) { return entry.second.use_count() == 1; });
        // Evicting only records with a use count of 1 can leave the map above the limit: with 2048
        // entries of which 300 are held only here, 1748 remain before this one is added.
        seen_twitch_emotes_.emplace(record->name, record);
    }
    return record;
}

// Members initialise in declaration order, so the lambda's lookup runs with channel_lock_ already
// held and the global lock is taken after it. The returned pointer stays valid only while the
// view, and so the lock, lives.
BadgesView::BadgesView(std::shared_mutex& channel_mutex, const std::unordered_map<std::string, BadgeMap>& channels,
                       std::string_view channel, std::shared_mutex& global_mutex, const BadgeMap& global)
    : channel_lock_(channel_mutex),
      channel_([&]() -> const BadgeMap* {
          const auto it = channels.find(std::string(channel));
          return it == channels.end() ? nullptr : &it->second;
      }()),
      global_lock_(global_mutex),
      global_(&global) {}

BadgesView Store::badges(std::string_view channel) const {
    return BadgesView(channel_badges_mutex_, channel_badges_, channel, global_badges_mutex_, global_badges_);
}

void Store::merge_global_badges(BadgeMap badges) {
    std::unique_lock lock(global_badges_mutex_);
    for (auto& [key, badge] : badges) global_badges_.insert_or_assign(key, std::move(badge));
}

void Store::add_missing_global_badges(BadgeMap badges) {
    std::unique_lock lock(global_badges_mutex_);
    // try_emplace leaves its argument unmoved when the key exists, so an entry already loaded
    // keeps its data.
    for (auto& [key, badge] : badges) global_badges_.try_emplace(key, std::move(badge));
}

void Store::set_channel_badges(const std::string& channel, BadgeMap badges) {
    std::unique_lock lock(channel_badges_mutex_);
    channel_badges_[channel] = std::move(badges);
}

std::optional<std::string> Store::room_id(const std::string& channel) const {
    std::shared_lock lock(room_ids_mutex_);
    const auto it = room_ids_.find(channel);
    if (it == room_ids_.end()) return std::nullopt;
    return it->second;
}

void Store::set_room_id(const std::string& channel, std::string room_id) {
    std::unique_lock lock(room_ids_mutex_);
    room_ids_[channel] = std::move(room_id);
}

std::vector<std::string> Store::highlight_terms() const {
    std::shared_lock lock(highlight_terms_mutex_);
    return highlight_terms_;
}

void Store::set_highlight_terms(std::vector<std::string> terms) {
    std::unique_lock lock(highlight_terms_mutex_);
    highlight_terms_ = std::move(terms);
}

// Each map is erased under its own lock in turn, so a reader between steps can see the channel's
// emotes gone while its badges or room id remain. Erasing a channel that is not present changes
// nothing.
void Store::forget_channel(const std::string& channel) {
    auto erase_entry = [&](std::shared_mutex& mutex, auto& map) {
        std::unique_lock lock(mutex);
        map.erase(channel);
    };
    erase_entry(channel_emotes_mutex_, channel_emotes_);
    erase_entry(channel_badges_mutex_, channel_badges_);
    erase_entry(room_ids_mutex_, room_ids_);
}

// Each try lock is released at the end of its iteration, so the result is only a snapshot. A
// shared reader also makes the exclusive try fail.
bool Store::is_idle() const {
    for (std::shared_mutex* mutex :
         {&global_emotes_mutex_, &channel_emotes_mutex_, &seen_twitch_emotes_mutex_, &global_badges_mutex_,
          &channel_badges_mutex_, &room_ids_mutex_, &account_mutex_, &highlight_terms_mutex_}) {
        std::unique_lock lock(*mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
    }
    return true;
}

// No other thread can see the store yet, so relaxed ordering is enough here. The global badge map
// starts empty, so every built-in badge goes in.
StorePtr make_store(std::optional<Account> account, bool load_recent_messages) {
    auto store = std::make_shared<Store>();
    store->set_account(std::move(account));
    store->load_recent_messages.store(load_recent_messages, std::memory_order_relaxed);
    add_builtin_global_badges(*store);
    return store;
}

const std::string& twitch_cdn_base() {
    static const std::string base = [] {
        std::string url = platform::service_url("WOMBLY_TWITCH_CDN_URL", TWITCH_CDN_BUILTIN);
        while (!url.empty() && url.back() == '/') url.pop_back();
        return url;
    }();
    return base;
}

BadgeMap builtin_global_badges() {
    struct Builtin {
        const char* key;
        const char* image_id;
        const char* title;
    };
    static constexpr Builtin BUILTINS[] = {
        {"broadcaster/1", "5527c58c-fb7d-422d-b71b-f309dcb85cc1", "Broadcaster"},
        {"moderator/1", "3267646d-33f0-4b17-b3df-f923a41db1d0", "Moderator"},
        {"vip/1", "b817aba4-fad8-49e2-b88a-7cc744dfa6ec", "VIP"},
        {"partner/1", "d12a2e27-16f6-41d0-ab77-b780518f00a3", "Verified"},
        {"premium/1", "bbbe0db0-a598-423e-86d0-f9fb98ca1933", "Prime Gaming"},
        {"turbo/1", "bd444ec6-8f34-4bf9-91f4-af1e3428d80f", "Turbo"},
        {"staff/1", "d97c37bd-a6f5-4c38-8f57-4e4bef88af34", "Staff"},
        {"artist-badge/1", "4300a897-03dc-4e83-8c0e-c332fee7057f", "Artist"},
        {"founder/0", "511b78a9-ab37-472f-9569-457753bbe7d3", "Founder"},
    };
    const char* scale = hires_images() ? "2" : "1";
    BadgeMap badges;
    for (const Builtin& b : BUILTINS) {
        Badge badge;
        badge.title = b.title;
        // Each URL is the base, "/badges/v1/", the image id and the scale, giving
        // "<base>/badges/v1/<id>/2" when high-resolution images are on.
        badge.image = make_shared_text(twitch_cdn_base() + "/badges/v1/" + b.image_id + "/" + scale);
        badge.color = Rgba{0, 0, 0, 0};
        badges.emplace(b.key, std::move(badge));
    }
    return badges;
}

// Because existing keys are kept, calling this after badges were fetched leaves the fetched
// entries in place.
void add_builtin_global_badges(Store& store) { store.add_missing_global_badges(builtin_global_badges()); }

}  // namespace wombly
