// The chat list of a split: its rows laid out within a time budget, its own
// scrolling, pausing and scrollbar, hover and clicks on lines, and the
// context menu of a line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>

#include "base/text.hpp"
#include "images/cache.hpp"
#include "imgui_internal.h"
#include "platform/platform.hpp"
#include "split/split.hpp"
#include "split/widget_ids.hpp"
#include "store.hpp"
#include "ui/widgets.hpp"

namespace wombly {

namespace {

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

// How far from the view the layout's treatment of a row reaches, in view
// heights beyond the view's top and bottom edges.
// Rows the view shows or may show this frame are laid out at once.
constexpr float LAY_OUT_AT_ONCE_VIEWS = 1.0f;
// Items are kept a little beyond that band, so rows going in and out of it
// while scrolling are not built again and again.
constexpr float KEEP_ITEMS_VIEWS = 1.5f;
// Settled rows (counted without a visit) lie this far above the view. When
// the walk reaches settled rows below that line, it takes rows back from them
// up to it, and a view's height more.
constexpr float SETTLED_ABOVE_VIEWS = 2.0f;
constexpr float TAKE_BACK_EXTRA_VIEWS = 1.0f;
// Rows join the settled ones only from further up, so a row near their edge
// does not go back and forth between them and the walk.
constexpr float SETTLE_ABOVE_VIEWS = 2.5f;

// Heights up from the list's bottom edge, of a view whose bottom edge is at
// `view_bottom`: `views` view heights above its top, or below its bottom.
float above_view(float view_bottom, float view_height, float views) {
    return view_bottom + (1.0f + views) * view_height;
}
float below_view(float view_bottom, float view_height, float views) { return view_bottom - views * view_height; }

using split_detail::widget_id;
using split_detail::widget_name;

bool delete_message_button() { return ImGui::Button("Delete message"); }

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

void lay_out_row(MessageRow& row, const SplitContext& split_context, float row_width) {
    row.layout(imgui_text_measurer(), *split_context.layout, split_context.layout_generation, row_width,
               *split_context.images, *split_context.user_colors);
}

// The rows the list shows, oldest first: those the search finds (into
// `found`), or all of them, whose numbers are written once and not every frame.
std::span<const size_t> listed_rows(const Split& split, const std::optional<std::string>& query,
                                    std::vector<size_t>& found) {
    if (query) {
        size_t pos = 0;
        while (auto match = find_next_match(split, *query, pos)) found.push_back(*match);
        return found;
    }
    static std::vector<size_t> every;  // 0, 1, 2, ...: the main thread's
    for (size_t i = every.size(); i < split.rows.size(); ++i) every.push_back(i);
    return std::span<const size_t>(every).first(split.rows.size());
}

// The list's two bars: the scrollbar at the right, and the bar at the bottom
// that tells of more lines below.
struct ListBars {
    bool more_shown = false;
    ImRect more_bb;
    bool more_hovered = false, more_held = false, more_clicked = false;
    bool scrollbar_shown = false;
    float thumb_h = 0.0f, thumb_top = 0.0f, thumb_left = 0.0f, thumb_right = 0.0f;
    bool sb_hovered = false, sb_held = false, sb_pressed = false;
};

// Senses the bars; before the list, so a click on a bar is not a click on a line.
ListBars sense_list_bars(ImVec2 list_min, ImVec2 list_max, bool paused, float scroll_offset, float content_height,
                         float max_offset, uint64_t split_id) {
    const float view_height = list_max.y - list_min.y;
    ListBars bars;
    bars.more_shown = paused || scroll_offset > 0.5f;
    bars.more_bb = ImRect{ImVec2{list_min.x, list_max.y - MORE_BAR_HEIGHT}, list_max};
    if (bars.more_shown) {
        const ImGuiID more_id = widget_id("more", split_id);
        ImGui::ItemAdd(bars.more_bb, more_id);
        bars.more_clicked = ImGui::ButtonBehavior(bars.more_bb, more_id, &bars.more_hovered, &bars.more_held);
    }

    bars.scrollbar_shown = content_height > view_height;
    bars.thumb_h = view_height * std::min(1.0f, std::max(0.05f, view_height / std::max(content_height, 1.0f)));
    bars.thumb_top =
        list_min.y + (1.0f - scroll_offset / std::max(max_offset, 1.0f)) * (view_height - bars.thumb_h);
    bars.thumb_left = list_max.x - 7.0f;
    bars.thumb_right = list_max.x - 1.0f;
    if (bars.scrollbar_shown) {
        const ImRect sb_bb{ImVec2{bars.thumb_left - 3.0f, list_min.y}, ImVec2{bars.thumb_right + 3.0f, list_max.y}};
        const ImGuiID sb_id = widget_id("sb", split_id);
        ImGui::ItemAdd(sb_bb, sb_id);
        bars.sb_pressed =
            ImGui::ButtonBehavior(sb_bb, sb_id, &bars.sb_hovered, &bars.sb_held, ImGuiButtonFlags_PressedOnClick);
    }
    return bars;
}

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
    const bool named = !m.display_name().empty();
    if (named) out.push_back(ContextEntry::CopyUsername);
    out.push_back(ContextEntry::CopyFullLine);
    const bool can_reply = m.source->platform == Platform::Twitch && !m.msg_id.empty() && logged_in;
    if (can_reply) out.push_back(ContextEntry::Reply);
    if (can_reply && moderates_channel) out.push_back(ContextEntry::DeleteMessage);
    if (named) out.push_back(ContextEntry::OpenUsercard);
    return out;
}

const char* more_bar_text(bool paused, float scroll_offset, float new_height) {
    return (paused && scroll_offset <= new_height + 0.5f) ? TEXT_CHAT_PAUSED : TEXT_MORE_BELOW;
}

void Split::chat_list_ui(ImVec2 list_min, ImVec2 list_max, const SplitContext& split_context,
                         std::vector<SplitAction>& actions) {
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float view_height = list_max.y - list_min.y;
    const float row_width = (list_max.x - list_min.x) - ROW_WIDTH_INSET;

    std::optional<std::string> query;
    if (search && !search->empty()) query = unicode_lower(*search);
    std::vector<size_t> found;
    const std::span<const size_t> listed = listed_rows(*this, query, found);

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
    // A pause that came from hovering holds the view while the pointer stays
    // and ends when it leaves: the view goes back to the bottom, unless the
    // user has scrolled it meanwhile, which makes the place the user's own.
    if (scroll_offset <= 0.0f) held_by_hover = false;
    if (held_by_hover && !list_hovered) {
        scroll_offset = 0.0f;
        held_by_hover = false;
    }
    const bool paused = list_hovered && split_context.line_options->pause_on_hover && !rows.empty() &&
                        (scroll_offset == 0.0f || held_by_hover);
    const bool holding = (paused || scroll_offset > 0.0f) && !query;

    const ListHeights heights = lay_out_rows(listed, query, holding, view_height, row_width, split_context);
    const float content_height = heights.content;
    const float new_height = heights.new_rows;

    if (holding) scroll_offset += new_height;
    if (paused && scroll_offset > 0.0f) held_by_hover = true;
    new_rows = 0;

    if (list_hovered && io.MouseWheel != 0.0f) {
        scroll_offset += io.MouseWheel * WHEEL_POINTS_PER_NOTCH;
        held_by_hover = false;
    }
    const float max_offset = std::max(content_height - view_height, 0.0f);
    scroll_offset = std::clamp(scroll_offset, 0.0f, max_offset);

    const ListBars bars = sense_list_bars(list_min, list_max, paused, scroll_offset, content_height, max_offset, id);

    bool chat_hovered = false, chat_held = false;
    const bool chat_pressed = ImGui::ButtonBehavior(
        list_bb, chat_id, &chat_hovered, &chat_held,
        ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_PressedOnClick);
    const bool primary_click = chat_pressed && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool secondary_click = chat_pressed && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const bool list_dragged = chat_held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);

