// The emote lists of BetterTTV, FrankerFaceZ and 7TV as Emote records. Each
// parser takes one JSON value as the service sends it and inserts what fits
// into a map; anything of another shape is skipped, nothing fails.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "store.hpp"

namespace wombly {

// Drawn over the emote before them.
inline constexpr std::string_view BTTV_ZERO_WIDTH_CODES[] = {"SoSnowy",  "IceCold",   "SantaHat", "TopHat",
                                                             "ReinDeer", "CandyCane", "cvMask",   "cvHazmat"};

// An array of {"id", "code"} objects.
void parse_bttv_emotes(const nlohmann::json& value, EmoteMap& out);
// One set object with its "emoticons" array.
void parse_ffz_emotes(const nlohmann::json& value, EmoteMap& out);
// An array of {"name", "flags", "data": {"host": {"url", "files"}}} objects.
void parse_7tv_emotes(const nlohmann::json& value, EmoteMap& out);

// The global FrankerFaceZ reply: the sets its "default_sets" names (every set
// when it names none), in ascending order of their keys.
void parse_ffz_global_sets(const nlohmann::json& reply, EmoteMap& out);
// A FrankerFaceZ room reply: every set, in ascending order of their keys.
void parse_ffz_room_sets(const nlohmann::json& reply, EmoteMap& out);

}  // namespace wombly
