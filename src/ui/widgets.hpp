// Small drawing helpers shared by every pane: centred labels, text badges,
// drawn icons and a spinner. They only draw; sensing stays with the caller.
#pragma once

#include <functional>
#include <string>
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

// The ellipsis a cut text ends with.
inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
// `text` whole when `measure` finds it at most `width` wide; otherwise as
// much of it as fits before an ellipsis, cut after a whole character (spaces
// before the ellipsis dropped), or nothing when not even the ellipsis fits.
std::string cut_to_width(std::string_view text, float width, const std::function<float(std::string_view)>& measure);
// Widths in the toolkit's current font, and in a font of the registry.
float widget_text_width(std::string_view text);
std::function<float(std::string_view)> text_width_in(TextFont font);

// A tooltip with `text` whole, wrapped so that it fits the window whatever the
// zoom: one long line would run past the window's edge.
void wrapped_tooltip(std::string_view text);

// A turning arc for "loading"; its phase follows `time_seconds`.
void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, ImU32 color, double time_seconds);

// ---- Rows of the panes (Settings window, dialogs) on Dear ImGui widgets.
// Their texts wrap at the pane's right edge, so a narrow or zoomed window
// never cuts them.

// Grey (#8C8C8C) of notes.
inline constexpr ImU32 PANE_GREY = IM_COL32(0x8C, 0x8C, 0x8C, 255);

void pane_heading(std::string_view text);
// A wrapped label in `font`, in `color` (0: the style's text colour).
void pane_label(std::string_view text, ImU32 color = 0, TextFont font = {FontFamily::Proportional, 14.0f});
// An empty gap of `points` between the rows around it.
void pane_gap(float points);
// The box, then its label wrapped beside it; a click on either toggles it.
// The box's identity is the label. Returns true when the value changed.
bool pane_check_box(const char* label, bool& value);
// A section header: an arrow and its label wrapped beside it; a click on
// either opens or closes it (closed at first). True while open.
bool pane_collapsing(const char* label);
// A label that opens something when clicked; returns true on the click.
bool pane_link(const char* label);
// A one-line text field bound to a std::string, as wide as the next item width.
bool input_text_with_hint(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);
// The next item's width: `desired`, or less when the row has less room.
void set_next_item_width_at_most(float desired);

}  // namespace wombly
