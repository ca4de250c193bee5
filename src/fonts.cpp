/*
 * Finds font files on the system, describes them as named byte buffers with ordered family lists,
 * and bakes them into a Dear ImGui font atlas for every text size in use. system_font_definitions
 * reads each slot's first file found, measures its em height with FreeType, and orders the
 * families with the UI font first and the symbol, emoji and CJK fonts after the built-in one.
 * GlyphSet records the code points beyond the always-present base that text has needed;
 * build_font_atlas turns them into glyph ranges, merges each family into one ImFont per size, and
 * halves the recorded glyphs until the texture fits.
 */
#include "fonts.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "imgui.h"
#include "platform/platform.hpp"
#include "ui/text.hpp"

namespace wombly {

namespace {

// A named font role and the file names tried for it, in order.
struct FontSlot {
    const char* name;
    std::vector<std::string> candidates;
};

const FontSlot UI_FONT{"ui", {"segoeui.ttf", "DejaVuSans.ttf"}};
const FontSlot UI_BOLD_FONT{"ui-bold", {"segoeuib.ttf", "DejaVuSans-Bold.ttf"}};
const FontSlot SYMBOLS_FONT{"symbols", {"seguisym.ttf"}};
// Emoji typed into fields and tab names (chat lines draw them as images):
// Segoe UI Emoji's outlines on Windows, Symbola on Debian.
const FontSlot EMOJI_FONT{"emoji", {"seguiemj.ttf", "Symbola_hint.ttf"}};
const FontSlot CJK_FONT{"cjk", {"msyh.ttc", "YuGothM.ttc", "NotoSansCJK-Regular.ttc"}};
const FontSlot KOREAN_FONT{"korean", {"malgun.ttf"}};

// Reads the file in one go; a missing file, a size error or a short read all give nullopt, so a
// half-read font is never used.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != bytes.size()) return std::nullopt;
    return bytes;
}

// In chat lines emoji are drawn as images and variation selectors draw
// nothing: baking them would only rebuild the atlas for no glyph. Elsewhere
// the font draws them (a variation selector as a glyph of no width).
bool worth_baking(char32_t cp, GlyphUse use) {
    if (use == GlyphUse::Text) return true;
    // Only for chat-line use are the U+1F000 to U+1FAFF block, the U+FE00 to U+FE0F selectors and
    // everything from U+E0000 left out.
    if (cp >= 0x1F000 && cp < 0x1FB00) return false;
    if (cp >= 0xFE00 && cp <= 0xFE0F) return false;
    if (cp >= 0xE0000) return false;
    return true;
}

}  // namespace

const FontData* FontDefinitions::find(std::string_view name) const {
    for (const FontData& d : data)
        if (d.name == name) return &d;
    return nullptr;
}

bool FontDefinitions::same_as(const FontDefinitions& other) const {
    if (proportional != other.proportional || bold != other.bold || data.size() != other.data.size()) return false;
    for (size_t i = 0; i < data.size(); ++i) {
        const FontData& a = data[i];
        const FontData& b = other.data[i];
        if (a.name != b.name || bool(a.bytes) != bool(b.bytes)) return false;
        // Pointers are compared first, so definitions sharing one buffer skip the byte comparison.
        if (a.bytes && a.bytes != b.bytes && *a.bytes != *b.bytes) return false;
    }
    return true;
}

// Height is ascender minus descender over units per em: 1900 and -500 at 2048 units give 2400 /
// 2048, about 1.17. An empty buffer, a face that is not scalable or a failing FreeType call gives
// 0, which fallback_size treats as unknown.
float font_height_in_ems(const std::vector<uint8_t>& bytes) {
    FT_Library library = nullptr;
    if (bytes.empty() || FT_Init_FreeType(&library) != 0) return 0.0f;
    float height = 0.0f;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
        if (FT_IS_SCALABLE(face) && face->units_per_EM > 0 && face->ascender > face->descender)
            height = float(face->ascender - face->descender) / float(face->units_per_EM);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return height;
}

FontDefinitions default_font_definitions() {
    FontDefinitions defs;
    defs.data.push_back({std::string(BUILTIN_FONT_NAME), nullptr});
    defs.proportional.push_back(std::string(BUILTIN_FONT_NAME));
    return defs;
}

