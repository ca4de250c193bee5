// The split header and menu on a headless context: entries, live dots and
// tooltip lines from the worker-reported statuses, clicks, buttons and menu.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imgui_internal.h"
#include "split/split_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// A wide, low split: the header has room for many entries.
constexpr float HEADER_W = 600.0f;
constexpr float HEADER_H = 400.0f;
// These colours are matched exactly by shapes_of_color, bounds_of_color and the vertex scan, so
// each must equal the one the header draws or the lookups find nothing.
const ImU32 LIVE_DOT = IM_COL32(233, 25, 22, 255);
const ImU32 FOCUS_FRAME = IM_COL32(0, 111, 154, 255);
const ImU32 BUTTON_HOVER = IM_COL32(51, 51, 51, 255);

// Shorthands for a Source as {platform, name}.
Source tw(std::string n) { return {Platform::Twitch, std::move(n)}; }
Source yt(std::string n) { return {Platform::YouTube, std::move(n)}; }

// Holds the status and stream maps the context points at, the split under test and the width each
// frame lays it out with; tests change these fields and then call frame().
class Header : public SplitViewTest {
protected:
    Header() : SplitViewTest({HEADER_W, HEADER_H}) {}

    SourceStatusMap status;
    LiveStreamMap streams;
    // Starts with a single Twitch source; most tests replace split.sources before drawing.
    Split split{3, {tw("alpha")}};
    // Read on every frame, so setting it before frame() narrows the split.
    float width = HEADER_W;
    // The tooltip text header_ui built in the latest frame.
    std::string tooltip;

    void SetUp() override {
        // The context keeps pointers to the fixture's maps, so entries added to status or streams
        // show up on the next frame with no re-wiring.
        split_context.source_status = &status;
        split_context.streams = &streams;
        frame();
    }

    // The default position of -FLT_MAX keeps the pointer off every widget. Only the actions from
    // split.ui are returned; header_ui's go into a throwaway vector.
    std::vector<SplitAction> frame(ImVec2 mouse = {-FLT_MAX, -FLT_MAX}, bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        return run_frame([&] {
            std::vector<SplitAction> actions = split.ui({0, 0}, {width, HEADER_H}, split_context);
            // The tooltip text as the header builds it this frame (drawing it twice changes nothing visible).
            std::vector<SplitAction> ignored;
            tooltip = split.header_ui({0, 0}, {width, HEADER_H}, split_context, ignored);
            return actions;
        });
    }
    // Press in one frame and release in the next. The two frames' actions are joined, so callers
    // see an action whichever frame emitted it.
    std::vector<SplitAction> click(ImVec2 at) {
        std::vector<SplitAction> a = frame(at, true);
        std::vector<SplitAction> b = frame(at, false);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Left edges of the live dots, one per dot.
    std::vector<float> live_dots() {
        std::vector<float> xs;
        // Nearby shapes of the dot colour are merged into one dot. With left edges 100, 103 and
        // 140, 103 is not past 100 + 6 and is skipped, giving two dots at 100 and 140.
        for (const ImRect& r : shapes_of_color(LIVE_DOT))
            if (xs.empty() || r.Min.x > xs.back() + 6.0f) xs.push_back(r.Min.x);
        return xs;
    }
    // True while any popup is on ImGui's open stack; menu_window returns the topmost one.
    bool menu_open() { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }
    ImGuiWindow* menu_window() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // The y of menu entry k, given how many separators come before it.
    ImVec2 entry(size_t k, int separators_before = 0) {
        // With no menu open this returns (0, 0), a point at the header's top-left.
        ImGuiWindow* w = menu_window();
        if (!w) return {};
        const ImGuiStyle& s = ImGui::GetStyle();
        const float step = ImGui::GetFontSize() + s.ItemSpacing.y;
        // x lies 20 in from the window's left edge. y adds the window padding, one step of font
        // size plus item spacing per earlier entry, 1 plus item spacing per separator, and 5 to
        // land inside the row. With a font of 13, spacing 4, padding 8, k = 3 and one separator, y
        // is 8 + 51 + 5 + 5 = 69 below the window top.
        return {w->Pos.x + 20, w->Pos.y + s.WindowPadding.y + step * float(k) + (1 + s.ItemSpacing.y) * float(separators_before) + 5};
    }
    // Buttons sit in 24-wide slots from the right edge: close at width-24, add at width-48, the
    // menu at width-72, each clicked 11 in. With a width of 600 this gives x = 539.
    ImVec2 menu_button() const { return {width - 24 - 48 + 11, 14}; }
};

TEST_F(Header, EntriesLiveDotsAndTooltipLinesFollowTheWorkerStatuses) {
    split.sources = {tw("live"), tw("flagged"), yt("@tube"), tw("down"), yt("@quiet")};
    streams["live"] = StreamInfo{"Speedrun", 1234, "Celeste"};
    status[tw("live")] = {"Connected", false};
    status[tw("flagged")] = {"Connected", true};  // live by its status only: the dot, no viewers
    status[yt("@tube")] = {"Live: A title", true};
    status[tw("down")] = {"Disconnected: closed. Retrying in 4s", false};
    // An empty status that is not flagged live gives neither a dot nor a tooltip line.
    status[yt("@quiet")] = {"", false};
    frame();
    // "live" has stream info, so its line shows the title and game on two lines in place of its
    // status text; "@quiet" adds nothing.
    EXPECT_EQ(tooltip,
              "live: Speedrun\nCeleste\n"
              "flagged: Connected\n"
              "@tube: Live: A title\n"
              "down: Disconnected: closed. Retrying in 4s\n");
    // Dots for "live" (stream info), "flagged" and "@tube" (their status flags); "down" and
    // "@quiet" get none.
    EXPECT_EQ(live_dots().size(), 3u);

    // The tooltip shows while the pointer rests on the header.
    frame({40, 14});
    // Two frames on the header, so the hover is recorded as of the previous frame.
    frame({40, 14});
    EXPECT_TRUE(GImGui->HoveredIdPreviousFrame != 0);
    bool tooltip_shown = false;
    // The tooltip is found as an active window that carries the tooltip flag.
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tooltip_shown = true;
    EXPECT_TRUE(tooltip_shown);
}

TEST_F(Header, ANarrowSplitStopsListingBeforeTheButtons) {
    split.sources = {tw("aaaa"), tw("bbbb"), tw("cccc"), tw("dddd"), tw("eeee")};
    // Every source is flagged live, so each listed entry draws one dot and the dots count the
    // entries.
    for (const Source& s : split.sources) status[s] = {"Joining...", true};
    width = 260.0f;
    frame();
    const std::vector<float> dots = live_dots();
    ASSERT_GE(dots.size(), 1u);
    ASSERT_LT(dots.size(), 5u);
    // Every entry started at or left of the cut; the sources after it get no tooltip line either.
    EXPECT_LE(dots.back(), width - 98 + 30);
    size_t lines = 0;
    for (char c : tooltip) lines += c == '\n';
    // One tooltip line per drawn dot means the entries that were cut off contributed none.
    EXPECT_EQ(lines, dots.size());
}

TEST_F(Header, ALongNameIsCutWhereTheButtonsBegin) {
    split.sources = {tw("a_channel_name_far_longer_than_the_split")};
    width = 200.0f;
    frame();
    const ImU32 name_colour = IM_COL32(230, 230, 230, 255);
    size_t name_vertices = 0;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                // Resolves each index through the command's index and vertex offsets to the vertex
                // it draws.
                const ImDrawVert& v = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i)])];
                // Only vertices in the name colour within the top 28 pixels count as the header's
                // name.
                if (v.col != name_colour || v.pos.y > 28.0f) continue;
                ++name_vertices;
                // With a width of 200 the clip must end by x 122.
                EXPECT_LE(cmd.ClipRect.z, width - 78.0f) << "the name runs under the buttons";
            }
        }
    }
    EXPECT_GT(name_vertices, 0u);
}

