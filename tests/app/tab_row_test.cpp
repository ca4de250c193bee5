// The tab bar's row in the App's frames at the default window width, zoomed
// and not: the tabs, "+", "Settings" and the login never overlap, the current
// tab and "+" stay in view, the row scrolls with the wheel when the tabs do
// not fit, and every entry answers a click where it is drawn.
#include "app/app_fixture.hpp"

namespace wombly::test {
namespace tab_row {

constexpr float WINDOW_WIDTH = 460.0f;  // screen pixels, as a first start opens the window
constexpr float WINDOW_HEIGHT = 720.0f;

bool overlap(const TabRowBox& a, const TabRowBox& b) {
    constexpr float EPS = 0.01f;
    return std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x) > EPS &&
           std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y) > EPS;
}

ImVec2 centre(const TabRowBox& b) { return ImVec2((b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f); }

std::string describe(const TabRowBox& b) {
    return "[" + std::to_string(b.min.x) + ", " + std::to_string(b.max.x) + "] x [" + std::to_string(b.min.y) + ", " +
           std::to_string(b.max.y) + "]";
}

class TabRow : public AppTest {
protected:
    // The window's size in points at `zoom`, as the host reports it.
    void zoom_to(float zoom) {
        gui->zoom_value = zoom;
        ImGui::GetIO().DisplaySize = ImVec2(WINDOW_WIDTH / zoom, WINDOW_HEIGHT / zoom);
    }
    App& start_with_tabs(size_t count) {
        std::vector<TabConfig> tabs;
        for (size_t i = 0; i < count; ++i)
            tabs.push_back(TabConfig{"", {SplitConfig{{twitch("channel_number_" + std::to_string(i))}}}});
        Settings s = settings_with(std::move(tabs));
        s.account = Account{"wombly_tester", "1", "t", "c"};
        App& a = start(std::move(s));
        a.active_tab = count - 1;
        frame();
        frame();
        return a;
    }
    // Every entry in view, named, as the row last drew it.
    std::vector<std::pair<std::string, TabRowBox>> entries_in_view() const {
        const TabRowLayout& row = app->tab_row.last;
        std::vector<std::pair<std::string, TabRowBox>> out;
        for (size_t i = 0; i < row.tabs.size(); ++i)
            if (!row.visible_tab(i).empty()) out.emplace_back("tab " + std::to_string(i), row.visible_tab(i));
        out.emplace_back("+", row.new_tab);
        out.emplace_back("Settings", row.settings);
        if (row.login) out.emplace_back("login", *row.login);
        return out;
    }
    void wheel_over_tabs(float notches) {
        const ImVec2 at = centre(app->tab_row.last.strip);
        frame(1.0 / 60.0, [&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseWheel = notches;
        });
        frame(1.0 / 60.0, [&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseWheel = 0.0f;
        });
    }
    bool shown_whole(size_t tab) const {
        const TabRowLayout& row = app->tab_row.last;
        return row.visible_tab(tab).width() >= row.tabs.at(tab).width() - 0.01f;
    }
};

TEST_F(TabRow, NothingOverlapsAndEveryEntryAnswersWhereItIsDrawn) {
    struct Case {
        float zoom;
        size_t tabs;
    };
    const Case cases[] = {{1.0f, 1}, {1.0f, 2}, {1.0f, 12}, {1.5f, 1}, {1.5f, 2}, {1.5f, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + ", " + std::to_string(c.tabs) + " tabs");
        TearDown();
        SetUp();
        zoom_to(c.zoom);
        App& a = start_with_tabs(c.tabs);
        const float width = ImGui::GetIO().DisplaySize.x;

        const auto entries = entries_in_view();
        for (size_t i = 0; i < entries.size(); ++i) {
            const TabRowBox& b = entries[i].second;
            EXPECT_GE(b.min.x, 0.0f) << entries[i].first;
            EXPECT_LE(b.max.x, width) << entries[i].first;
            EXPECT_GE(b.min.y, 0.0f) << entries[i].first;
            EXPECT_LE(b.max.y, 28.0f) << entries[i].first;
            for (size_t j = i + 1; j < entries.size(); ++j)
                EXPECT_FALSE(overlap(b, entries[j].second)) << entries[i].first << " " << describe(b) << " and "
                                                            << entries[j].first << " " << describe(entries[j].second);
        }
        const TabRowLayout& row = a.tab_row.last;
        EXPECT_EQ(row.new_tab.width(), 28.0f);
        EXPECT_TRUE(shown_whole(c.tabs - 1)) << "the current tab";

        // Each entry takes the click at its centre.
        click(centre(row.new_tab));
        ASSERT_TRUE(a.dialogs.sources);
        EXPECT_TRUE(std::holds_alternative<DialogTarget::NewTab>(a.dialogs.sources->target.value));
        a.dialogs.sources.reset();
        click(centre(a.tab_row.last.settings));
        EXPECT_TRUE(a.settings_open);
        a.settings_open = false;
        frame();

        // The first tab: scrolled back into view by the wheel when the row
        // does not hold every tab, then chosen by a click.
        if (!shown_whole(0)) {
            EXPECT_GT(a.tab_row.last.max_scroll, 0.0f);
            for (int turn = 0; turn < 40 && !shown_whole(0); ++turn) wheel_over_tabs(1.0f);
            EXPECT_EQ(a.tab_row.last.scroll, 0.0f);
        }
        ASSERT_TRUE(shown_whole(0));
        click(centre(a.tab_row.last.visible_tab(0)));
        EXPECT_EQ(a.active_tab, 0u);

        // The wheel the other way reaches the last tab and keeps "+" in place.
        if (a.tab_row.last.max_scroll > 0.0f) {
            const TabRowBox plus = a.tab_row.last.new_tab;
            for (int turn = 0; turn < 40 && !shown_whole(c.tabs - 1); ++turn) wheel_over_tabs(-1.0f);
            EXPECT_TRUE(shown_whole(c.tabs - 1));
            EXPECT_EQ(a.tab_row.last.scroll, a.tab_row.last.max_scroll);
            EXPECT_EQ(a.tab_row.last.new_tab.min.x, plus.min.x);
            click(centre(a.tab_row.last.visible_tab(c.tabs - 1)));
            EXPECT_EQ(a.active_tab, c.tabs - 1);
        }
    }
}

TEST_F(TabRow, TheCurrentTabIsBroughtIntoViewWhenItChanges) {
    zoom_to(1.5f);
    App& a = start_with_tabs(12);
    ASSERT_GT(a.tab_row.last.max_scroll, 0.0f);
    for (size_t tab : {size_t{0}, size_t{6}, size_t{11}, size_t{3}}) {
        SCOPED_TRACE(tab);
        a.switch_to_tab(tab);  // as Ctrl+1..9 and Ctrl+Tab do
        frame();
        EXPECT_TRUE(shown_whole(tab));
    }
    // A new tab (Ctrl+T) becomes current and shows at the end of the row.
    a.tabs.push_back(Tab{});
    a.active_tab = a.tabs.size() - 1;
    frame();
    EXPECT_TRUE(shown_whole(a.tabs.size() - 1));
}

TEST(TabRowLayout, TabsThatFitFollowEachOtherAndThoseThatDoNotScrollBeforePlus) {
    TabRowMeasures m;
    m.tab_widths = {100.0f, 100.0f, 100.0f};
    m.settings_size = ImVec2(60.0f, 20.0f);
    m.login_size = ImVec2(50.0f, 14.0f);
    m.login_gap = 6.0f;

    // Wide: as the row was always drawn, "+" right after the last tab.
    const TabRowLayout wide = layout_tab_row(ImVec2(0.0f, 0.0f), ImVec2(800.0f, 28.0f), m, 50.0f);
    EXPECT_EQ(wide.scroll, 0.0f);
    EXPECT_EQ(wide.max_scroll, 0.0f);
    EXPECT_EQ(wide.tabs[1].min.x, 102.0f);
    EXPECT_EQ(wide.new_tab.min.x, 306.0f);
    EXPECT_EQ(wide.settings.max.x, 796.0f);
    ASSERT_TRUE(wide.login);
    EXPECT_EQ(wide.login->max.x, 730.0f);

    // Narrow: "+" just left of the login, the tabs scroll in the rest.
    const TabRowLayout narrow = layout_tab_row(ImVec2(0.0f, 0.0f), ImVec2(300.0f, 28.0f), m, 1e9f);
    ASSERT_TRUE(narrow.login);
    EXPECT_EQ(narrow.new_tab.max.x, narrow.login->min.x - 6.0f);
    EXPECT_EQ(narrow.strip.max.x, narrow.new_tab.min.x - 2.0f);
    EXPECT_EQ(narrow.max_scroll, 304.0f - narrow.strip.width());
    EXPECT_EQ(narrow.scroll, narrow.max_scroll);
    EXPECT_EQ(narrow.tabs.back().max.x, narrow.strip.max.x);
    EXPECT_EQ(scroll_showing_tab(narrow, 0), 0.0f);

    // Too narrow for the login as well: it gives way, "Settings" stays.
    const TabRowLayout tight = layout_tab_row(ImVec2(0.0f, 0.0f), ImVec2(180.0f, 28.0f), m, 0.0f);
    EXPECT_FALSE(tight.login);
    EXPECT_EQ(tight.new_tab.max.x, tight.settings.min.x - 6.0f);
    EXPECT_GE(tight.strip.width(), 0.0f);
}

}  // namespace tab_row
}  // namespace wombly::test
