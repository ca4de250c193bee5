// The tab bar and what clicks on it do to the tabs.
#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "base/text.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/text.hpp"

namespace wombly {

namespace {

// Labels longer than 32 characters are cut to their first 30 plus "...". Characters are counted as
// UTF-8 characters, not bytes.
constexpr size_t LABEL_MAX_CHARS = 32;
constexpr size_t LABEL_CUT_CHARS = 30;
// Added to the measured label width as the room around the text inside each tab.
constexpr float TAB_PADDING = 22.0f;
constexpr float TAB_WHEEL_STEP = 40.0f;  // points per wheel notch
// The width of the fade at a scrolled end, capped at a quarter of the strip where it is drawn.
constexpr float FADE_WIDTH = 16.0f;
constexpr const char* SETTINGS_BUTTON_LABEL = "Settings";
constexpr float TAB_FONT_SIZE = 13.0f;
constexpr float ACCOUNT_FONT_SIZE = 12.0f;
// Seconds the pointer must rest on an item, by the toolkit's hover timer, before its tooltip
// shows.
constexpr float TOOLTIP_DELAY = 0.15f;

void delayed_tooltip(const char* text) {
    if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= TOOLTIP_DELAY) ImGui::SetTooltip("%s", text);
}

ImU32 col(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

}  // namespace

std::string tab_label(const Tab& tab) {
    std::string label;
    // A title wins. Otherwise splits are joined by ", " and a split's sources by " + ". Example:
    // splits [a] and [b, c] give "a, b + c".
    if (!tab.title.empty()) {
        label = tab.title;
    } else if (tab.splits.empty()) {
        label = "Empty";
    } else {
        for (size_t i = 0; i < tab.splits.size(); ++i) {
            if (i) label += ", ";
            const auto& sources = tab.splits[i].sources;
            if (sources.empty()) label += "Empty";
            for (size_t j = 0; j < sources.size(); ++j) {
                if (j) label += " + ";
                label += sources[j].display_name();
            }
        }
    }
    // utf8_prefix_bytes cuts at a character boundary, so a multi-byte character is never split in
    // half.
    if (utf8_char_count(label) > LABEL_MAX_CHARS)
        label = label.substr(0, utf8_prefix_bytes(label, LABEL_CUT_CHARS)) + "...";
    return label;
}

Rgba tab_text_color(const Tab& tab, bool current) {
    // A mention shows red even on the current tab. Next, current or unread shows white, and
    // anything else shows grey.
    if (tab.mentioned) return {255, 96, 96, 255};
    if (current || tab.unread) return {255, 255, 255, 255};
    return {140, 140, 140, 255};
}

TabRowBox TabRowLayout::visible_tab(size_t i) const {
    // An index past the last tab gives an empty box.
    if (i >= tabs.size()) return {};
    TabRowBox b{ImVec2(std::max(tabs[i].min.x, strip.min.x), tabs[i].min.y),
                ImVec2(std::min(tabs[i].max.x, strip.max.x), tabs[i].max.y)};
    // A tab wholly outside the strip gets zero width, which tab_buttons_ui uses to skip it.
    if (b.max.x < b.min.x) b.max.x = b.min.x;
    return b;
}

TabRowLayout layout_tab_row(ImVec2 min, ImVec2 max, const TabRowMeasures& m, float scroll) {
    TabRowLayout out;
    const float mid_y = (min.y + max.y) * 0.5f;
    // Tabs and "+" are TAB_HEIGHT tall and centred on the row. Settings and the login are centred
    // on their own heights.
    const float y = mid_y - TAB_HEIGHT * 0.5f;
    // The right-hand entries first: they never move.
    const float settings_right = max.x - TAB_ROW_RIGHT_MARGIN;
    out.settings = {ImVec2(settings_right - m.settings_size.x, mid_y - m.settings_size.y * 0.5f),
                    ImVec2(settings_right, mid_y + m.settings_size.y * 0.5f)};
    // right_end is where the left-hand part of the row must stop.
    float right_end = out.settings.min.x - m.login_gap;
    // The login gives way when it would leave too little room for the widest
    // tab and "+": it is only information, the Settings window shows it too.
    const float widest = m.tab_widths.empty() ? 0.0f : *std::max_element(m.tab_widths.begin(), m.tab_widths.end());
    if (m.login_size) {
        const float login_left = right_end - m.login_size->x;
        // Example: with min.x 0, right_end 600, a login 120 wide and a gap of 8, login_left is
        // 480. 472 is at least a widest tab of 150 + 2 + 28, so the login is shown.
        if (login_left - m.login_gap - min.x >= widest + TAB_SPACING + NEW_TAB_BUTTON_SIZE) {
            out.login = TabRowBox{ImVec2(login_left, mid_y - m.login_size->y * 0.5f),
                                  ImVec2(right_end, mid_y + m.login_size->y * 0.5f)};
            right_end = login_left - m.login_gap;
        }
    }
    // Kept from crossing min.x when the row is narrower than the right-hand entries.
    right_end = std::max(right_end, min.x);

    float tabs_width = 0.0f;
    // Each tab counts its width plus one spacing. When everything fits, the last spacing is the
    // gap before "+".
    for (float w : m.tab_widths) tabs_width += w + TAB_SPACING;
    const bool fits = min.x + tabs_width + NEW_TAB_BUTTON_SIZE <= right_end;
    // Example: right_end 300 and tabs 100, 120 and 90 give tabs_width 316. 316 + 28 > 300, so "+"
    // goes to x 272, the strip ends at 270 and max_scroll is 314 - 270 = 44.
    const float new_tab_x = fits ? min.x + tabs_width : std::max(min.x, right_end - NEW_TAB_BUTTON_SIZE);
    out.new_tab = {ImVec2(new_tab_x, y), ImVec2(new_tab_x + NEW_TAB_BUTTON_SIZE, y + TAB_HEIGHT)};
    const float strip_right = fits ? new_tab_x : std::max(min.x, new_tab_x - TAB_SPACING);
    out.strip = {ImVec2(min.x, y), ImVec2(strip_right, y + TAB_HEIGHT)};

    // The content's last spacing sits before "+", which is not in the strip.
    const float content = std::max(0.0f, tabs_width - TAB_SPACING);
    out.max_scroll = fits ? 0.0f : std::max(0.0f, content - out.strip.width());
    // A non-finite scroll resets to 0. Any other value is clamped, so callers may pass a scroll
    // that is too large or negative.
    out.scroll = std::isfinite(scroll) ? std::clamp(scroll, 0.0f, out.max_scroll) : 0.0f;
    // Tabs keep their full width and are only shifted left by the scroll. Clipping to the strip
    // happens when they are drawn.
    float x = min.x - out.scroll;
    for (float w : m.tab_widths) {
        out.tabs.push_back({ImVec2(x, y), ImVec2(x + w, y + TAB_HEIGHT)});
        x += w + TAB_SPACING;
    }
    return out;
}

float scroll_showing_tab(const TabRowLayout& layout, size_t index) {
    if (index >= layout.tabs.size()) return layout.scroll;
    // The tab's left edge as an offset into the unscrolled row of tabs.
    const float left = layout.tabs[index].min.x + layout.scroll - layout.strip.min.x;  // unscrolled offset
    const float right = left + layout.tabs[index].width();
    float scroll = layout.scroll;
    // The right edge is checked first and the left edge second, so a tab wider than the strip ends
    // up showing its left end.
    if (right - scroll > layout.strip.width()) scroll = right - layout.strip.width();
    if (left < scroll) scroll = left;
    // Example: strip width 270, scroll 0 and a tab at offset 222 that is 90 wide give right 312 >
    // 270, so the scroll becomes 42.
    return std::clamp(scroll, 0.0f, layout.max_scroll);
}

namespace {

TabRowMeasures measure_tab_row(const std::vector<std::string>& labels, const std::optional<std::string>& login) {
    const ImGuiStyle& style = ImGui::GetStyle();
    TabRowMeasures m;
    const TextFont label_font{FontFamily::Proportional, TAB_FONT_SIZE};
    // The same font as tab_button_ui draws the label in, plus the padding the label is centred
    // within.
    for (const std::string& label : labels) m.tab_widths.push_back(measure_text(label_font, label).width + TAB_PADDING);
    const ImVec2 text = ImGui::CalcTextSize(SETTINGS_BUTTON_LABEL);
    // Sized like a toolkit Button from its label and frame padding, to match the Settings button
    // drawn into this box.
    m.settings_size = ImVec2(text.x + style.FramePadding.x * 2.0f, text.y + style.FramePadding.y * 2.0f);
    m.login_gap = style.ItemSpacing.x;
    if (login) {
        const TextSize s = measure_text(TextFont{FontFamily::Proportional, ACCOUNT_FONT_SIZE}, *login);
        m.login_size = ImVec2(s.width, s.height);
    }
    return m;
}

// The wheel over the tabs moves them sideways, either wheel direction.
float wheel_scroll(const TabRowLayout& layout, float scroll) {
    // Only when the tabs overflow and the pointer is over this window's strip.
    if (layout.max_scroll <= 0.0f || !ImGui::IsWindowHovered()) return scroll;
    if (!ImGui::IsMouseHoveringRect(layout.strip.min, layout.strip.max)) return scroll;
    const ImGuiIO& io = ImGui::GetIO();
    // Vertical and horizontal wheels add together at 40 points a notch. A positive value lowers
    // the scroll and shows earlier tabs, and layout_tab_row clamps the result.
    return scroll - (io.MouseWheel + io.MouseWheelH) * TAB_WHEEL_STEP;
}

// A tab cut by an end of the strip fades out there, so the row shows that
// more tabs lie beyond it.
void fade_scrolled_ends(const TabRowLayout& layout) {
    if (layout.max_scroll <= 0.0f) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Both fades use the bar's own colour, so cut tabs fade into the background.
    const ImU32 bar = col(14, 14, 14), clear = IM_COL32(14, 14, 14, 0);
    const float w = std::min(FADE_WIDTH, layout.strip.width() * 0.25f);
    // The left fade appears only when tabs are hidden past the start, and the right fade only when
    // more lie beyond the end.
    if (layout.scroll > 0.0f)
        draw->AddRectFilledMultiColor(layout.strip.min, ImVec2(layout.strip.min.x + w, layout.strip.max.y), bar, clear,
                                      clear, bar);
    if (layout.scroll < layout.max_scroll)
        draw->AddRectFilledMultiColor(ImVec2(layout.strip.max.x - w, layout.strip.min.y), layout.strip.max, clear, bar,
                                      bar, clear);
}

}  // namespace

// Lays the row out, scrolled by the wheel and, when the current tab, the
// number of tabs or the strip's width changed, so that the current tab shows.
TabRowLayout App::place_tab_row(ImVec2 min, ImVec2 max, const TabRowMeasures& measures) {
    // The first pass clamps the stored scroll and finds the strip, so the wheel moves from a valid
    // value.
    TabRowLayout layout = layout_tab_row(min, max, measures, tab_row.scroll);
    float scroll = wheel_scroll(layout, layout.scroll);
    // strip_width starts at -1, so the first frame always brings the current tab into view.
    const bool refit = tab_row.shown_tab != active_tab || tab_row.tab_count != tabs.size() ||
                       tab_row.strip_width != layout.strip.width();
    if (refit) {
        // Laid out again with the wheel's scroll first, because scroll_showing_tab starts its
        // search from layout.scroll.
        layout = layout_tab_row(min, max, measures, scroll);
        scroll = scroll_showing_tab(layout, active_tab);
        tab_row.shown_tab = active_tab;
        tab_row.tab_count = tabs.size();
        tab_row.strip_width = layout.strip.width();
    }
    // A final layout only when the scroll changed, so the boxes returned match the stored scroll.
    if (scroll != layout.scroll) layout = layout_tab_row(min, max, measures, scroll);
    tab_row.scroll = layout.scroll;
    return layout;
}

void App::tab_bar_ui(ImVec2 min, ImVec2 max) {
    // The same colour the scrolled-end fades blend into.
    ImGui::GetWindowDrawList()->AddRectFilled(min, max, col(14, 14, 14));
    std::vector<std::string> labels;
    for (const Tab& tab : tabs) labels.push_back(tab_label(tab));
    want_drawn_text_glyphs(labels);
    const TabRowLayout layout = place_tab_row(min, max, measure_tab_row(labels, store->account_login()));
    tab_row.last = layout;

    // Clicks are gathered while every entry is drawn and applied only afterwards, so `tabs` and
    // `labels` stay matched during drawing.
    const TabClicks clicks = tab_buttons_ui(layout, labels);
    new_tab_button_ui(layout.new_tab);
    settings_button_ui(layout);
    apply_tab_clicks(clicks);
}

App::TabClicks App::tab_buttons_ui(const TabRowLayout& layout, const std::vector<std::string>& labels) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(TAB_SPACING, ImGui::GetStyle().ItemSpacing.y));
    // Tabs partly scrolled out are cut at the strip's edges. The fades are drawn inside the same
    // clip.
    ImGui::PushClipRect(layout.strip.min, layout.strip.max, true);
    TabClicks clicks;
    for (size_t i = 0; i < tabs.size() && i < layout.tabs.size(); ++i) {
        // Tabs wholly outside the strip get no button, so a hidden tab cannot be clicked.
        if (layout.visible_tab(i).width() <= 0.0f) continue;
        // PushID(i) keeps the "tab" and "tab menu" IDs distinct for each tab.
        ImGui::PushID(static_cast<int>(i));
        tab_button_ui(i, layout.tabs[i], labels[i], clicks);
        ImGui::PopID();
    }
    fade_scrolled_ends(layout);
    ImGui::PopClipRect();
    ImGui::PopStyleVar();
    return clicks;
}

