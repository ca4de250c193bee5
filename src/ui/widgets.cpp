#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace wombly {

void draw_centered_text(ImDrawList* draw, TextFont font, ImVec2 min, ImVec2 max, ImU32 color, std::string_view text) {
    TextSize s = measure_text(font, text);
    ImVec2 pos{min.x + (max.x - min.x - s.width) / 2.0f, min.y + (max.y - min.y - s.height) / 2.0f};
    draw_text(draw, font, pos, color, text);
}

ImVec2 text_badge_size(TextFont font, std::string_view text) {
    TextSize s = measure_text(font, text);
    return ImVec2{s.width + 8.0f, s.height + 2.0f};
}

void draw_text_badge(ImDrawList* draw, TextFont font, ImVec2 pos, ImU32 background, ImU32 text_color,
                     std::string_view text) {
    ImVec2 size = text_badge_size(font, text);
    ImVec2 max{pos.x + size.x, pos.y + size.y};
    draw->AddRectFilled(pos, max, background, 2.0f);
    draw_centered_text(draw, font, pos, max, text_color, text);
}

void draw_cross(ImDrawList* draw, ImVec2 centre, float half, ImU32 color, float stroke) {
    draw->AddLine(ImVec2{centre.x - half, centre.y - half}, ImVec2{centre.x + half, centre.y + half}, color, stroke);
    draw->AddLine(ImVec2{centre.x - half, centre.y + half}, ImVec2{centre.x + half, centre.y - half}, color, stroke);
}

void draw_icon(ImDrawList* draw, Icon icon, ImVec2 centre, ImU32 color) {
    constexpr float half = 5.0f;
    constexpr float stroke = 1.5f;
    const ImVec2 a{centre.x - half, centre.y - half};
    const ImVec2 b{centre.x + half, centre.y + half};
    switch (icon) {
        case Icon::Close:
            draw_cross(draw, centre, half, color, stroke);
            break;
        case Icon::Add:
            draw->AddLine(ImVec2{a.x, centre.y}, ImVec2{b.x, centre.y}, color, stroke);
            draw->AddLine(ImVec2{centre.x, a.y}, ImVec2{centre.x, b.y}, color, stroke);
            break;
        case Icon::Menu:
            for (float dy : {1.0f, 5.0f, 9.0f}) draw->AddLine(ImVec2{a.x, a.y + dy}, ImVec2{b.x, a.y + dy}, color, stroke);
            break;
    }
}

void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, ImU32 color, double time_seconds) {
    const float start = static_cast<float>(std::fmod(time_seconds * 6.0, 2.0 * 3.14159265358979));
    draw->PathClear();
    draw->PathArcTo(centre, radius, start, start + 3.14159265f * 1.5f, 24);
    draw->PathStroke(color, 0, std::max(1.5f, radius / 4.0f));
}

}  // namespace wombly