TEST_F(Header, ClicksAndButtons) {
    auto a = click({40, 14});
    EXPECT_EQ(count_of<SplitAction::FocusSplit>(a), 1u);
    EXPECT_EQ(count_of<SplitAction::ChangeChannels>(a), 0u);
    // A second click inside the double-click time turns into ChangeChannels and no longer focuses.
    a = click({40, 14});  // the second click of a double click
    EXPECT_EQ(count_of<SplitAction::ChangeChannels>(a), 1u);
    EXPECT_EQ(count_of<SplitAction::FocusSplit>(a), 0u);

    // Let the double-click time pass before the buttons.
    for (int i = 0; i < 40; ++i) frame();
    a = click({width - 24 + 11, 14});
    EXPECT_EQ(count_of<SplitAction::CloseSplit>(a), 1u);
    EXPECT_EQ(count_of<SplitAction::FocusSplit>(a), 0u);
    a = click({width - 48 + 11, 14});
    EXPECT_EQ(count_of<SplitAction::AddSplit>(a), 1u);
    // The pointer rests on the add button without pressing, which should draw its hover
    // background.
    frame({width - 48 + 11, 14});
    EXPECT_TRUE(bounds_of_color(BUTTON_HOVER));  // the hovered button's background
}

TEST_F(Header, MenuEntries) {
    split.search = "old query";
    // Three pushed lines give Clear rows, a sequence number and a chatter to act on.
    for (int i = 0; i < 3; ++i) {
        ChatMessage m = chat_line("u", {text_span("x")}, "alpha");
        split.push_message(share(std::move(m)), 1000);
    }
    split.scroll_offset = 30.0f;

    struct Case {
        size_t k;
        int separators;
        std::function<void(const std::vector<SplitAction>&)> check;
    };
    // Entries 3 and 4 come after one separator. Entry 2 clears the rows and scroll but keeps
    // next_seq at 3 and the single author "u".
    const Case cases[] = {
        {0, 0, [&](const auto& a) { EXPECT_EQ(count_of<SplitAction::ChangeChannels>(a), 1u); }},
        {1, 0, [&](const auto&) {
             EXPECT_EQ(split.search, std::optional<std::string>(""));  // the earlier query is dropped
         }},
        {2, 0, [&](const auto&) {
             EXPECT_TRUE(split.rows.empty());
             EXPECT_EQ(split.scroll_offset, 0.0f);
             EXPECT_EQ(split.next_seq, 3u);
             EXPECT_EQ(split.recent_chatters.size(), 1u);
         }},
        {3, 1, [&](const auto& a) { EXPECT_EQ(count_of<SplitAction::MoveLeft>(a), 1u); }},
        {4, 1, [&](const auto& a) { EXPECT_EQ(count_of<SplitAction::MoveRight>(a), 1u); }},
    };
    // For each case: open the menu, click the entry, expect the menu closed, then wait out the
    // double-click time before the next button click.
    for (const Case& c : cases) {
        click(menu_button());
        ASSERT_TRUE(menu_open()) << c.k;
        EXPECT_GE(menu_window()->Size.x, 170.0f);
        std::vector<SplitAction> a = click(entry(c.k, c.separators));
        EXPECT_FALSE(menu_open()) << c.k;
        c.check(a);
        for (int i = 0; i < 40; ++i) frame();
    }
    // The search entry asked for the focus of the search field, which took it.
    EXPECT_FALSE(split.focus_search);

    // The button opens and closes the menu.
    click(menu_button());
    ASSERT_TRUE(menu_open());
    // A second click on the button closes the menu; the extra frame lets the close take effect.
    click(menu_button());
    frame();
    EXPECT_FALSE(menu_open());
}

