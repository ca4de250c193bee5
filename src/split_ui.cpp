// Drawing one split: the search bar, the chat list with its own scrolling,
// pausing and scrollbar, hover and clicks on lines, and the context menu.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "images/cache.hpp"
#include "imgui_internal.h"
#include "platform/platform.hpp"
#include "split.hpp"
#include "split_parts.hpp"
#include "store.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

constexpr Rgba SPLIT_BACKGROUND{18, 18, 18, 255};
constexpr Rgba EMPTY_TEXT{140, 140, 140, 255};
constexpr Rgba THUMB_ACTIVE{110, 110, 110, 255};
constexpr Rgba THUMB_IDLE{60, 60, 60, 255};
constexpr Rgba MORE_HOVERED{0, 140, 194, 255};
constexpr Rgba MORE_IDLE{0, 111, 154, 255};
constexpr float ROW_WIDTH_INSET = 8.0f;
// Layout of rows away from the view, per split and frame: at least this many
// rows, then as many more as fit in the time.
constexpr size_t MIN_ROWS_OFF_VIEW = 16;
constexpr std::chrono::microseconds LAYOUT_BUDGET_PER_SPLIT{1000};
// New rows in one frame beyond which the split counts as in a burst.
constexpr size_t BURST_ROWS_PER_FRAME = 200;

using split_detail::widget_id;
using split_detail::widget_name;

// Draws the search bar inside `area`; sets `close` when the user closed it.
void search_bar_ui(std::string& search, bool& focus_search, bool& close, ImVec2 area_min, ImVec2 area_max,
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

bool delete_message_button() { return ImGui::Button("Delete message"); }

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

}  // namespace

const char* context_entry_label(ContextEntry entry) {
    switch (entry) {
        case ContextEntry::Copy: return "Copy";
        case ContextEntry::CopyMessage: return "Copy message";
        case ContextEntry::CopyUsername: return "Copy username";
        case ContextEntry::CopyFullLine: return "Copy full line";
        case ContextEntry::Reply: return "Reply";
        case ContextEntry::DeleteMessage: return "Delete message";
        case ContextEntry::OpenUsercard: return "Open usercard";
    }
    return "";
}

std::vector<ContextEntry> context_menu_entries(const ChatMessage& m, bool logged_in, bool moderates_channel) {
    if (m.style == MessageStyle::System) return {ContextEntry::Copy};
    std::vector<ContextEntry> out{ContextEntry::CopyMessage};
    const bool named = !m.display_name.empty();
    if (named) out.push_back(ContextEntry::CopyUsername);
    out.push_back(ContextEntry::CopyFullLine);
    const bool can_reply = m.source.platform == Platform::Twitch && !m.msg_id.empty() && logged_in;
    if (can_reply) out.push_back(ContextEntry::Reply);
    if (can_reply && moderates_channel) out.push_back(ContextEntry::DeleteMessage);
    if (named) out.push_back(ContextEntry::OpenUsercard);
    return out;
}

const char* more_bar_text(bool paused, float scroll_offset, float new_height) {
    return (paused && scroll_offset <= new_height + 0.5f) ? TEXT_CHAT_PAUSED : TEXT_MORE_BELOW;
}

