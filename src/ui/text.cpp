/*
 * Maps font roles to a family and size, lists the distinct fonts an atlas must bake, and keeps the
 * process-wide registry of baked fonts that every measure and draw call here looks up. Callers
 * clear the registry and add each baked font after an atlas build. Lookups then go through
 * FontRegistry::find, which falls back to the nearest size, then another family, then the
 * context's default font, so text still measures and draws when the exact size was not baked.
 */
#include "ui/text.hpp"

#include <algorithm>
#include <cmath>

namespace wombly {

// The minimums keep small roles readable: at chat size 10, Small is max(8, 9) = 9 and Badge is
// max(6, 8) = 8.
TextFont role_font(FontRole role, float chat_font_size) {
    switch (role) {
        case FontRole::Body:
            return {FontFamily::Proportional, chat_font_size};
        case FontRole::Small:
            return {FontFamily::Proportional, std::max(chat_font_size - 2.0f, 9.0f)};
        case FontRole::Badge:
            return {FontFamily::Bold, std::max(chat_font_size - 4.0f, 8.0f)};
        case FontRole::Bold:
            return {FontFamily::Bold, chat_font_size};
        case FontRole::Label:
            return {FontFamily::Proportional, LABEL_FONT_SIZE};
    }
    // Reached only for a value outside the enum; such a role is treated as Body.
    return {FontFamily::Proportional, chat_font_size};
}

std::vector<TextFont> fonts_to_bake(float chat_font_size) {
    std::vector<TextFont> out;
    for (FontRole role : {FontRole::Body, FontRole::Small, FontRole::Badge, FontRole::Bold, FontRole::Label}) {
        TextFont f = role_font(role, chat_font_size);
        // Duplicates are dropped: at chat size 13, Body and Label are both proportional 13, so
        // four fonts are baked, not five.
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    }
    return out;
}

// A null font is ignored, and re-adding a font replaces its entry, so each TextFont has at most
// one entry.
void FontRegistry::add(TextFont font, ImFont* baked) {
    if (!baked) return;
    for (Entry& e : entries_) {
        if (e.font == font) {
            e.baked = baked;
            return;
        }
    }
    entries_.push_back({font, baked});
}

ImFont* FontRegistry::find(TextFont font) const {
    const Entry* best = nullptr;
    float best_diff = 0.0f;
    // Pass 0 searches only the asked family, and pass 1 searches all families only when pass 0
    // found nothing. Ties keep the earlier entry: with proportional 12 and 14 baked, asking for 13
    // gives 12.
    for (int pass = 0; pass < 2 && !best; ++pass) {
        for (const Entry& e : entries_) {
            if (pass == 0 && e.font.family != font.family) continue;
            float diff = std::fabs(e.font.size - font.size);
            if (!best || diff < best_diff) {
                best = &e;
                best_diff = diff;
            }
        }
    }
    if (best) return best->baked;
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.FontDefault) return io.FontDefault;
        if (io.Fonts && !io.Fonts->Fonts.empty()) return io.Fonts->Fonts[0];
    }
    return nullptr;
}

FontRegistry& font_registry() {
    static FontRegistry registry;
    return registry;
}

TextSize measure_text(TextFont font, std::string_view text) {
    ImFont* f = font_registry().find(font);
    // Without any font the width is 0, but the height stays the font size so rows keep their
    // height.
    if (!f) return {0.0f, font.size};
    // A wrap width of 0 turns wrapping off, and 1e30 leaves the width unbounded, so this measures
    // one line.
    ImVec2 s = f->CalcTextSizeA(font.size, 1e30f, 0.0f, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

float text_row_height(TextFont font) {
    // A single-line run is exactly one font size tall in this toolkit.
    return font.size;
}

float text_space_width(TextFont font) {
    ImFont* f = font_registry().find(font);
    if (!f || f->FontSize <= 0.0f) return 0.0f;
    if (!f->FindGlyphNoFallback(U' ')) return 0.0f;
    // The baked advance is scaled to the asked size: an advance of 4 baked at 14 and asked at 7
    // gives 2.
    return f->GetCharAdvance(U' ') * font.size / f->FontSize;
}

void draw_text(ImDrawList* draw, TextFont font, ImVec2 pos, ImU32 color, std::string_view text) {
    ImFont* f = font_registry().find(font);
    if (!draw || !f || text.empty()) return;
    draw->AddText(f, font.size, pos, color, text.data(), text.data() + text.size());
}

namespace {
class ImGuiTextMeasurer final : public TextMeasurer {
public:
    TextSize measure(TextFont font, std::string_view text) const override { return measure_text(font, text); }
    float row_height(TextFont font) const override { return text_row_height(font); }
    float space_width(TextFont font) const override { return text_space_width(font); }
};
}  // namespace

const TextMeasurer& imgui_text_measurer() {
    static const ImGuiTextMeasurer measurer;
    return measurer;
}

}  // namespace wombly
