// Replies of the emote services, Helix badges and the recent-messages service:
// any JSON value, of any shape, must give emotes, badges or lines that are
// well formed, or nothing; never a crash or an escaped exception. The first
// byte picks 1x or 2x images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http.hpp"
#include "twitch/api/channel_data.hpp"
#include "twitch/api/emotes.hpp"
#include "twitch/api/helix.hpp"

namespace {

using json = nlohmann::json;

void check(const wombly::EmoteMap& map) {
    for (const auto& [code, record] : map) {
        if (!record) std::abort();
        const wombly::Emote& emote = *record;
        if (code != emote.name || !emote.url) std::abort();
        using Provider = wombly::EmoteProvider;
        if (emote.provider != Provider::BetterTTV && emote.provider != Provider::FrankerFaceZ &&
            emote.provider != Provider::SevenTV)
            std::abort();
        if (emote.scale != 1.0f && emote.scale != 2.0f) std::abort();
    }
}

// What each loader hands to the parsers, when the value has it.
const json* at(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    wombly::HIRES_IMAGES.store((data[0] & 1) != 0);
    auto parsed = wombly::parse_json_text(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const json* value = std::get_if<json>(&parsed);
    if (!value) return 0;

    wombly::EmoteMap map;
    wombly::parse_bttv_emotes(*value, map);
    wombly::parse_ffz_emotes(*value, map);
    wombly::parse_7tv_emotes(*value, map);
    wombly::parse_ffz_global_sets(*value, map);
    wombly::parse_ffz_room_sets(*value, map);
    for (const char* key : {"channelEmotes", "sharedEmotes", "emotes"})
        if (const json* inner = at(*value, key)) {
            wombly::parse_bttv_emotes(*inner, map);
            wombly::parse_7tv_emotes(*inner, map);
        }
    if (const json* set = at(*value, "emote_set"))
        if (const json* inner = at(*set, "emotes")) wombly::parse_7tv_emotes(*inner, map);
    check(map);

    for (const auto& [key, badge] : wombly::parse_helix_badges(*value)) {
        if (key.find('/') == std::string::npos || !badge.text.empty() || badge.color.a != 0) std::abort();
    }

    const wombly::StorePtr store = wombly::make_store(std::nullopt, true);
    for (const wombly::ChatMessagePtr& line : wombly::build_recent_messages(*store, "chan", *value)) {
        if (!line || line->highlight.kind == wombly::Highlight::Kind::Mention) std::abort();
    }
    return 0;
}
