// The top of a split: one entry per source with its live state, the tooltip
// of stream titles and statuses, the close / add / menu buttons and the split
// menu.
#include <algorithm>
#include <cfloat>

#include "imgui_internal.h"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "split/split.hpp"
#include "split/widget_ids.hpp"
#include "twitch/api/services.hpp"
#include "ui/widgets.hpp"
#include "youtube/scrape.hpp"

namespace wombly {

namespace {

using split_detail::widget_id;
using split_detail::widget_name;

constexpr Rgba HEADER_BACKGROUND{30, 30, 30, 255};
constexpr Rgba HEADER_LINE{44, 44, 44, 255};
constexpr Rgba LIVE_DOT{233, 25, 22, 255};
constexpr Rgba NAME_COLOR{230, 230, 230, 255};
// A source whose connection is lost: its name dimmed behind a warning mark.
constexpr Rgba LOST_NAME_COLOR{140, 140, 140, 255};
constexpr Rgba WARNING_MARK{240, 170, 40, 255};
constexpr float WARNING_MARK_WIDTH = 10.0f;
constexpr Rgba GREY{140, 140, 140, 255};
constexpr Rgba BUTTON_HOVER{51, 51, 51, 255};
constexpr Rgba GLYPH_IDLE{170, 170, 170, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
// The entries stop short of the buttons, and a long one is cut where they
// begin; the header senses clicks up to them.
constexpr float ENTRIES_STOP_BEFORE_RIGHT = 98.0f;
// An entry is only started while x is at least 98 px short of the right edge, but it is clipped
// and cut 78 px short of it. So the last entry to start may run up to 20 px further before its
// text ends with an ellipsis.
constexpr float SENSED_STOP_BEFORE_RIGHT = 78.0f;
// Only the popup's width has a floor; its height follows its items.
constexpr float MENU_MIN_WIDTH = 170.0f;

// Passed to platform::service_url as the default for the name WOMBLY_TWITCH_PLAYER_URL when
// building the popout address.
constexpr const char* TWITCH_PLAYER_URL = "https://player.twitch.tv";

// Used both in the menu label and as the popout player's parent parameter.
std::string twitch_short_domain() { return std::string(TWITCH_WEB_DOMAIN); }

// One header button at the running x, which moves left for the next one.
struct HeaderButtons {
    // Left edge of the next button. Each call moves it 24 px left: a 22 px button plus a 2 px gap.
    float x;
    float top;
    uint64_t split_id;
    ImDrawList* draw;
};

// A filled triangle with an exclamation mark cut out of it, its left end at x.
void draw_warning_mark(ImDrawList* draw, float x, float cy) {
    // The triangle runs from cy - 5 at its apex to cy + 4.5 at its base. The stem and dot are
    // drawn in the header colour, so they look cut out of it.
    const float w = WARNING_MARK_WIDTH, mid = x + w * 0.5f;
    draw->AddTriangleFilled(ImVec2{mid, cy - 5.0f}, ImVec2{x + w, cy + 4.5f}, ImVec2{x, cy + 4.5f}, to_imgui(WARNING_MARK));
    draw->AddLine(ImVec2{mid, cy - 1.5f}, ImVec2{mid, cy + 1.5f}, to_imgui(HEADER_BACKGROUND), 1.5f);
    draw->AddCircleFilled(ImVec2{mid, cy + 3.0f}, 0.8f, to_imgui(HEADER_BACKGROUND), 8);
}

// Each button is 22 by 24 px, 2 px below the header top. Its id joins `name` with the split id, so
// the same button in two splits stays distinct. PressedOnClick reports the press on mouse down, in
// the same frame.
bool header_icon_button(HeaderButtons& at, Icon kind, const char* name, const char* hover_text) {
    const ImRect bb{ImVec2{at.x, at.top + 2.0f}, ImVec2{at.x + 22.0f, at.top + 26.0f}};
    at.x -= 24.0f;
    const ImGuiID button_id = widget_id(name, at.split_id);
    ImGui::ItemAdd(bb, button_id);
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, button_id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered) at.draw->AddRectFilled(bb.Min, bb.Max, to_imgui(BUTTON_HOVER), 3.0f);
    draw_icon(at.draw, kind, bb.GetCenter(), to_imgui(hovered ? WHITE : GLYPH_IDLE));
    if (hovered) ImGui::SetTooltip("%s", hover_text);
    return clicked;
}

}  // namespace

std::string source_page_url(const Source& source) {
    if (source.platform == Platform::Twitch) return twitch_web_base_url() + "/" + url_encode(source.name);
    // Only a whole address is opened as one; anything else is a channel of the site.
    if (source.name.starts_with("http://") || source.name.starts_with("https://")) return source.name;
    const bool path_as_is = source.name.starts_with("@") || source.name.starts_with("UC");
    return youtube_base_url() + (path_as_is ? "/" : "/@") + source.name;
}

std::string source_menu_label(const Source& source) {
    if (source.platform == Platform::Twitch) return "Open " + twitch_short_domain() + "/" + source.name;
    return "Open YouTube " + source.name;
}

// For channel "foo" this gives the player address + "/?channel=foo&parent=" + the short domain.
std::string twitch_popout_url(const std::string& channel) {
    return platform::service_url("WOMBLY_TWITCH_PLAYER_URL", TWITCH_PLAYER_URL) + "/?channel=" + url_encode(channel) +
           "&parent=" + twitch_short_domain();
}

// Draws the header band and one entry per source, left to right. The header area left of the
// buttons acts as one button: a click focuses the split and a double click asks to change
// channels. Returns the tooltip text gathered from the entries, empty when none had a title or
// status text.
std::string Split::header_ui(ImVec2 min, ImVec2 max, const SplitContext& split_context,
                             std::vector<SplitAction>& actions) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 header_max{max.x, min.y + HEADER_HEIGHT};
    const float cy = (min.y + header_max.y) * 0.5f;
    draw->AddRectFilled(min, header_max, to_imgui(HEADER_BACKGROUND));
    // The half-pixel offset puts the 1 px line on exactly one row of pixels at the band's bottom.
    draw->AddLine(ImVec2{min.x, header_max.y - 0.5f}, ImVec2{max.x, header_max.y - 0.5f}, to_imgui(HEADER_LINE), 1.0f);