std::vector<SplitAction> Split::ui(ImVec2 min, ImVec2 max, const SplitContext& ctx) {
    std::vector<SplitAction> actions;
    if (!ctx.images || !ctx.layout || !ctx.user_colors) return actions;
    ImageCache& images = *ctx.images;
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // Step 1: the bands of the split.
    const bool has_twitch = std::any_of(sources.begin(), sources.end(),
                                        [](const Source& s) { return s.platform == Platform::Twitch; });
    const float search_h = search ? SEARCH_BAR_HEIGHT : 0.0f;
    const float input_h = has_twitch ? INPUT_ROW_HEIGHT : 0.0f;
    const float reply_h = (has_twitch && reply_to) ? REPLY_BAR_HEIGHT : 0.0f;
    // The split owns its whole rectangle, whatever padding the surrounding window keeps:
    // both drawing and the toolkit's hover tests are clipped to it alone.
    ImGui::PushClipRect(min, max, false);
    if (!ctx.background_beneath) draw->AddRectFilled(min, max, to_imgui(SPLIT_BACKGROUND));
    header_ui(min, max, ctx, actions);

    // Step 2: the header's buttons and the split menu.
    header_buttons_ui(min, max, actions);

    // Step 3: the search bar.
    if (search) {
        const float top = min.y + HEADER_HEIGHT;
        bool close = false;
        search_bar_ui(*search, focus_search, close, ImVec2{min.x + 6.0f, top + 3.0f},
                      ImVec2{max.x - 6.0f, top + SEARCH_BAR_HEIGHT - 3.0f}, id);
        if (close) search.reset();
    }

    // Step 4: the chat list.
    const ImVec2 list_min{min.x, min.y + HEADER_HEIGHT + search_h};
    const ImVec2 list_max{max.x, std::max(list_min.y, max.y - input_h - reply_h)};
    const float view_height = list_max.y - list_min.y;
    const float row_width = (max.x - min.x) - ROW_WIDTH_INSET;

    std::optional<std::string> query;
    if (search && !search->empty()) query = unicode_lower(*search);

    std::vector<size_t> listed;
    if (query) {
        size_t pos = 0;
        while (auto found = find_next_match(*this, *query, pos)) listed.push_back(*found);
    } else {
        listed.resize(messages.size());
        for (size_t i = 0; i < listed.size(); ++i) listed[i] = i;
    }

    const ImRect list_bb{list_min, list_max};
    const ImGuiID chat_id = widget_id("chat", id);
    const std::string menu_name = widget_name("chat-menu", id);
    ImGui::ItemAdd(list_bb, chat_id);
    const bool menu_open = ImGui::IsPopupOpen(menu_name.c_str());
    // Hovered means the pointer is over it, even while a bar of the list is dragged; asking
    // ItemHoverable here would claim the hover and starve the bars sensed below.
    const bool list_hovered =
        (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(list_min, list_max)) ||
        menu_open;
    const bool paused = list_hovered && ctx.pause_on_hover && scroll_offset == 0.0f && !messages.empty();
    const bool holding = (paused || scroll_offset > 0.0f) && !query;

    // Layout, newest row first. Rows the view shows or may show this frame
    // are laid out at once; the others within a time budget per frame, so a
    // burst of lines or a new width or font never stalls a frame, and a row
    // waiting for its turn keeps its last height (a row never laid out takes
    // its newer neighbour's). Rows far from the view let go of their items.
    const size_t first_new = messages.size() - std::min(new_rows, messages.size());
    const TextMeasurer& measurer = imgui_text_measurer();
    const uint64_t generation = ctx.layout_generation;
    const auto lay_out = [&](MessageRow& row) {
        row.layout(measurer, *ctx.layout, generation, row_width, images, *ctx.user_colors);
    };
    // In a burst, rows away from the view wait for calmer frames: most of
    // them are trimmed before anyone scrolls to them.
    const bool burst = new_rows > BURST_ROWS_PER_FRAME;
    const auto budget_end =
        std::chrono::steady_clock::now() + (burst ? std::chrono::microseconds(0) : LAYOUT_BUDGET_PER_SPLIT);
    size_t laid_off_view = 0;
    bool layout_waiting = false;
    float below = 0.0f;          // height of the listed rows newer than the current one
    float neighbour_height = 0.0f;
    float offset_shift = 0.0f;   // height changes of rows below a held view
    float new_height = 0.0f;     // a held view moves up by the new rows' height
    // The oldest rows are counted without a visit while they need nothing
    // (not while a search lists rows of its own).
    size_t settled_count = query ? 0 : settled_rows.sync(messages, generation, row_width);
    if (query) settled_rows.clear();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (*it < settled_count) {
            const float band_top = (holding ? scroll_offset + offset_shift + new_height : 0.0f) + 3.0f * view_height;
            if (below <= band_top) settled_count = settled_rows.release(messages, band_top - below + view_height);
            if (*it < settled_count) break;
        }
        MessageRow& row = messages[*it];
        const bool is_new = *it >= first_new;
        const float view_bottom = holding ? scroll_offset + offset_shift + (is_new ? 0.0f : new_height) : 0.0f;
        const float old_height = row.height > 0.0f || row.built_generation ? row.height : neighbour_height;
        // New rows below a held view stay out of it this frame.
        const bool near_view = !(holding && is_new) && below + old_height >= view_bottom - view_height &&
                               below <= view_bottom + 2.0f * view_height;
        if (!row.height_current(generation, row_width)) {
            if (near_view || laid_off_view < MIN_ROWS_OFF_VIEW || std::chrono::steady_clock::now() < budget_end) {
                lay_out(row);
                if (!near_view) ++laid_off_view;
                // A row below a held view keeps the view where it was.
                if (holding && !is_new && below + old_height <= view_bottom) offset_shift += row.height - old_height;
            } else {
                layout_waiting = true;
                row.height = old_height;
            }
        } else if (near_view && row.items_dropped) {
            lay_out(row);
        }
        // Items are kept a little beyond the band laid out at once, so rows
        // going in and out of it while scrolling are not built again and again.
        const bool far_from_view =
            below > view_bottom + 2.5f * view_height || below + row.height < view_bottom - 1.5f * view_height;
        if (far_from_view) row.drop_items();
        if (row.height > 0.0f) neighbour_height = row.height;
        if (is_new) new_height += row.height;
        below += row.height;
    }
    // New rows the search leaves out count too, as they always have.
    if (query)
        for (size_t i = first_new; i < messages.size(); ++i)
            if (!std::binary_search(listed.begin(), listed.end(), i)) new_height += messages[i].height;
    if (!query) {
        // Rows that needed nothing this frame and lie well above the view join the settled ones.
        const float walked = below;
        const float settled_height = float(settled_rows.height());
        const float view_bottom = holding ? scroll_offset + offset_shift + new_height : 0.0f;
        float above = 0.0f;
        settled_rows.extend(messages, generation, row_width, [&](size_t i) {
            const float row_below = walked - above - messages[i].height;
            above += messages[i].height;
            return row_below > view_bottom + 3.5f * view_height;
        });
        below = walked + settled_height;
    }
    scroll_offset += offset_shift;
    if (layout_waiting && ctx.repaint) ctx.repaint->repaint_now();
    const float content_height = below;

    if (holding) scroll_offset += new_height;
    new_rows = 0;

    if (list_hovered) scroll_offset += io.MouseWheel * WHEEL_POINTS_PER_NOTCH;
    const float max_offset = std::max(content_height - view_height, 0.0f);
    scroll_offset = std::clamp(scroll_offset, 0.0f, max_offset);

    // Sense the bars before the list, so a click on a bar is not a click on a line.
    const bool more_shown = paused || scroll_offset > 0.5f;
    const ImRect more_bb{ImVec2{list_min.x, list_max.y - MORE_BAR_HEIGHT}, list_max};
    bool more_hovered = false, more_held = false, more_clicked = false;
    if (more_shown) {
        const ImGuiID more_id = widget_id("more", id);
        ImGui::ItemAdd(more_bb, more_id);
        more_clicked = ImGui::ButtonBehavior(more_bb, more_id, &more_hovered, &more_held);
    }

    const bool scrollbar_shown = content_height > view_height;
    const float thumb_h = view_height * std::min(1.0f, std::max(0.05f, view_height / std::max(content_height, 1.0f)));
    const float thumb_top =
        list_min.y + (1.0f - scroll_offset / std::max(max_offset, 1.0f)) * (view_height - thumb_h);
    const float thumb_left = list_max.x - 7.0f;
    const float thumb_right = list_max.x - 1.0f;
    bool sb_hovered = false, sb_held = false, sb_pressed = false;
    if (scrollbar_shown) {
        const ImRect sb_bb{ImVec2{thumb_left - 3.0f, list_min.y}, ImVec2{thumb_right + 3.0f, list_max.y}};
        const ImGuiID sb_id = widget_id("sb", id);
        ImGui::ItemAdd(sb_bb, sb_id);
        sb_pressed = ImGui::ButtonBehavior(sb_bb, sb_id, &sb_hovered, &sb_held, ImGuiButtonFlags_PressedOnClick);
    }

    bool chat_hovered = false, chat_held = false;
    const bool chat_pressed = ImGui::ButtonBehavior(
        list_bb, chat_id, &chat_hovered, &chat_held,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_PressedOnClick);
    const bool primary_click = chat_pressed && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool secondary_click = chat_pressed && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const bool list_dragged = chat_held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);

    // Paint the listed rows, newest first, bottom-anchored.
    draw->PushClipRect(list_min, list_max, true);
    const bool pointer_known = ImGui::IsMousePosValid();
    const ImVec2 pointer = io.MousePos;
    const bool pointer_in_list = pointer_known && pointer.x >= list_min.x && pointer.x <= list_max.x &&
                                 pointer.y >= list_min.y && pointer.y <= list_max.y;
    std::optional<size_t> hovered_row;
    std::optional<size_t> hovered_item;
    float bottom = content_height < view_height ? list_min.y + content_height : list_max.y + scroll_offset;
    const double frame_time = ImGui::GetTime();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        MessageRow& row = messages[*it];
        // A row the pointer or the scrollbar brought into view ahead of its turn.
        if (bottom - row.height <= list_max.y && bottom >= list_min.y && !row.laid_out(generation, row_width))
            lay_out(row);
        const float top = bottom - row.height;
        const float row_bottom = bottom;
        bottom = top;
        if (top > list_max.y) continue;
        if (row_bottom < list_min.y) break;
        LinePaintOptions options;
        if (pointer_in_list && top <= pointer.y && pointer.y < row_bottom) {
            hovered_row = *it;
            const float px = pointer.x - min.x;
            const float py = pointer.y - top;
            for (size_t k = 0; k < row.item_rects.size() && k < row.items.size(); ++k) {
                if (row.item_rects[k].contains(px, py)) {
                    options.hovered_item = k;
                    hovered_item = k;
                    break;
                }
            }
        }
        options.alternate_rows = ctx.alternate_rows;
        options.separator_lines = ctx.separator_lines;
        options.animate_emotes = ctx.layout->animate_emotes;
        options.highlighted = context_seq && row.message && *context_seq == row.message->seq;
        row.paint(draw, ImVec2{min.x, top}, row_width, options, images, frame_time, ctx.repaint);
    }

    if (messages.empty())
        draw_centered_text(draw, role_font(FontRole::Label, 0.0f), list_min, list_max, to_imgui(EMPTY_TEXT),
                           TEXT_NO_MESSAGES);

    if (scrollbar_shown)
        draw->AddRectFilled(ImVec2{thumb_left, thumb_top}, ImVec2{thumb_right, thumb_top + thumb_h},
                            to_imgui((sb_hovered || sb_held) ? THUMB_ACTIVE : THUMB_IDLE), 3.0f);
    if (scrollbar_shown && (sb_held || sb_pressed) && pointer_known) {
        float f = (pointer.y - list_min.y - thumb_h / 2.0f) / std::max(view_height - thumb_h, 1.0f);
        f = std::clamp(f, 0.0f, 1.0f);
        scroll_offset = max_offset * (1.0f - f);
    }

    if (more_shown) {
        draw->AddRectFilled(more_bb.Min, more_bb.Max, to_imgui(more_hovered ? MORE_HOVERED : MORE_IDLE));
        const char* text = more_bar_text(paused, scroll_offset, new_height);
        draw_centered_text(draw, role_font(FontRole::Label, 0.0f), more_bb.Min, more_bb.Max,
                           IM_COL32(255, 255, 255, 255), text);
        if (more_clicked) scroll_offset = 0.0f;
    }
    draw->PopClipRect();

    // Step 5: hover and clicks on lines.
    const MessageRow* hrow = hovered_row ? &messages[*hovered_row] : nullptr;
    const LineItem* hitem = (hrow && hovered_item) ? &hrow->items[*hovered_item] : nullptr;
    if (hitem) {
        if (!hitem->action.is_none()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const bool is_image = hitem->kind == LineItemKind::Image;
        if ((hitem->hover_text || is_image) && !list_dragged) {
            ImGui::BeginTooltip();
            image_hover_ui(is_image ? hitem->image_url : SharedText{}, hitem->hover_text, images, frame_time,
                           ctx.repaint);
            ImGui::EndTooltip();
        }
    }
    if (primary_click) {
        actions.push_back({SplitAction::FocusSplit{}});
        if (hitem) {
            if (std::holds_alternative<ItemAction::Name>(hitem->action.value)) {
                actions.push_back({SplitAction::OpenUserCard{hrow->message}});
            } else if (auto* link = std::get_if<ItemAction::Link>(&hitem->action.value)) {
                platform::open_url(link->url);
            } else if (auto* mention = std::get_if<ItemAction::Mention>(&hitem->action.value)) {
                actions.push_back({SplitAction::OpenUserByLogin{mention->login}});
            }
        }
    }
    if (secondary_click && hrow) {
        context_msg = hrow->message;
        context_seq = hrow->message ? std::optional<uint64_t>(hrow->message->seq) : std::nullopt;
    }
    if (!menu_open && !secondary_click) context_seq.reset();

    // The context menu of the list: its subject is the row last right-clicked.
    if (secondary_click) ImGui::OpenPopup(menu_name.c_str());
    if (ImGui::BeginPopup(menu_name.c_str())) {
        if (!context_msg) {
            ImGui::CloseCurrentPopup();
        } else {
            const ChatMessagePtr msg = context_msg;
            const ChatMessage& m = *msg;
            const bool moderates = ctx.moderates_channel && ctx.moderates_channel(m.source.name);
            for (ContextEntry entry : context_menu_entries(m, ctx.logged_in, moderates)) {
                const bool chosen = entry == ContextEntry::DeleteMessage ? delete_message_button()
                                                                         : ImGui::Selectable(context_entry_label(entry));
                if (!chosen) continue;
                switch (entry) {
                    case ContextEntry::Copy:
                    case ContextEntry::CopyMessage:
                        copy_to_clipboard(m.text);
                        break;
                    case ContextEntry::CopyUsername:
                        copy_to_clipboard(std::string(name_before_login(m.display_name)));
                        break;
                    case ContextEntry::CopyFullLine:
                        copy_to_clipboard(format_local_time(m.timestamp, "%H:%M") + " " + m.display_name + ": " + m.text);
                        break;
                    case ContextEntry::Reply:
                        reply_to = ReplyTarget{m.msg_id, std::string(name_before_login(m.display_name))};
                        focus_input = true;
                        break;
                    case ContextEntry::DeleteMessage:
                        actions.push_back({SplitAction::DeleteMessage{msg}});
                        ImGui::CloseCurrentPopup();
                        break;
                    case ContextEntry::OpenUsercard:
                        actions.push_back({SplitAction::OpenUserCard{msg}});
                        break;
                }
            }
        }
        ImGui::EndPopup();
    }

    // Steps 6 and 7: the reply bar and the input row.
    if (has_twitch) {
        const float input_top = max.y - INPUT_ROW_HEIGHT;
        if (reply_h > 0.0f) reply_bar_ui(ImVec2{min.x, input_top - REPLY_BAR_HEIGHT}, ImVec2{max.x, input_top});
        input_row_ui(ImVec2{min.x, input_top}, max, ctx, actions);
    }
    // Step 8: the focus frame.
    focus_frame_ui(min, max, ctx);
    ImGui::PopClipRect();
    return actions;
}

}  // namespace wombly
