// Drawing one split: its bands from the top (header, search bar, chat list,
// reply bar, input row) and the frame of the focused split over them.
#include <algorithm>

#include "imgui_internal.h"
#include "split/split.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

constexpr Rgba SPLIT_BACKGROUND{18, 18, 18, 255};
constexpr Rgba FOCUS_FRAME{0, 111, 154, 255};

}  // namespace

std::vector<SplitAction> Split::ui(ImVec2 min, ImVec2 max, const SplitContext& split_context) {
    std::vector<SplitAction> actions;
    if (!split_context.images || !split_context.layout || !split_context.line_options || !split_context.user_colors)
        return actions;
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // Only a split with a Twitch source can send, so only it has the bottom bands.
    const bool has_twitch = std::any_of(sources.begin(), sources.end(),
                                        [](const Source& s) { return s.platform == Platform::Twitch; });
    const float search_h = search ? SEARCH_BAR_HEIGHT : 0.0f;
    const float input_h = has_twitch ? INPUT_ROW_HEIGHT : 0.0f;
    const float reply_h = (has_twitch && reply_to) ? REPLY_BAR_HEIGHT : 0.0f;
    // The split owns its whole rectangle, whatever padding the surrounding window keeps:
    // both drawing and the toolkit's hover tests are clipped to it alone.
    ImGui::PushClipRect(min, max, false);
    if (!split_context.background_beneath) draw->AddRectFilled(min, max, to_imgui(SPLIT_BACKGROUND));
    header_ui(min, max, split_context, actions);
    header_buttons_ui(min, max, actions);

    if (search) {
        const float top = min.y + HEADER_HEIGHT;
        search_bar_ui(ImVec2{min.x, top}, ImVec2{max.x, top + SEARCH_BAR_HEIGHT});
    }

    const ImVec2 list_min{min.x, min.y + HEADER_HEIGHT + search_h};
    const ImVec2 list_max{max.x, std::max(list_min.y, max.y - input_h - reply_h)};
    chat_list_ui(list_min, list_max, split_context, actions);

    if (has_twitch) {
        const float input_top = max.y - INPUT_ROW_HEIGHT;
        if (reply_h > 0.0f) reply_bar_ui(ImVec2{min.x, input_top - REPLY_BAR_HEIGHT}, ImVec2{max.x, input_top});
        input_row_ui(ImVec2{min.x, input_top}, max, split_context, actions);
    }
    // Last, so that the frame lies over every band.
    focus_frame_ui(min, max, split_context);
    ImGui::PopClipRect();
    return actions;
}

void Split::focus_frame_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context) {
    if (!split_context.show_focus) return;
    ImGui::GetWindowDrawList()->AddRect(ImVec2{min.x + 0.5f, min.y + 0.5f}, ImVec2{max.x - 0.5f, max.y - 0.5f},
                                        to_imgui(FOCUS_FRAME), 0.0f, ImDrawFlags_None, 1.0f);
}

}  // namespace wombly
