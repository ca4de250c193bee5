// Small drawing helpers shared by every pane: centred labels, text badges,
// drawn icons and a spinner. They only draw; sensing stays with the caller.
#pragma once

#include <string_view>

#include "imgui.h"
#include "ui/text.hpp"

namespace wombly {

// Text centred in the rectangle [min, max].
void draw_centered_text(ImDrawList* draw, TextFont font, ImVec2 min, ImVec2 max, ImU32 color, std::string_view text);

// A filled, slightly rounded badge with its text centred; returns its size.
// The badge is the text's size plus 8 in width and 2 in height.
ImVec2 text_badge_size(TextFont font, std::string_view text);
void draw_text_badge(ImDrawList* draw, TextFont font, ImVec2 pos, ImU32 background, ImU32 text_color,
                     std::string_view text);

// The two diagonals of the square of +-`half` around `centre`.
void draw_cross(ImDrawList* draw, ImVec2 centre, float half, ImU32 color, float stroke);

// The header's button glyphs, numbered as the header counts them.
enum class Icon : uint8_t { Close = 0, Add = 1, Menu = 2 };
// A glyph of 1.5-point strokes inside the box of +-5 points around `centre`.
void draw_icon(ImDrawList* draw, Icon icon, ImVec2 centre, ImU32 color);

// A turning arc for "loading"; its phase follows `time_seconds`.
void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, ImU32 color, double time_seconds);

}  // namespace wombly