std::vector<std::filesystem::path> font_directories(const std::optional<std::string>& windir) {
    std::vector<std::filesystem::path> dirs;
    // The WINDIR folder comes before the fixed list.
    if (windir) dirs.push_back(platform::path_from_utf8(*windir) / "Fonts");
    dirs.emplace_back("C:\\Windows\\Fonts");
    dirs.emplace_back("/usr/share/fonts/truetype/dejavu");
    dirs.emplace_back("/usr/share/fonts/truetype/noto");
    dirs.emplace_back("/usr/share/fonts/opentype/noto");
    dirs.emplace_back("/usr/share/fonts/truetype/ancient-scripts");  // Debian's Symbola
    return dirs;
}

std::optional<std::vector<uint8_t>> load_system_font(const std::vector<std::string>& candidates,
                                                     const std::vector<std::filesystem::path>& directories) {
    // Directories are the outer loop, so the first directory holding any candidate wins, even over
    // a candidate listed earlier that sits in a later directory.
    for (const auto& dir : directories) {
        for (const auto& name : candidates) {
            if (auto bytes = read_whole_file(dir / name)) return bytes;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> load_system_font(const std::vector<std::string>& candidates) {
    return load_system_font(candidates, font_directories(platform::env_var("WINDIR")));
}

FontDefinitions system_font_definitions(bool with_cjk, const std::vector<std::filesystem::path>& directories) {
    FontDefinitions defs = default_font_definitions();
    const std::vector<std::string> default_proportional = defs.proportional;

    auto load = [&](const FontSlot& slot) -> bool {
        auto bytes = load_system_font(slot.candidates, directories);
        if (!bytes) return false;
        const float height = font_height_in_ems(*bytes);
        defs.data.push_back({slot.name, std::make_shared<const std::vector<uint8_t>>(std::move(*bytes)), height});
        return true;
    };
    const bool ui = load(UI_FONT);
    const bool ui_bold = load(UI_BOLD_FONT);
    const bool symbols = load(SYMBOLS_FONT);
    const bool emoji = load(EMOJI_FONT);
    // CJK fonts are read only when asked for; `&&` skips their load otherwise.
    const bool cjk = with_cjk && load(CJK_FONT);
    const bool korean = with_cjk && load(KOREAN_FONT);

    std::vector<std::string> tail;
    if (symbols) tail.push_back(SYMBOLS_FONT.name);
    if (emoji) tail.push_back(EMOJI_FONT.name);
    if (cjk) tail.push_back(CJK_FONT.name);
    if (korean) tail.push_back(KOREAN_FONT.name);

    // With every file found, proportional is ui, the built-in font, symbols, emoji, cjk, korean,
    // and bold puts ui-bold before ui; a slot whose file is missing is left out of both.
    defs.proportional.clear();
    if (ui) defs.proportional.push_back(UI_FONT.name);
    defs.proportional.insert(defs.proportional.end(), default_proportional.begin(), default_proportional.end());
    defs.proportional.insert(defs.proportional.end(), tail.begin(), tail.end());

    defs.bold.clear();
    if (ui_bold) defs.bold.push_back(UI_BOLD_FONT.name);
    if (ui) defs.bold.push_back(UI_FONT.name);
    defs.bold.insert(defs.bold.end(), default_proportional.begin(), default_proportional.end());
    defs.bold.insert(defs.bold.end(), tail.begin(), tail.end());
    return defs;
}

FontDefinitions system_fonts(bool with_cjk) {
    return system_font_definitions(with_cjk, font_directories(platform::env_var("WINDIR")));
}

// ---- glyphs ----

bool is_base_glyph(char32_t cp) {
    // Treated as always present: has answers true for them without a bit, and note never records
    // them.
    return cp < 0x100 || (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x20A0 && cp <= 0x20CF) || cp == 0xFFFD;
}

// One bit per code point up to U+10FFFF: 0x110000 / 64 = 17408 words.
GlyphSet::GlyphSet() : bits_(0x110000 / 64, 0) {}

bool GlyphSet::has(char32_t cp) const {
    if (cp >= 0x110000) return false;
    return is_base_glyph(cp) || (bits_[cp / 64] >> (cp % 64)) & 1u;
}

// Decodes UTF-8 by hand: ASCII bytes and any byte that cannot start a sequence, or whose sequence
// has a bad continuation, are skipped one byte at a time, and a sequence cut off at the end stops
// the scan.
bool GlyphSet::note(std::string_view s, GlyphUse use) {
    bool added = false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        char32_t cp = 0;
        int len = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            ++p;
            continue;
        }
        if (end - p < len) break;
        bool valid = true;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!valid) {
            ++p;
            continue;
        }
        p += len;
        // Each new code point sets its bit and is appended to extra_, so extra_ keeps first-seen
        // order without duplicates.
        if (cp >= 0x110000 || is_base_glyph(cp) || !worth_baking(cp, use)) continue;
        uint64_t& word = bits_[cp / 64];
        const uint64_t bit = uint64_t(1) << (cp % 64);
        if (word & bit) continue;
        word |= bit;
        extra_.push_back(cp);
        added = true;
    }
    return added;
}

