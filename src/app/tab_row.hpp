// Where the tab bar's entries go: the tabs and "+" from the left, "Settings"
// and the login at the right end. When the tabs do not fit between the two,
// they scroll in a strip of their own and "+" waits at the strip's right
// end, so no entry is ever drawn over another.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "imgui.h"

namespace wombly {

inline constexpr float TAB_HEIGHT = 28.0f;
inline constexpr float TAB_SPACING = 2.0f;
inline constexpr float NEW_TAB_BUTTON_SIZE = 28.0f;
inline constexpr float TAB_ROW_RIGHT_MARGIN = 4.0f;

struct TabRowBox {
    ImVec2 min;
    ImVec2 max;
    float width() const { return max.x - min.x; }
    bool empty() const { return !(max.x > min.x && max.y > min.y); }
};

// The widths the entries need, measured in the frame's fonts.
struct TabRowMeasures {
    std::vector<float> tab_widths;
    ImVec2 settings_size;
    std::optional<ImVec2> login_size;  // absent when logged out
    float login_gap = 0.0f;            // between the login and "Settings"
};

struct TabRowLayout {
    TabRowBox strip;              // the tabs are drawn and clicked only in here
    std::vector<TabRowBox> tabs;  // whole tabs, scrolled; parts outside `strip` are hidden
    TabRowBox new_tab;
    TabRowBox settings;
    std::optional<TabRowBox> login;
    float scroll = 0.0f;      // how far the tabs are moved left, clamped
    float max_scroll = 0.0f;  // 0 while every tab fits

    // The part of tab `i` in view; empty when it is scrolled out.
    TabRowBox visible_tab(size_t i) const;
};

TabRowLayout layout_tab_row(ImVec2 min, ImVec2 max, const TabRowMeasures& measures, float scroll);

// The scroll nearest to `layout.scroll` that shows tab `index` whole (its
// left end when it is wider than the strip).
float scroll_showing_tab(const TabRowLayout& layout, size_t index);

// What the tab bar keeps between frames: its scroll, what the scroll was last
// fitted to (the current tab is brought into view when one of these changes)
// and the layout it drew.
struct TabRowState {
    float scroll = 0.0f;
    std::optional<size_t> shown_tab;
    size_t tab_count = 0;
    float strip_width = -1.0f;
    TabRowLayout last;
};

}  // namespace wombly
