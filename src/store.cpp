#include "store.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "emoji.hpp"
#include "platform/platform.hpp"

namespace wombly {

std::atomic<bool> HIRES_IMAGES{false};

namespace {

constexpr std::string_view TWITCH_CDN_BUILTIN = "https://static-cdn.jtvnw.net";

// A letter or digit of any script, or "_": what a whole-word match stops at.
bool is_word_char(char32_t cp) { return cp == U'_' || is_letter_or_digit(cp); }

}  // namespace

void Store::segment_message(std::string_view channel, std::string_view text, size_t offset,
                            std::vector<MessageSpan>& out) const {
    std::string channel_key(channel);
    std::string word_key;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;

        word_key.assign(word);
        {
            std::shared_lock lock(channel_emotes.lock);
            auto ch = channel_emotes.value.find(channel_key);
            if (ch != channel_emotes.value.end()) {
                auto it = ch->second.find(word_key);
                if (it != ch->second.end()) {
                    out.push_back(MessageSpan{MessageSpan::Emote{it->second}});
                    continue;
                }
            }
        }
        {
            std::shared_lock lock(global_emotes.lock);
            auto it = global_emotes.value.find(word_key);
            if (it != global_emotes.value.end()) {
                out.push_back(MessageSpan{MessageSpan::Emote{it->second}});
                continue;
            }
        }
        split_emoji(word, offset + static_cast<size_t>(word.data() - text.data()), out);
    }
}

bool Store::is_highlighted(std::string_view text) const {
    std::shared_lock lock(highlight_terms.lock);
    const auto& terms = highlight_terms.value;
    if (terms.empty()) return false;
    const std::string lowered = unicode_lower(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (const std::string& term : terms) {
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
            from = after;
        }
    }
    return false;
}

std::vector<std::string> Store::emote_names(std::string_view channel) const {
    std::vector<std::string> names;
    {
        std::shared_lock lock(channel_emotes.lock);
        auto ch = channel_emotes.value.find(std::string(channel));
        if (ch != channel_emotes.value.end())
            for (const auto& [code, emote] : ch->second) names.push_back(code);
    }
    {
        std::shared_lock lock(global_emotes.lock);
        for (const auto& [code, emote] : global_emotes.value) names.push_back(code);
    }
    {
        std::shared_lock lock(seen_twitch_emotes.lock);
        for (const auto& [code, emote] : seen_twitch_emotes.value) names.push_back(code);
    }

    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case form, code)
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::string lower = unicode_lower(name);
        keyed.emplace_back(std::move(lower), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    names.clear();
    for (auto& [lower, code] : keyed) {
        if (!names.empty() && names.back() == code) continue;
        names.push_back(std::move(code));
    }
    return names;
}

std::optional<Account> Store::account_copy() const {
    std::shared_lock lock(account.lock);
    return account.value;
}

void Store::forget_channel(const std::string& channel) {
    auto erase_entry = [&](auto& part) {
        std::unique_lock lock(part.lock);
        part.value.erase(channel);
    };
    erase_entry(channel_emotes);
    erase_entry(channel_badges);
    erase_entry(room_ids);
}

StorePtr make_store(std::optional<Account> account, bool load_recent_messages) {
    auto store = std::make_shared<Store>();
    store->account.value = std::move(account);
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
        badge.image = make_shared_text(twitch_cdn_base() + "/badges/v1/" + b.image_id + "/" + scale);
        badge.color = Rgba{0, 0, 0, 0};
        badges.emplace(b.key, std::move(badge));
    }
    return badges;
}

void add_builtin_global_badges(Store& store) {
    BadgeMap builtins = builtin_global_badges();
    std::unique_lock lock(store.global_badges.lock);
    for (auto& [key, badge] : builtins) store.global_badges.value.try_emplace(key, std::move(badge));
}

}  // namespace wombly