// Removes from the newest end and clears each bit, so the earliest-noted glyphs survive; a `keep`
// at or above the current count does nothing.
void GlyphSet::truncate(size_t keep) {
    while (extra_.size() > keep) {
        char32_t cp = extra_.back();
        bits_[cp / 64] &= ~(uint64_t(1) << (cp % 64));
        extra_.pop_back();
    }
}

// ---- the atlas ----

namespace {

// Glyph ranges must outlive the atlas build; one set for the whole process.
ImVector<ImWchar>& glyph_ranges_storage() {
    static ImVector<ImWchar> ranges;
    return ranges;
}

void build_ranges(const GlyphSet& glyphs) {
    static const ImWchar base[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0xFFFD, 0xFFFD, 0};
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(base);
    for (char32_t cp : glyphs.extra()) builder.AddChar(static_cast<ImWchar>(cp));
    ImVector<ImWchar>& out = glyph_ranges_storage();
    out.clear();
    // Rebuilt in the one static store whose Data every ImFontConfig points at, so this runs before
    // any font is added on each pass.
    builder.BuildRanges(&out);
}

// The size a CJK fallback is baked at so that its em is the family's first
// font's: at one size in the toolkit, a CJK font whose height holds more ems
// draws its ideographs visibly smaller than the Latin text beside them.
float fallback_size(const FontData& fallback, const FontData* first, float pixel_size) {
    const bool cjk = fallback.name == CJK_FONT.name || fallback.name == KOREAN_FONT.name;
    if (!cjk || !first || first->height_in_ems <= 0.0f || fallback.height_in_ems <= 0.0f) return pixel_size;
    // 16 px with the first font at 1.2 ems and the CJK font at 1.5 gives round(16 * 1.5 / 1.2) =
    // 20 px.
    return std::round(pixel_size * fallback.height_in_ems / first->height_in_ems);
}

ImFont* add_family(ImFontAtlas& atlas, const FontDefinitions& defs, const std::vector<std::string>& family,
                   float pixel_size) {
    ImFont* font = nullptr;
    const FontData* first = nullptr;
    for (const std::string& name : family) {
        const FontData* data = defs.find(name);
        if (!data) continue;
        if (!first) first = data;
        ImFontConfig cfg;
        // The first font found becomes the ImFont and each later one merges its glyphs into it, so
        // a missing glyph falls back in family order.
        cfg.MergeMode = font != nullptr;
        cfg.SizePixels = fallback_size(*data, first, pixel_size);
        cfg.GlyphRanges = glyph_ranges_storage().Data;
        cfg.FontNo = 0;
        ImFont* added = nullptr;
        // Null bytes mean the built-in font; an empty buffer adds nothing and is passed over.
        if (!data->bytes) {
            added = atlas.AddFontDefault(&cfg);
        } else if (!data->bytes->empty()) {
            // Marked as the atlas's own so it is not copied for every size
            // (a CJK collection is tens of megabytes); `release_font_data`
            // takes it back right after the build, before the atlas could free it.
            cfg.FontDataOwnedByAtlas = true;
            auto* bytes = const_cast<uint8_t*>(data->bytes->data());
            added = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data->bytes->size()), cfg.SizePixels, &cfg,
                                               cfg.GlyphRanges);
        }
        if (!font) font = added;
    }
    // When no family member is defined, the built-in font at the same size keeps that size usable.
    if (!font) {
        ImFontConfig cfg;
        cfg.SizePixels = pixel_size;
        font = atlas.AddFontDefault(&cfg);
    }
    return font;
}