    draw->PushClipRect(list_min, list_max, true);
    const HoveredLine hovered = paint_rows(listed, list_min, list_max, content_height, row_width, split_context);

    if (rows.empty())
        draw_centered_text(draw, role_font(FontRole::Label, 0.0f), list_min, list_max, to_imgui(EMPTY_TEXT),
                           TEXT_NO_MESSAGES);

    if (bars.scrollbar_shown)
        draw->AddRectFilled(ImVec2{bars.thumb_left, bars.thumb_top},
                            ImVec2{bars.thumb_right, bars.thumb_top + bars.thumb_h},
                            to_imgui((bars.sb_hovered || bars.sb_held) ? THUMB_ACTIVE : THUMB_IDLE), 3.0f);
    if (bars.scrollbar_shown && (bars.sb_held || bars.sb_pressed) && ImGui::IsMousePosValid()) {
        float f = (io.MousePos.y - list_min.y - bars.thumb_h / 2.0f) / std::max(view_height - bars.thumb_h, 1.0f);
        f = std::clamp(f, 0.0f, 1.0f);
        scroll_offset = max_offset * (1.0f - f);
        held_by_hover = false;
    }

    if (bars.more_shown) {
        draw->AddRectFilled(bars.more_bb.Min, bars.more_bb.Max, to_imgui(bars.more_hovered ? MORE_HOVERED : MORE_IDLE));
        const char* text = held_by_hover ? TEXT_CHAT_PAUSED : more_bar_text(paused, scroll_offset, new_height);
        draw_centered_text(draw, role_font(FontRole::Label, 0.0f), bars.more_bb.Min, bars.more_bb.Max,
                           IM_COL32(255, 255, 255, 255), text);
        if (bars.more_clicked) scroll_offset = 0.0f;
    }
    draw->PopClipRect();