    const TextFont tag_font = PANE_TAG_FONT;
    const TextFont name_font{FontFamily::Proportional, 13.0f};
    const TextFont viewers_font{FontFamily::Proportional, 11.0f};
    std::string tooltip;
    float x = min.x + 8.0f;
    // The max keeps the clip rectangle from turning inside out when the split is narrower than 78
    // px.
    const float entries_end = std::max(min.x, max.x - SENSED_STOP_BEFORE_RIGHT);
    draw->PushClipRect(min, ImVec2{entries_end, header_max.y}, true);
    for (const Source& source : sources) {
        // Checked only before an entry starts, so an entry begun in time is drawn in full and left
        // to the clip and the cuts below.
        if (x > max.x - ENTRIES_STOP_BEFORE_RIGHT) break;
        const bool twitch = source.platform == Platform::Twitch;
        const char* tag = twitch ? "TW" : "YT";
        const TextSize tag_size = measure_text(tag_font, tag);
        // The tag box is the tag's width plus 8 px and 16 px high, centred on the header's middle.
        const ImVec2 box_min{x, cy - 8.0f}, box_max{x + tag_size.width + 8.0f, cy + 8.0f};
        draw->AddRectFilled(box_min, box_max, to_imgui(twitch ? TWITCH_TAG_COLOR : YOUTUBE_TAG_COLOR), 2.0f);
        draw_centered_text(draw, tag_font, box_min, box_max, to_imgui(WHITE), tag);
        x = box_max.x + 5.0f;

        // Read here as text plus a live flag: the flag lights the dot, and non-empty text goes
        // into the tooltip when there is no stream.
        const std::pair<std::string, bool>* status = nullptr;
        if (split_context.source_status) {
            const auto it = split_context.source_status->find(source);
            if (it != split_context.source_status->end()) status = &it->second;
        }
        const StreamInfo* stream = nullptr;
        // Streams are looked up by name, and only for Twitch sources.
        if (twitch && split_context.streams) {
            const auto it = split_context.streams->find(source.name);
            if (it != split_context.streams->end()) stream = &it->second;
        }
        // The dot shows when a stream is known or the status says live. It takes 12 px: 8 px of
        // dot and 4 px of gap.
        if (stream || (status && status->second)) {
            draw->AddCircleFilled(ImVec2{x + 4.0f, cy}, 4.0f, to_imgui(LIVE_DOT), 16);
            x += 12.0f;
        }

        const bool lost = split_context.lost_connections && split_context.lost_connections->count(source) > 0;
        if (lost) {
            draw_warning_mark(draw, x, cy);
            x += WARNING_MARK_WIDTH + 4.0f;
        }
        // Texts that reach the buttons end with an ellipsis there.
        const std::string name = cut_to_width(source.display_name(), entries_end - x, text_width_in(name_font));
        const TextSize name_size = measure_text(name_font, name);
        draw_text(draw, name_font, ImVec2{x, cy - name_size.height * 0.5f}, to_imgui(lost ? LOST_NAME_COLOR : NAME_COLOR),
                  name);
        x += name_size.width + 6.0f;

        // With a stream the tooltip gets two lines, e.g. "foo: Title\nGame\n". Without one it gets
        // at most "foo: status\n".
        if (stream) {
            const std::string viewers = cut_to_width(std::to_string(stream->viewer_count) + " viewers", entries_end - x,
                                                     text_width_in(viewers_font));
            const TextSize viewers_size = measure_text(viewers_font, viewers);
            draw_text(draw, viewers_font, ImVec2{x, cy - viewers_size.height * 0.5f}, to_imgui(GREY), viewers);
            x += viewers_size.width + 10.0f;
            tooltip += source.name + ": " + stream->title + "\n" + stream->game_name + "\n";
        } else if (status && !status->first.empty()) {
            tooltip += source.name + ": " + status->first + "\n";
        }
    }
    draw->PopClipRect();

