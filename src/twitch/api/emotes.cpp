/*
 * Converts emote lists from BetterTTV, FrankerFaceZ and 7TV replies into Emote records keyed by
 * emote name. Each parser walks an array and drops elements lacking the strings it needs. It picks
 * 2x or 1x images from hires_images() and records the matching scale. It then calls
 * insert_or_assign, so a later element with the same name replaces an earlier one. The two
 * FrankerFaceZ set readers walk the reply's "sets" object and hand each chosen set to
 * parse_ffz_emotes, while the helpers at the top hold the type checks the parsers share.
 */
#include "twitch/api/emotes.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/json_member.hpp"
#include "twitch/api/services.hpp"

namespace wombly {

namespace {

using json = nlohmann::json;

// Null unless the member is an object, so callers test one pointer instead of the member's kind.
const json* object_member(const json& object, const char* key) {
    const json& v = member(object, key);
    return v.is_object() ? &v : nullptr;
}

// Any JSON number as a float; out-of-range values are clamped rather than
// left to an undefined conversion.
float to_float(const json& number) {
    // get<double> accepts signed, unsigned and floating JSON numbers alike. For example, 1e300
    // becomes the largest float instead of going through an out-of-range cast.
    const double d = number.get<double>();
    return static_cast<float>(std::clamp(d, -double(std::numeric_limits<float>::max()),
                                         double(std::numeric_limits<float>::max())));
}

std::optional<std::pair<float, float>> size_of(const json& object) {
    const json& w = member(object, "width");
    const json& h = member(object, "height");
    // Both sides or none: a width without a height leaves the size unset.
    if (!w.is_number() || !h.is_number()) return std::nullopt;
    return std::make_pair(to_float(w), to_float(h));
}

// A JSON integer that is not negative.
std::optional<uint64_t> non_negative_integer(const json& value) {
    // Signed values are checked for sign before the cast, so -1 and 3.5 both give nullopt.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// An exact, case-sensitive match against the fixed list.
bool bttv_zero_width(std::string_view code) {
    return std::find(std::begin(BTTV_ZERO_WIDTH_CODES), std::end(BTTV_ZERO_WIDTH_CODES), code) !=
           std::end(BTTV_ZERO_WIDTH_CODES);
}

}  // namespace

void parse_bttv_emotes(const json& value, EmoteMap& out) {
    if (!value.is_array()) return;
    const std::string cdn = bttv_cdn_base_url();
    const bool hires = hires_images();
    // The suffix and the scale follow the same switch, so a 2x image is always recorded with scale
    // 2.
    const std::string suffix = hires ? "/2x" : "/1x";
    for (const json& element : value) {
        const std::string* id = string_member(element, "id");
        const std::string* code = string_member(element, "code");
        if (!id || !code) continue;
        Emote emote;
        emote.name = *code;
        // The id comes from the service: one path segment, whatever it holds.
        emote.url = make_shared_text(cdn + "/emote/" + url_encode(*id) + suffix);
        emote.provider = EmoteProvider::BetterTTV;
        emote.scale = hires ? 2.0f : 1.0f;
        emote.zero_width = bttv_zero_width(*code);
        out.insert_or_assign(*code, make_emote(std::move(emote)));
    }
}

void parse_ffz_emotes(const json& value, EmoteMap& out) {
    const json& emoticons = member(value, "emoticons");
    if (!emoticons.is_array()) return;
    const bool hires = hires_images();
    for (const json& element : emoticons) {
        const std::string* name = string_member(element, "name");
        if (!name) continue;
        // An "animated" object, when present, replaces the static "urls" object entirely.
        const json* urls = object_member(element, "animated");
        if (!urls) urls = &member(element, "urls");
        const std::string* url = hires ? string_member(*urls, "2") : nullptr;
        // Scale tracks the image found: in high-resolution mode, an emote with only a "1" URL gets
        // scale 1, not 2.
        float scale = 2.0f;
        if (!url) {
            url = string_member(*urls, "1");
            scale = 1.0f;
        }
        if (!url) continue;
        Emote emote;
        emote.name = *name;
        emote.url = make_shared_text(url->rfind("//", 0) == 0 ? "https:" + *url : *url);
        emote.provider = EmoteProvider::FrankerFaceZ;
        emote.size = size_of(element);
        emote.scale = scale;
        out.insert_or_assign(*name, make_emote(std::move(emote)));
    }
}

void parse_7tv_emotes(const json& value, EmoteMap& out) {
    if (!value.is_array()) return;
    const bool hires = hires_images();
    for (const json& element : value) {
        const std::string* name = string_member(element, "name");
        const json* data = object_member(element, "data");
        const json* host = data ? object_member(*data, "host") : nullptr;
        const std::string* host_url = host ? string_member(*host, "url") : nullptr;
        if (!name || !host_url) continue;
        Emote emote;
        emote.name = *name;
        // The size comes from the first "1x.webp" file entry. Without one the size stays unset,
        // even when a 2x image is used.
        if (const json& files = member(*host, "files"); files.is_array()) {
            for (const json& file : files) {
                const std::string* file_name = string_member(file, "name");
                if (!file_name || *file_name != "1x.webp") continue;
                emote.size = size_of(file);
                break;
            }
        }
        // Only bit 0 of flags is read: flags 257 marks the emote zero-width, 256 does not. Missing
        // or negative flags leave the default.
        if (auto bits = non_negative_integer(member(element, "flags"))) emote.zero_width = (*bits & 1u) != 0;
        emote.url = make_shared_text("https:" + *host_url + (hires ? "/2x.webp" : "/1x.webp"));
        emote.provider = EmoteProvider::SevenTV;
        emote.scale = hires ? 2.0f : 1.0f;
        out.insert_or_assign(*name, make_emote(std::move(emote)));
    }
}

void parse_ffz_global_sets(const json& reply, EmoteMap& out) {
    const json* sets = object_member(reply, "sets");
    if (!sets) return;
    std::vector<std::string> allowed;
    // Set ids are compared as decimal text against the object keys, so default_sets [3, 4330]
    // keeps only sets "3" and "4330". Negative or non-integer ids are dropped.
    if (const json& defaults = member(reply, "default_sets"); defaults.is_array()) {
        for (const json& id : defaults)
            if (auto n = non_negative_integer(id)) allowed.push_back(std::to_string(*n));
    }
    // nlohmann keeps object keys sorted, so this is ascending key order.
    for (auto it = sets->begin(); it != sets->end(); ++it) {
        // No usable default ids means no filter, and every set is parsed.
        if (allowed.empty() || std::find(allowed.begin(), allowed.end(), it.key()) != allowed.end())
            parse_ffz_emotes(it.value(), out);
    }
}

void parse_ffz_room_sets(const json& reply, EmoteMap& out) {
    const json* sets = object_member(reply, "sets");
    if (!sets) return;
    // Room sets are not filtered, so a later set overrides an earlier set's emote of the same
    // name.
    for (auto it = sets->begin(); it != sets->end(); ++it) parse_ffz_emotes(it.value(), out);
}

}  // namespace wombly