// The atlas needs the font files only while it builds.
void release_font_data(ImFontAtlas& atlas, const FontDefinitions& defs) {
    for (ImFontConfig& cfg : atlas.ConfigData) {
        for (const FontData& data : defs.data) {
            // Matched by data pointer, since the config holds the very buffer the definitions own;
            // clearing it and the ownership flag keeps the atlas from freeing memory that the
            // shared_ptr still owns.
            if (data.bytes && cfg.FontData == data.bytes->data()) {
                cfg.FontData = nullptr;
                cfg.FontDataSize = 0;
                cfg.FontDataOwnedByAtlas = false;
            }
        }
    }
}

}  // namespace

bool build_font_atlas(ImFontAtlas& atlas, const FontDefinitions& definitions, GlyphSet& glyphs,
                      const AtlasBuild& build) {
    // The chat sizes plus each fixed pane font not already among them, so no size is baked twice.
    std::vector<TextFont> sizes = fonts_to_bake(build.chat_font_size);
    const TextFont widget_font{FontFamily::Proportional, WIDGET_FONT_SIZE};
    for (const TextFont& pane : FIXED_FONTS)
        if (std::find(sizes.begin(), sizes.end(), pane) == sizes.end()) sizes.push_back(pane);
    // Fonts are baked at size times scale and drawn at 1 / scale: 14 px at scale 2 bakes 28 px
    // glyphs shown at 14 logical pixels.
    const float scale = build.pixel_scale > 0.0f ? build.pixel_scale : 1.0f;

    for (;;) {
        atlas.Clear();
        // Clearing the atlas invalidates every ImFont, so the registry is emptied with it and
        // refilled only after a successful build.
        font_registry().clear();
        build_ranges(glyphs);
        // Once the set's size passes 1500 a 4096-wide texture is asked for; 0 lets the atlas
        // choose its own width.
        atlas.TexDesiredWidth = glyphs.size() > 1500 ? 4096 : 0;
        ImFont* widgets = nullptr;
        std::vector<std::pair<TextFont, ImFont*>> baked;
        for (const TextFont& tf : sizes) {
            ImFont* f = nullptr;
            if (tf.family == FontFamily::Monospace) {
                ImFontConfig config;
                config.SizePixels = tf.size * scale;
                f = atlas.AddFontDefault(&config);
            } else {
                const auto& family = tf.family == FontFamily::Bold ? definitions.bold : definitions.proportional;
                f = add_family(atlas, definitions, family, tf.size * scale);
            }
            baked.emplace_back(tf, f);
            if (tf == widget_font) widgets = f;
        }
        const bool built = atlas.Build();
        // Runs after Build whether or not it succeeded, before the next pass's Clear could free
        // the definitions' buffers.
        release_font_data(atlas, definitions);
        const bool fits = built && atlas.TexWidth <= build.max_texture_size && atlas.TexHeight <= build.max_texture_size;
        if (!fits && !glyphs.extra().empty()) {
            // Too many glyphs for one texture: keep the older half, which the
            // chat has shown longest.
            glyphs.truncate(glyphs.size() / 2);
            continue;
        }
        if (!built) return false;
        for (auto& [tf, f] : baked) font_registry().add(tf, f);
        if (ImGui::GetCurrentContext() && &atlas == ImGui::GetIO().Fonts) {
            ImGuiIO& io = ImGui::GetIO();
            io.FontDefault = widgets;
            io.FontGlobalScale = 1.0f / scale;
        }
        // False also when the build worked but the texture is still too large with only the base
        // glyphs; the fonts are registered and used all the same.
        return fits;
    }
}

}  // namespace wombly
