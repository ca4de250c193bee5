// Font roles, the registry of baked fonts, and the one way text is measured.
//
// Chat rows keep a `TextFont` (family and size), never an ImFont*: the atlas
// is rebuilt when CJK glyphs arrive or the font size changes, and every
// ImFont* dies with it. Whoever builds the atlas (the app's font set-up)
// registers the baked fonts here; drawing and measuring look them up by role.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace wombly {

enum class FontFamily : uint8_t {
    Proportional = 0,  // the toolkit's proportional family ("ui" first)
    Bold = 1,          // the family "bold" ("ui-bold" first)
    Monospace = 2,     // the toolkit's own fixed-width font, never changed
};

// A family at a size in points: what a text run remembers about its font.
struct TextFont {
    FontFamily family = FontFamily::Proportional;
    float size = 14.0f;
    friend bool operator==(const TextFont&, const TextFont&) = default;
};

// The fonts chat lines and panes ask for.
enum class FontRole : uint8_t {
    Body,   // proportional at the chat font size
    Small,  // proportional at max(font size - 2, 9): timestamps, reply headers
    Badge,  // bold at max(font size - 4, 8): text badges and platform tags
    Bold,   // bold at the chat font size: names and mentions when bold names are on
    Label,  // proportional at 13: texts of the panes ("No messages yet", the bottom bar)
};

inline constexpr float LABEL_FONT_SIZE = 13.0f;

// The panes' own texts beside the widgets' font: small notes, emphasised
// labels and headings. Baked with the chat fonts.
inline constexpr TextFont PANE_SMALL_FONT{FontFamily::Proportional, 12.0f};
inline constexpr TextFont PANE_STRONG_FONT{FontFamily::Bold, 14.0f};
inline constexpr TextFont PANE_HEADING_FONT{FontFamily::Bold, 17.0f};
inline constexpr TextFont PANE_MONOSPACE_FONT{FontFamily::Monospace, 13.0f};
// The "TW" / "YT" tags of split headers and user cards.
inline constexpr TextFont PANE_TAG_FONT{FontFamily::Bold, 10.0f};

// Every font of a fixed size the window draws with (the widgets', the
// panes', the tab row's, the headers', the dialogs' and the user card's).
// Each is baked at every chat font size: a text drawn from a font baked at
// another size is scaled, blurred and thinner, and which size is nearest
// changes with the chat font size.
inline constexpr TextFont FIXED_FONTS[] = {
    {FontFamily::Proportional, 11.0f},  // notes, counters, viewer counts
    PANE_SMALL_FONT,
    {FontFamily::Proportional, LABEL_FONT_SIZE},
    {FontFamily::Proportional, 14.0f},  // the widgets
    {FontFamily::Proportional, 16.0f},  // the empty tab's prompt
    {FontFamily::Proportional, 18.0f},  // the user card's name
    PANE_TAG_FONT,
    {FontFamily::Bold, LABEL_FONT_SIZE},  // the dialogs' labels
    PANE_STRONG_FONT,
    PANE_HEADING_FONT,
    PANE_MONOSPACE_FONT,
};

TextFont role_font(FontRole role, float chat_font_size);

// Every distinct family and size the chat view uses at this chat font size;
// the font set-up bakes each of them into the atlas.
std::vector<TextFont> fonts_to_bake(float chat_font_size);

// Process-wide, main thread only. Cleared and refilled on each atlas build.
class FontRegistry {
public:
    void clear() { entries_.clear(); }
    void add(TextFont font, ImFont* baked);
    // The baked font of that family nearest in size (exact when baked), else
    // one of the other family, else the context's default font (may be null
    // when there is no context).
    ImFont* find(TextFont font) const;

private:
    struct Entry {
        TextFont font;
        ImFont* baked;
    };
    std::vector<Entry> entries_;
};

FontRegistry& font_registry();

struct TextSize {
    float width = 0.0f;
    float height = 0.0f;
};

// The one text-measuring function: width and height of a single-line run.
TextSize measure_text(TextFont font, std::string_view text);
// Height of one line of text in that font.
float text_row_height(TextFont font);
// Advance of U+0020 in that font, 0 when the font has no glyph for it.
float text_space_width(TextFont font);

void draw_text(ImDrawList* draw, TextFont font, ImVec2 pos, ImU32 color, std::string_view text);

// What layout asks of the font system; tests substitute a fixed-advance one.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextSize measure(TextFont font, std::string_view text) const = 0;
    virtual float row_height(TextFont font) const = 0;
    virtual float space_width(TextFont font) const = 0;
};

// Measures with the registered fonts (measure_text and friends).
const TextMeasurer& imgui_text_measurer();

}  // namespace wombly