    // Buttons lie right of this area. The menu button starts at max.x - 72, so the area stops 6 px
    // before it.
    const ImRect sensed{min, ImVec2{entries_end, header_max.y}};
    const ImGuiID header_id = widget_id("hdr", id);
    ImGui::ItemAdd(sensed, header_id);
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(sensed, header_id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    // Hovering shows a tooltip only when some entry added text to it.
    if (hovered && !tooltip.empty()) wrapped_tooltip(tooltip);
    if (clicked) {
        // A double click's first press already pushed FocusSplit in an earlier frame; this press
        // adds ChangeChannels.
        if (ImGui::GetIO().MouseDoubleClicked[ImGuiMouseButton_Left]) actions.push_back({SplitAction::ChangeChannels{}});
        else actions.push_back({SplitAction::FocusSplit{}});
    }
    return tooltip;
}

// Buttons are laid out from the right edge: close, then add, then the menu.
void Split::header_buttons_ui(ImVec2 min, ImVec2 max, std::vector<SplitAction>& actions) {
    HeaderButtons at{max.x - 24.0f, min.y, id, ImGui::GetWindowDrawList()};
    if (header_icon_button(at, Icon::Close, "close", "Close split (Ctrl+W)")) actions.push_back({SplitAction::CloseSplit{}});
    if (header_icon_button(at, Icon::Add, "add", "Add split")) actions.push_back({SplitAction::AddSplit{}});
    // After the add button's step this is the menu button's own left edge.
    const float menu_left = at.x;
    const std::string menu_name = widget_name("split-menu", id);
    // While the menu is open the button is covered by it: a press there only
    // closes the menu, so the button opens and closes it.
    if (header_icon_button(at, Icon::Menu, "menu", "Split menu")) {
        ImGui::OpenPopup(menu_name.c_str());
        // Pivot (1, 0) puts the popup's top-right corner at the menu button's bottom-right corner,
        // at menu_left + 22 and min.y + 26.
        ImGui::SetNextWindowPos(ImVec2{menu_left + 22.0f, min.y + 26.0f}, ImGuiCond_Always, ImVec2{1.0f, 0.0f});
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2{MENU_MIN_WIDTH, 0.0f}, ImVec2{FLT_MAX, FLT_MAX});
    // EndPopup is called only when BeginPopup returned true, as the toolkit requires.
    if (!ImGui::BeginPopup(menu_name.c_str())) return;
    if (ImGui::Selectable("Change channels...")) actions.push_back({SplitAction::ChangeChannels{}});
    if (ImGui::Selectable("Search (Ctrl+F)")) {
        // An engaged, empty string makes search_bar_ui draw the bar, and focus_search gives its
        // field the keyboard.
        search = std::string();
        focus_search = true;
    }
    if (ImGui::Selectable("Clear messages")) {
        rows.clear();
        // The scroll offset is reset with the rows, so the view does not point past a list that is
        // now empty.
        scroll_offset = 0.0f;
    }
    ImGui::Separator();
    if (ImGui::Selectable("Move left")) actions.push_back({SplitAction::MoveLeft{}});
    if (ImGui::Selectable("Move right")) actions.push_back({SplitAction::MoveRight{}});
    ImGui::Separator();
    for (size_t i = 0; i < sources.size(); ++i) {
        // Index ids keep two sources with the same label from sharing one widget id.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(source_menu_label(sources[i]).c_str())) platform::open_url(source_page_url(sources[i]));
        ImGui::PopID();
    }
    // Shown only when the split has a Twitch source; channel() gives the first one's name.
    if (const std::string* twitch = channel()) {
        if (ImGui::Selectable("Open Twitch popout player")) platform::open_url(twitch_popout_url(*twitch));
    }
    ImGui::EndPopup();
}

}  // namespace wombly