    line_clicks_ui(hovered, list_dragged, primary_click, secondary_click, split_context, actions);
    if (!menu_open && !secondary_click) context_seq.reset();
    chat_menu_ui(menu_name, secondary_click, split_context, actions);
}

// Layout, newest row first. Rows the view shows or may show this frame
// are laid out at once; the others within a time budget per frame, so a
// burst of lines or a new width or font never stalls a frame, and a row
// waiting for its turn keeps its last height (a row never laid out takes
// its newer neighbour's). Rows far from the view let go of their items.
Split::ListHeights Split::lay_out_rows(std::span<const size_t> listed, const std::optional<std::string>& query,
                                       bool holding, float view_height, float row_width,
                                       const SplitContext& split_context) {
    ImageCache& images = *split_context.images;
    const size_t first_new = rows.size() - std::min(new_rows, rows.size());
    const TextMeasurer& measurer = imgui_text_measurer();
    const LayoutGeneration generation = split_context.layout_generation;
    const auto lay_out = [&](MessageRow& row) {
        row.layout(measurer, *split_context.layout, generation, row_width, images, *split_context.user_colors);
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
    size_t settled_count = query ? 0 : settled_rows.sync(rows, generation, row_width);
    if (query) settled_rows.clear();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (*it < settled_count) {
            const float held_bottom = holding ? scroll_offset + offset_shift + new_height : 0.0f;
            const float settled_from = above_view(held_bottom, view_height, SETTLED_ABOVE_VIEWS);
            if (below <= settled_from)
                settled_count =
                    settled_rows.release(rows, settled_from - below + TAKE_BACK_EXTRA_VIEWS * view_height);
            if (*it < settled_count) break;
        }
        MessageRow& row = rows[*it];
        const bool is_new = *it >= first_new;
        const float view_bottom = holding ? scroll_offset + offset_shift + (is_new ? 0.0f : new_height) : 0.0f;
        const float old_height = row.height > 0.0f || row.built_generation ? row.height : neighbour_height;
        // New rows below a held view stay out of it this frame.
        const bool near_view = !(holding && is_new) &&
                               below + old_height >= below_view(view_bottom, view_height, LAY_OUT_AT_ONCE_VIEWS) &&
                               below <= above_view(view_bottom, view_height, LAY_OUT_AT_ONCE_VIEWS);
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
        const bool far_from_view = below > above_view(view_bottom, view_height, KEEP_ITEMS_VIEWS) ||
                                   below + row.height < below_view(view_bottom, view_height, KEEP_ITEMS_VIEWS);
        if (far_from_view) row.drop_items();
        if (row.height > 0.0f) neighbour_height = row.height;
        if (is_new) new_height += row.height;
        below += row.height;
    }
    // New rows the search leaves out count too, as they always have.
    if (query)
        for (size_t i = first_new; i < rows.size(); ++i)
            if (!std::binary_search(listed.begin(), listed.end(), i)) new_height += rows[i].height;
    if (!query) {
        // Rows that needed nothing this frame and lie well above the view join the settled ones.
        const float walked = below;
        const float settled_height = float(settled_rows.height());
        const float view_bottom = holding ? scroll_offset + offset_shift + new_height : 0.0f;
        float above = 0.0f;
        settled_rows.extend(rows, generation, row_width, [&](size_t i) {
            const float row_below = walked - above - rows[i].height;
            above += rows[i].height;
            return row_below > above_view(view_bottom, view_height, SETTLE_ABOVE_VIEWS);
        });
        below = walked + settled_height;
    }
    scroll_offset += offset_shift;
    if (layout_waiting && split_context.repaint) split_context.repaint->repaint_now();
    return ListHeights{below, new_height};
}

