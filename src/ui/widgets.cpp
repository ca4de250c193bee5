/*
 * Provides drawing helpers and pane rows for every pane. Text drawn straight into a draw list is
 * measured and placed through the font registry, while pane rows are Dear ImGui widgets whose
 * labels wrap at the window's right edge. cut_to_width takes any width function, such as
 * text_width_in for a registry font or widget_text_width for the current widget font. It
 * binary-searches the longest prefix ending on a whole UTF-8 character.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace wombly {

// When the text is wider or taller than the rectangle, the offset goes negative and the text
// overflows equally on both sides.
void draw_centered_text(ImDrawList* draw, TextFont font, ImVec2 min, ImVec2 max, ImU32 color, std::string_view text) {
    TextSize s = measure_text(font, text);
    ImVec2 pos{min.x + (max.x - min.x - s.width) / 2.0f, min.y + (max.y - min.y - s.height) / 2.0f};
    draw_text(draw, font, pos, color, text);
}

std::string cut_to_width(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    // The ends of whole characters, then the longest start that fits with
    // the ellipsis after it.
    std::vector<size_t> ends;
    // ends holds the byte offset after each whole character: "aé" (bytes 61 C3 A9) gives ends 1
    // and 3, because byte 2 is a continuation byte.
    for (size_t i = 1; i <= text.size(); ++i)
        if (i == text.size() || !is_utf8_continuation_byte(text[i])) ends.push_back(i);
    // Trailing spaces are trimmed before the ellipsis, so cutting "ab c" after the space gives
    // "ab…".
    const auto with_ellipsis = [&](size_t end) {
        std::string_view kept = text.substr(0, end);
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        return std::string(kept) + std::string(ELLIPSIS);
    };
    // The search assumes that a longer prefix never measures narrower. mid rounds up so that lo =
    // mid always advances, and the loop ends with lo as the count of fitting ends.
    size_t lo = 0, hi = ends.size();  // the first `lo` ends fit
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (measure(with_ellipsis(ends[mid - 1])) <= width) lo = mid;
        else hi = mid - 1;
    }
    // lo of 0 means not even the first character fits beside the ellipsis, so the result is the
    // ellipsis alone, or empty when that is too wide too.
    if (lo > 0) return with_ellipsis(ends[lo - 1]);
    return measure(ELLIPSIS) <= width ? std::string(ELLIPSIS) : std::string();
}

float widget_text_width(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

std::function<float(std::string_view)> text_width_in(TextFont font) {
    return [font](std::string_view text) { return measure_text(font, text).width; };
}

void wrapped_tooltip(std::string_view text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // room is the display width less the window padding and the safe-area padding on both sides.
    // The width is kept at least 1 so the wrap position lies right of the cursor.
    const float room = ImGui::GetIO().DisplaySize.x - 2.0f * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
    const float width = std::max(1.0f, std::min(widget_text_width(text), room));
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

ImVec2 text_badge_size(TextFont font, std::string_view text) {
    TextSize s = measure_text(font, text);
    // The 8 and 2 of padding, with the text centred, leave 4 points on each side and 1 point above
    // and below.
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
            // Three bars at 1, 5 and 9 points below the top of the 10-point box.
            for (float dy : {1.0f, 5.0f, 9.0f}) draw->AddLine(ImVec2{a.x, a.y + dy}, ImVec2{b.x, a.y + dy}, color, stroke);
            break;
    }
}

void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, ImU32 color, double time_seconds) {
    // The arc turns at 6 radians per second, wrapped to one turn, and spans three quarters of a
    // circle. The stroke is a quarter of the radius but at least 1.5.
    const float start = static_cast<float>(std::fmod(time_seconds * 6.0, 2.0 * 3.14159265358979));
    draw->PathClear();
    draw->PathArcTo(centre, radius, start, start + 3.14159265f * 1.5f, 24);
    draw->PathStroke(color, 0, std::max(1.5f, radius / 4.0f));
}

namespace {

// ImGui asks for a buffer of BufTextLen characters. The string is resized to that length and its
// new buffer handed back, because resizing may move the storage.
int resize_string_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

void wrapped_text(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

}  // namespace

void pane_heading(std::string_view text) {
    ImGui::PushFont(font_registry().find(PANE_HEADING_FONT));
    wrapped_text(text);
    ImGui::PopFont();
}

void pane_label(std::string_view text, ImU32 color, TextFont font) {
    ImGui::PushFont(font_registry().find(font));
    if (color != 0) ImGui::PushStyleColor(ImGuiCol_Text, color);
    wrapped_text(text);
    if (color != 0) ImGui::PopStyleColor();
    ImGui::PopFont();
}

// With ItemSpacing.y of 4, a gap of 10 adds a dummy of 6, and any gap under 4 adds nothing.
void pane_gap(float points) {
    // The rows keep their own spacing; the gap comes on top of it.
    ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y)));
}

bool pane_check_box(const char* label, bool& value) {
    // The "##" prefix hides the label on the box but keeps it as the ID. The label is drawn
    // separately so that it can wrap.
    bool changed = ImGui::Checkbox((std::string("##") + label).c_str(), &value);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    wrapped_text(label);
    // IsItemClicked refers to the last item, the wrapped label, so a click on the text toggles the
    // value as the box would.
    if (ImGui::IsItemClicked()) {
        value = !value;
        changed = true;
    }
    return changed;
}

bool pane_collapsing(const char* label) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const std::string id = std::string("##") + label;
    // The open state lives in the window's state storage under an ID built from the label, so it
    // persists across frames and two sections with the same label share it.
    const ImGuiID key = ImGui::GetID((id + " open").c_str());
    bool open = storage->GetBool(key, false);
    bool clicked = ImGui::ArrowButton(id.c_str(), open ? ImGuiDir_Down : ImGuiDir_Right);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    wrapped_text(label);
    if (ImGui::IsItemClicked()) clicked = true;
    if (clicked) {
        open = !open;
        storage->SetBool(key, open);
    }
    return open;
}

bool pane_link(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(90, 170, 255, 255));
    wrapped_text(label);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1.0f), ImVec2(max.x, max.y - 1.0f),
                                            IM_COL32(90, 170, 255, 255), 1.0f);
    }
    // True only on the frame the left button is pressed over the label.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

bool input_text_with_hint(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    // The buffer size counts the null that std::string keeps after its characters, so ImGui may
    // use the whole capacity. The callback grows the string when more is typed.
    return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                    flags | ImGuiInputTextFlags_CallbackResize, resize_string_callback, &text);
}

void set_next_item_width_at_most(float desired) {
    // At least 1, since ImGui reads a width of zero as the default width and a negative one as an
    // offset from the right edge.
    ImGui::SetNextItemWidth(std::max(1.0f, std::min(desired, ImGui::GetContentRegionAvail().x)));
}

}  // namespace wombly
