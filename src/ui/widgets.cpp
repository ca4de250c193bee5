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

void draw_icon(ImDrawList* draw, Icon icon, ImVec2 pos, float side, ImU32 color) {
    const float pad = side * 0.25f;
    const ImVec2 a{pos.x + pad, pos.y + pad};
    const ImVec2 b{pos.x + side - pad, pos.y + side - pad};
    const ImVec2 c{pos.x + side / 2.0f, pos.y + side / 2.0f};
    const float thickness = std::max(1.0f, side / 12.0f);
    switch (icon) {
        case Icon::Close:
            draw->AddLine(a, b, color, thickness);
            draw->AddLine(ImVec2{a.x, b.y}, ImVec2{b.x, a.y}, color, thickness);
            break;
        case Icon::Add:
            draw->AddLine(ImVec2{a.x, c.y}, ImVec2{b.x, c.y}, color, thickness);
            draw->AddLine(ImVec2{c.x, a.y}, ImVec2{c.x, b.y}, color, thickness);
            break;
        case Icon::Menu:
            for (int i = -1; i <= 1; ++i) {
                float y = c.y + static_cast<float>(i) * (b.y - a.y) / 3.0f;
                draw->AddLine(ImVec2{a.x, y}, ImVec2{b.x, y}, color, thickness);
            }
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