// Paints the listed rows, newest first, bottom-anchored; the row and item
// under the pointer come back.
Split::HoveredLine Split::paint_rows(std::span<const size_t> listed, ImVec2 list_min, ImVec2 list_max,
                                     float content_height, float row_width, const SplitContext& split_context) {
    ImageCache& images = *split_context.images;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float view_height = list_max.y - list_min.y;
    const LayoutGeneration generation = split_context.layout_generation;
    const auto lay_out = [&](MessageRow& row) { lay_out_row(row, split_context, row_width); };
    const bool pointer_known = ImGui::IsMousePosValid();
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // Not where a window above the list takes the pointer (Settings, a dialog, a menu).
    const bool pointer_on_list =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    const bool pointer_in_list = pointer_known && pointer_on_list && pointer.x >= list_min.x && pointer.x <= list_max.x &&
                                 pointer.y >= list_min.y && pointer.y <= list_max.y;
    std::optional<size_t> hovered_row;
    std::optional<size_t> hovered_item;
    float bottom = content_height < view_height ? list_min.y + content_height : list_max.y + scroll_offset;
    const double frame_time = ImGui::GetTime();
    const LinePaintOptions list_paint = split_context.line_options->list_paint();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        MessageRow& row = rows[*it];
        // A row the pointer or the scrollbar brought into view ahead of its turn.
        if (bottom - row.height <= list_max.y && bottom >= list_min.y && !row.laid_out(generation, row_width))
            lay_out(row);
        const float top = bottom - row.height;
        const float row_bottom = bottom;
        bottom = top;
        if (top > list_max.y) continue;
        if (row_bottom < list_min.y) break;
        LinePaintOptions options = list_paint;
        if (pointer_in_list && top <= pointer.y && pointer.y < row_bottom) {
            hovered_row = *it;
            const float px = pointer.x - list_min.x;
            const float py = pointer.y - top;
            for (size_t k = 0; k < row.items.size(); ++k) {
                if (row.items[k].rect.contains(px, py)) {
                    options.hovered_item = k;
                    hovered_item = k;
                    break;
                }
            }
        }
        options.highlighted = context_seq && row.message && *context_seq == row.message->seq;
        row.paint(draw, ImVec2{list_min.x, top}, row_width, options, images, frame_time, split_context.repaint);
    }
    return HoveredLine{hovered_row, hovered_item};
}

// The pointer over a line: its item's cursor and tooltip; a click on a name,
// link or mention, and the right click that picks the context menu's line.
void Split::line_clicks_ui(const HoveredLine& hovered, bool list_dragged, bool primary_click, bool secondary_click,
                           const SplitContext& split_context, std::vector<SplitAction>& actions) {
    ImageCache& images = *split_context.images;
    const double frame_time = ImGui::GetTime();
    const std::optional<size_t>& hovered_row = hovered.row;
    const std::optional<size_t>& hovered_item = hovered.item;
    const MessageRow* hrow = hovered_row ? &rows[*hovered_row] : nullptr;
    const LineItem* hitem = (hrow && hovered_item) ? &hrow->items[*hovered_item] : nullptr;
    if (hitem) {
        if (!hitem->action.is_none()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const LineItem::Image* image = hitem->get_if<LineItem::Image>();
        if ((hitem->hover_text || image) && !list_dragged) {
            ImGui::BeginTooltip();
            image_hover_ui(image ? image->image_url : SharedText{}, hitem->hover_text, images, frame_time,
                           split_context.repaint);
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
}

// The context menu of the list: its subject is the row last right-clicked.
void Split::chat_menu_ui(const std::string& menu_name, bool open, const SplitContext& split_context,
                         std::vector<SplitAction>& actions) {
    if (open) ImGui::OpenPopup(menu_name.c_str());
    if (!ImGui::BeginPopup(menu_name.c_str())) return;
    if (!context_msg) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const ChatMessagePtr msg = context_msg;
    const ChatMessage& m = *msg;
    const bool moderates = split_context.moderates_channel && split_context.moderates_channel(m.source->name);
    for (ContextEntry entry : context_menu_entries(m, split_context.logged_in, moderates)) {
        const bool chosen = entry == ContextEntry::DeleteMessage ? delete_message_button()
                                                                 : ImGui::Selectable(context_entry_label(entry));
        if (!chosen) continue;
        switch (entry) {
            case ContextEntry::Copy:
            case ContextEntry::CopyMessage:
                copy_to_clipboard(std::string(m.text()));
                break;
            case ContextEntry::CopyUsername:
                copy_to_clipboard(std::string(name_before_login(m.display_name())));
                break;
            case ContextEntry::CopyFullLine:
                copy_to_clipboard(format_local_time(m.timestamp, "%H:%M") + " " + m.display_name() + ": " + std::string(m.text()));
                break;
            case ContextEntry::Reply:
                reply_to = ReplyTarget{m.msg_id, std::string(name_before_login(m.display_name()))};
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
    ImGui::EndPopup();
}

}  // namespace wombly
