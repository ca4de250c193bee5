// The bar above a Twitch split's input row while a reply is being written:
// whom it answers, and the cross that cancels it.
#include "imgui_internal.h"
#include "split/split.hpp"
#include "split/widget_ids.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

using split_detail::widget_id;

constexpr Rgba REPLY_BACKGROUND{30, 30, 30, 255};
constexpr Rgba GREY{140, 140, 140, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr float CANCEL_SIDE = 14.0f;

}  // namespace

// Draws nothing while no reply is set. The cancel cross is a 14 px square centred 14 px in from
// the right edge.
void Split::reply_bar_ui(ImVec2 min, ImVec2 max) {
    if (!reply_to) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, to_imgui(REPLY_BACKGROUND));
    const TextFont font{FontFamily::Proportional, 12.0f};
    const std::string text = "Replying to @" + reply_to->name;
    const TextSize size = measure_text(font, text);
    const float cy = (min.y + max.y) * 0.5f;
    draw_text(draw, font, ImVec2{min.x + 8.0f, cy - size.height * 0.5f}, to_imgui(GREY), text);

    const ImVec2 centre{max.x - 14.0f, cy};
    const ImRect bb{ImVec2{centre.x - CANCEL_SIDE / 2, cy - CANCEL_SIDE / 2},
                    ImVec2{centre.x + CANCEL_SIDE / 2, cy + CANCEL_SIDE / 2}};
    const ImGuiID cancel_id = widget_id("cancel-reply", id);
    ImGui::ItemAdd(bb, cancel_id);
    bool hovered = false, held = false;
    // With default flags the click is reported on release, unlike the header buttons, which fire
    // on press.
    const bool clicked = ImGui::ButtonBehavior(bb, cancel_id, &hovered, &held);
    draw_cross(draw, centre, CANCEL_SIDE / 2 - 3.0f, to_imgui(hovered ? WHITE : GREY), 1.5f);
    // Clearing the reply hides this bar from the next frame. An Escape in the input field and
    // take_send clear it the same way.
    if (clicked) reply_to.reset();
}

}  // namespace wombly