void App::tab_button_ui(size_t i, const TabRowBox& box, const std::string& label, TabClicks& clicks) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const Tab& tab = tabs[i];
    const bool current = i == active_tab;
    const TextFont label_font{FontFamily::Proportional, TAB_FONT_SIZE};
    const TextSize size = measure_text(label_font, label);
    ImGui::SetCursorScreenPos(box.min);
    // The button covers the whole tab box and is sized like the highlight drawn on it.
    const bool primary = ImGui::InvisibleButton("tab", ImVec2(box.width(), TAB_HEIGHT));
    const bool middle = ImGui::IsItemClicked(ImGuiMouseButton_Middle);
    if (current) {
        draw->AddRectFilled(box.min, box.max, col(38, 38, 38));
        draw->AddRectFilled(box.min, ImVec2(box.max.x, box.min.y + 2.0f), col(0, 174, 239));
    } else if (ImGui::IsItemHovered()) {
        draw->AddRectFilled(box.min, box.max, col(28, 28, 28));
    }
    draw_text(draw, label_font,
              ImVec2(box.min.x + (box.width() - size.width) * 0.5f, box.min.y + (TAB_HEIGHT - size.height) * 0.5f),
              to_imgui(tab_text_color(tab, current)), label);
    // A middle click closes the tab and wins over a primary click in the same frame.
    if (middle) clicks.to_close = i;
    else if (primary) clicks.clicked = i;
    // Right-click menu. Rename opens the dialog with the tab's current title, and Close goes the
    // same way as a middle click.
    if (ImGui::BeginPopupContextItem("tab menu")) {
        if (ImGui::MenuItem("Rename tab")) {
            dialogs.open_rename(i, tab.title);
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::MenuItem("Close tab")) {
            clicks.to_close = i;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

void App::new_tab_button_ui(const TabRowBox& box) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(box.min);
    if (ImGui::InvisibleButton("new tab", ImVec2(box.width(), TAB_HEIGHT)))
        open_sources_dialog(DialogTarget{DialogTarget::NewTab{}});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) draw->AddRectFilled(box.min, box.max, col(28, 28, 28));
    const ImU32 plus = hovered ? col(255, 255, 255) : col(150, 150, 150);
    const ImVec2 c((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f);
    // The plus is two 10-point lines crossing at the box's centre, brighter while hovered.
    draw->AddLine(ImVec2(c.x - 5.0f, c.y), ImVec2(c.x + 5.0f, c.y), plus, 1.5f);
    draw->AddLine(ImVec2(c.x, c.y - 5.0f), ImVec2(c.x, c.y + 5.0f), plus, 1.5f);
    delayed_tooltip("New tab (Ctrl+T)");
}

void App::settings_button_ui(const TabRowLayout& layout) {
    ImGui::SetCursorScreenPos(layout.settings.min);
    // Toggles the Settings window. The width comes from the layout, and the height is left to the
    // toolkit.
    if (ImGui::Button(SETTINGS_BUTTON_LABEL, ImVec2(layout.settings.width(), 0.0f))) settings_open = !settings_open;
    delayed_tooltip("Ctrl+P");
    // Login text appears only when layout_tab_row left it room and an account is still set.
    if (!layout.login) return;
    if (const std::optional<std::string> login = store->account_login())
        draw_text(ImGui::GetWindowDrawList(), TextFont{FontFamily::Proportional, ACCOUNT_FONT_SIZE}, layout.login->min,
                  IM_COL32(120, 120, 120, 255), *login);
}

void App::apply_tab_clicks(const TabClicks& clicks) {
    if (clicks.clicked) {
        active_tab = *clicks.clicked;
        // Switching tabs focuses the new tab's first split and clears its unread and mention
        // marks, which resets its label colour.
        focused_split = 0;
        if (*clicks.clicked < tabs.size()) {
            tabs[*clicks.clicked].unread = false;
            tabs[*clicks.clicked].mentioned = false;
        }
        mark_dirty();
    }
    if (clicks.to_close && *clicks.to_close < tabs.size()) {
        // The last tab is never removed. Closing it empties its splits instead.
        if (tabs.size() == 1) {
            tabs[0].splits.clear();
        } else {
            tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*clicks.to_close));
            // active_tab is clamped so it stays within the shortened list.
            active_tab = std::min(active_tab, tabs.size() - 1);
            user_card.reset();
        }
        // Runs after either kind of close, so sources follow the tabs' current splits.
        sync_sources();
    }
}

}  // namespace wombly