TEST_F(Header, OnlySplitsWithATwitchSourceOfferThePopoutPlayer) {
    // Opens the menu for the given sources, reads its height, then closes it with a click off the
    // header and waits.
    auto menu_height = [&](std::vector<Source> sources) {
        split.sources = std::move(sources);
        frame();
        click(menu_button());
        const float h = menu_window() ? menu_window()->Size.y : 0.0f;
        click({10, 200});  // elsewhere: closes
        for (int i = 0; i < 40; ++i) frame();
        return h;
    };
    const float with_twitch = menu_height({tw("alpha")});
    const float youtube_only = menu_height({yt("@tube")});
    // The heights differ by exactly one entry row, font size plus item spacing.
    EXPECT_NEAR(with_twitch - youtube_only, ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y, 0.5f);
}

TEST_F(Header, TheFocusFrameShowsOnlyWhenAsked) {
    frame();
    EXPECT_FALSE(bounds_of_color(FOCUS_FRAME));
    split_context.show_focus = true;
    frame();
    auto frame_box = bounds_of_color(FOCUS_FRAME);
    ASSERT_TRUE(frame_box);
    // The frame spans the full split width and reaches its bottom.
    EXPECT_NEAR(frame_box->Min.x, 0.0f, 1.0f);
    EXPECT_NEAR(frame_box->Max.x, width, 1.0f);
    EXPECT_NEAR(frame_box->Max.y, HEADER_H, 1.0f);
}

TEST(SourcePages, TwitchPagesYouTubePathsAndWholeAddresses) {
    unsetenv("WOMBLY_TWITCH_WEB_URL");
    unsetenv("WOMBLY_YOUTUBE_URL");
    unsetenv("WOMBLY_TWITCH_PLAYER_URL");
    struct Case {
        Source source;
        std::string label;
        std::string url;
    };
    const Case cases[] = {
        {tw("orsk"), "Open twitch.tv/orsk", "https://www.twitch.tv/orsk"},
        {yt("@Orsk"), "Open YouTube @Orsk", "https://www.youtube.com/@Orsk"},
        {yt("Orsk"), "Open YouTube Orsk", "https://www.youtube.com/@Orsk"},
        {yt("UCabc123"), "Open YouTube UCabc123", "https://www.youtube.com/UCabc123"},
        {yt("https://www.youtube.com/watch?v=abc"), "Open YouTube https://www.youtube.com/watch?v=abc",
         "https://www.youtube.com/watch?v=abc"},
        {yt("http://youtu.be/abc"), "Open YouTube http://youtu.be/abc", "http://youtu.be/abc"},
        // A name that only begins like an address is a channel name.
        {yt("httpster"), "Open YouTube httpster", "https://www.youtube.com/@httpster"},
        {yt("http:foo"), "Open YouTube http:foo", "https://www.youtube.com/@http:foo"},
        {yt(""), "Open YouTube ", "https://www.youtube.com/@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(source_menu_label(c.source), c.label);
        EXPECT_EQ(source_page_url(c.source), c.url) << c.source.name;
    }
    // The popout address carries the channel and a parent parameter.
    EXPECT_EQ(twitch_popout_url("orsk"), "https://player.twitch.tv/?channel=orsk&parent=twitch.tv");
}

}  // namespace
}  // namespace wombly
