// The emote picker: the emotes usable in a split's Twitch channel as a
// searchable grid of image tiles; a click hands the emote's code to the
// split's input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imgui.h"
#include "model.hpp"
#include "repainter.hpp"
#include "store.hpp"

namespace wombly {

class ImageCache;

struct EmoteSection {
    std::string title;
    std::vector<Emote> emotes;        // by lower-cased name, stable
    std::vector<std::string> lowered;  // the lower-cased names, so typing a query stays cheap
};

struct EmotePicker {
    std::string channel;  // the split's first Twitch source
    std::string search;
    std::vector<EmoteSection> sections;  // a snapshot taken at opening
    // `Split::id` of the split the picker belongs to: an id rather than a
    // position, so moving or closing splits never sends a code elsewhere.
    uint64_t split = 0;
    bool focus_search = true;
};

// A section from a copy of an emote map, sorted by lower-cased name.
EmoteSection make_emote_section(std::string title, const EmoteMap& emotes);

// The sections of a channel, each map copied under its own read lock: the
// channel's emotes (when it has any), the Twitch emotes seen in chat (when
// any), then the global emotes (always).
std::vector<EmoteSection> emote_sections(const Store& store, const std::string& channel);

inline constexpr float EMOTE_TILE_SIZE = 36.0f;
inline constexpr float EMOTE_IMAGE_BOX = 30.0f;
inline constexpr Rgba EMOTE_TILE_HOVER{0x33, 0x33, 0x33, 255};
inline constexpr Rgba EMOTE_HEADER_TEXT{0x8C, 0x8C, 0x8C, 255};
inline constexpr float EMOTE_HEADER_FONT_SIZE = 12.0f;

// Tiles in a row for an available width, at least one.
size_t emote_grid_columns(float available_width, float tile = EMOTE_TILE_SIZE);

// The drawn size in points of an image of `pixels` for an emote of `scale`:
// fits the 30-point box, never larger than twice its 1x size.
ImVec2 emote_tile_image_size(float width_px, float height_px, float scale);

// The indices of the section's emotes that match a lower-cased query.
std::vector<size_t> emote_matches(const EmoteSection& section, const std::string& lowered_query);

// The window body. `picked` receives the code of a clicked tile.
void emote_picker_ui(EmotePicker& picker, ImageCache& images, bool animate_emotes, double frame_time,
                     Repainter* repaint, std::optional<std::string>& picked);

// The sections inside the scroll area.
void emote_grid_ui(const std::vector<EmoteSection>& sections, const std::string& lowered_query, float tile,
                   ImageCache& images, bool animate_emotes, double frame_time, Repainter* repaint,
                   std::optional<std::string>& picked);

}  // namespace wombly
