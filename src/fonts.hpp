// System fonts: which font files the window uses, in which fallback order,
// and how they are baked into the toolkit's font atlas.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImFontAtlas;

namespace wombly {

using FontBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Name under which the toolkit's own built-in font appears in the families.
inline constexpr std::string_view BUILTIN_FONT_NAME = "imgui-default";

struct FontData {
    std::string name;
    FontBytes bytes;  // null for the built-in font
    // The height the toolkit sizes the font by (ascender to descender) in
    // ems; 0 when unknown. Fonts of one size in the toolkit with different
    // values have ems of different sizes.
    float height_in_ems = 0.0f;
};

// That height of the first face of a font file's bytes; 0 when they cannot be read.
float font_height_in_ems(const std::vector<uint8_t>& bytes);

// The font data by name and the two family lists, first choice first.
struct FontDefinitions {
    std::vector<FontData> data;
    std::vector<std::string> proportional;
    std::vector<std::string> bold;

    const FontData* find(std::string_view name) const;
    // Same names, same lists and byte-identical data.
    bool same_as(const FontDefinitions& other) const;
};

// The toolkit's own definitions: its built-in font as the proportional family.
FontDefinitions default_font_definitions();

// The folders searched for font files, in order ("WINDIR"/Fonts only when
// `windir` is set).
std::vector<std::filesystem::path> font_directories(const std::optional<std::string>& windir);

// The bytes of the first candidate that can be read; folders first, then
// candidates within a folder.
std::optional<std::vector<uint8_t>> load_system_font(const std::vector<std::string>& candidates);
std::optional<std::vector<uint8_t>> load_system_font(const std::vector<std::string>& candidates,
                                                     const std::vector<std::filesystem::path>& directories);

// The definitions with the system fonts found in `directories`.
FontDefinitions system_font_definitions(bool with_cjk, const std::vector<std::filesystem::path>& directories);

// The definitions from the system fonts in this system's font folders.
FontDefinitions system_fonts(bool with_cjk);

// Where a text is drawn, which decides the glyphs it needs: chat lines draw
// emoji as images, while fields and labels draw every character from the font.
enum class GlyphUse : uint8_t { ChatLine, Text };

// Codepoints the window has shown beyond the ones baked from the start. Only
// these are baked, so a CJK chat never asks for whole blocks of glyphs.
class GlyphSet {
public:
    GlyphSet();
    // Notes every codepoint of `text` that is not baked from the start and
    // that its use draws from the font. True when one of them is new.
    bool note(std::string_view utf8, GlyphUse use = GlyphUse::ChatLine);
    bool has(char32_t cp) const;
    const std::vector<char32_t>& extra() const { return extra_; }
    size_t size() const { return extra_.size(); }
    // Forgets the codepoints noted after the first `keep`.
    void truncate(size_t keep);

private:
    std::vector<uint64_t> bits_;
    std::vector<char32_t> extra_;
};

// Always baked: Basic Latin, Latin-1, general punctuation, currency signs,
// and the replacement character.
bool is_base_glyph(char32_t cp);

struct AtlasBuild {
    float chat_font_size = 14.0f;
    float pixel_scale = 1.0f;  // physical pixels per point, zoom included
    int max_texture_size = 16384;
};

// Bakes every chat font size (and the widgets' font) into `atlas`, fills the
// font registry and sets the default font. Returns false when the atlas could
// not be built; the extra glyphs are dropped first when they do not fit.
bool build_font_atlas(ImFontAtlas& atlas, const FontDefinitions& definitions, GlyphSet& glyphs,
                      const AtlasBuild& build);

// Font size of the toolkit's own widgets, in points.
inline constexpr float WIDGET_FONT_SIZE = 14.0f;

}  // namespace wombly
