// The tab bar and what clicks on it do to the tabs.
#include "app.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/text.hpp"

namespace wombly {

namespace {

constexpr size_t LABEL_MAX_CHARS = 32;
constexpr size_t LABEL_CUT_CHARS = 30;
constexpr float TAB_HEIGHT = 28.0f;
constexpr float TAB_PADDING = 22.0f;
constexpr float TAB_FONT_SIZE = 13.0f;
constexpr float ACCOUNT_FONT_SIZE = 12.0f;
constexpr float TOOLTIP_DELAY = 0.15f;

// Byte offsets of the first `count` characters of UTF-8 text.
size_t utf8_prefix_bytes(std::string_view s, size_t count, size_t& chars_total) {
    size_t chars = 0, cut = s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == count) cut = i;
        ++chars;
    }
    chars_total = chars;
    return cut;
}

void delayed_tooltip(const char* text) {
    if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= TOOLTIP_DELAY) ImGui::SetTooltip("%s", text);
}

ImU32 col(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

}  // namespace

std::string tab_label(const Tab& tab) {
    std::string label;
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
    size_t chars = 0;
    const size_t cut = utf8_prefix_bytes(label, LABEL_CUT_CHARS, chars);
    if (chars > LABEL_MAX_CHARS) label = label.substr(0, cut) + "...";
    return label;
}

Rgba tab_text_color(const Tab& tab, bool current) {
    if (tab.mentioned) return {255, 96, 96, 255};
    if (current || tab.unread) return {255, 255, 255, 255};
    return {140, 140, 140, 255};
}

void App::tab_bar_ui(ImVec2 min, ImVec2 max) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, col(14, 14, 14));

    std::optional<size_t> clicked, to_close;
    const TextFont label_font{FontFamily::Proportional, TAB_FONT_SIZE};
    const float y = min.y + ((max.y - min.y) - TAB_HEIGHT) * 0.5f;
    float x = min.x;
    const float spacing = 2.0f;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const Tab& tab = tabs[i];
        const bool current = i == active_tab;
        const std::string label = tab_label(tab);
        const Rgba color = tab_text_color(tab, current);
        const TextSize size = measure_text(label_font, label);
        const ImVec2 a(x, y), b(x + size.width + TAB_PADDING, y + TAB_HEIGHT);
        ImGui::SetCursorScreenPos(a);
        ImGui::PushID(static_cast<int>(i));
        const bool primary = ImGui::InvisibleButton("tab", ImVec2(b.x - a.x, b.y - a.y));
        const bool middle = ImGui::IsItemClicked(ImGuiMouseButton_Middle);
        const bool hovered = ImGui::IsItemHovered();
        if (current) {
            draw->AddRectFilled(a, b, col(38, 38, 38));
            draw->AddRectFilled(a, ImVec2(b.x, a.y + 2.0f), col(0, 174, 239));
        } else if (hovered) {
            draw->AddRectFilled(a, b, col(28, 28, 28));
        }
        draw_text(draw, label_font,
                  ImVec2(a.x + (b.x - a.x - size.width) * 0.5f, a.y + (TAB_HEIGHT - size.height) * 0.5f),
                  to_imgui(color), label);
        if (middle) to_close = i;
        else if (primary) clicked = i;
        if (ImGui::BeginPopupContextItem("tab menu")) {
            if (ImGui::MenuItem("Rename tab")) {
                rename_tab = RenameDialog{i, tab.title};
                ImGui::CloseCurrentPopup();
            }
            if (ImGui::MenuItem("Close tab")) {
                to_close = i;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
        x = b.x + spacing;
    }

    // The new-tab button.
    {
        const ImVec2 a(x, y), b(x + TAB_HEIGHT, y + TAB_HEIGHT);
        ImGui::SetCursorScreenPos(a);
        if (ImGui::InvisibleButton("new tab", ImVec2(TAB_HEIGHT, TAB_HEIGHT)))
            open_sources_dialog(DialogTarget{DialogTarget::NewTab{}});
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) draw->AddRectFilled(a, b, col(28, 28, 28));
        const ImU32 plus = hovered ? col(255, 255, 255) : col(150, 150, 150);
        const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
        draw->AddLine(ImVec2(c.x - 5.0f, c.y), ImVec2(c.x + 5.0f, c.y), plus, 1.5f);
        draw->AddLine(ImVec2(c.x, c.y - 5.0f), ImVec2(c.x, c.y + 5.0f), plus, 1.5f);
        delayed_tooltip("New tab (Ctrl+T)");
    }

    // Right end: the Settings button and the account's login.
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 text = ImGui::CalcTextSize("Settings");
        const float w = text.x + style.FramePadding.x * 2.0f;
        const float h = text.y + style.FramePadding.y * 2.0f;
        const float bx = max.x - w - 4.0f;
        ImGui::SetCursorScreenPos(ImVec2(bx, min.y + ((max.y - min.y) - h) * 0.5f));
        if (ImGui::Button("Settings")) settings_open = !settings_open;
        delayed_tooltip("Ctrl+P");
        if (settings.account) {
            const TextFont font{FontFamily::Proportional, ACCOUNT_FONT_SIZE};
            const std::string& login = settings.account->login;
            const TextSize s = measure_text(font, login);
            draw_text(draw, font, ImVec2(bx - style.ItemSpacing.x - s.width, min.y + ((max.y - min.y) - s.height) * 0.5f),
                      IM_COL32(120, 120, 120, 255), login);
        }
    }

    if (clicked) {
        active_tab = *clicked;
        focused_split = 0;
        if (*clicked < tabs.size()) {
            tabs[*clicked].unread = false;
            tabs[*clicked].mentioned = false;
        }
        mark_dirty();
    }
    if (to_close && *to_close < tabs.size()) {
        if (tabs.size() == 1) {
            tabs[0].splits.clear();
        } else {
            tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*to_close));
            active_tab = std::min(active_tab, tabs.size() - 1);
        }
        sync_sources();
    }
}

}  // namespace wombly
