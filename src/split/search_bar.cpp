// The search bar of a split: the field whose text filters the chat list, and
// its close button.
#include <algorithm>
#include <string>

#include "split/split.hpp"
#include "split/widget_ids.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

using split_detail::widget_name;

// Draws the search bar inside `area`; sets `close` when the user closed it.
void search_field_ui(std::string& search, bool& focus_search, bool& close, ImVec2 area_min, ImVec2 area_max,
                     uint64_t split_id) {
    ImGui::SetCursorScreenPos(area_min);
    const float width = area_max.x - area_min.x;
    ImGui::SetNextItemWidth(std::max(width - 60.0f, 1.0f));
    if (focus_search) {
        ImGui::SetKeyboardFocusHere();
        focus_search = false;
    }
    input_text_with_hint(("##" + widget_name("search", split_id)).c_str(), "Search messages", search);
    const bool field_focused = ImGui::IsItemActive() || ImGui::IsItemDeactivated();
    if (field_focused && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    ImGui::SameLine();
    if (ImGui::Button(("Close##" + widget_name("search-close", split_id)).c_str())) close = true;
}

}  // namespace

void Split::search_bar_ui(ImVec2 min, ImVec2 max) {
    if (!search) return;
    bool close = false;
    search_field_ui(*search, focus_search, close, ImVec2{min.x + 6.0f, min.y + 3.0f},
                    ImVec2{max.x - 6.0f, max.y - 3.0f}, id);
    if (close) search.reset();
}

}  // namespace wombly
