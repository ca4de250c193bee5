// The window's pop-ups and windows at the default window size, zoomed and
// not: the menus and tooltips opened from the panels keep the style's inner
// padding, the Settings window stays inside the window below the tab row
// with a page list no wider than its names, and the update banner's cut
// offer shows whole, wrapped inside the window, when hovered.
#include "app/app_fixture.hpp"
#include "app/settings_window.hpp"
#include "imgui_internal.h"

namespace wombly::test {
namespace zoomed_window {

constexpr float WINDOW_WIDTH = 460.0f;  // screen pixels, as a first start opens the window
constexpr float WINDOW_HEIGHT = 720.0f;
constexpr float ZOOMS[] = {1.0f, 1.5f};

class ZoomedWindow : public AppTest {
protected:
    void zoom_to(float zoom) {
        gui->zoom_value = zoom;
        ImGui::GetIO().DisplaySize = ImVec2(WINDOW_WIDTH / zoom, WINDOW_HEIGHT / zoom);
    }
    void restart_at(float zoom) {
        TearDown();
        SetUp();
        zoom_to(zoom);
    }
    void hover(ImVec2 at, double seconds) {
        frame(1.0 / 60.0, [&](ImGuiIO& io) { io.MousePos = at; });
        frame(seconds, [&](ImGuiIO& io) { io.MousePos = at; });
    }
    static ImGuiWindow* open_popup() {
        const ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    static ImGuiWindow* shown_tooltip() {
        ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
        return w && w->Active ? w : nullptr;
    }
};

TEST_F(ZoomedWindow, MenusAndTooltipsOpenedFromThePanelsKeepTheStylesPadding) {
    struct Case {
        const char* what;
        std::function<void()> open;
        bool tooltip;
    };
    const Case cases[] = {
        {"a line's context menu", [this] { click(ImVec2(60.0f, 64.0f), 1); }, false},
        {"a tab's context menu", [this] { click(ImVec2(20.0f, 14.0f), 1); }, false},
        // The header's buttons from its right end: close, add, then the menu.
        {"the split menu", [this] { click(ImVec2(ImGui::GetIO().DisplaySize.x - 61.0f, 42.0f)); }, false},
        {"the tooltip of \"+\"", [this] { hover(ImVec2(app->tab_row.last.new_tab.min.x + 14.0f, 14.0f), 0.5); }, true},
    };
    for (float zoom : ZOOMS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at zoom " + std::to_string(zoom));
            restart_at(zoom);
            App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}}));
            post(UiEvent::Message{chat_line(twitch("alpha"), "bob", "a line to open the menu on")});
            frame();
            frame();
            ASSERT_EQ(a.tabs[0].splits[0].rows.size(), 1u);
            c.open();
            ImGuiWindow* opened = c.tooltip ? shown_tooltip() : open_popup();
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(opened->WindowPadding.x, ImGui::GetStyle().WindowPadding.x);
            EXPECT_EQ(opened->WindowPadding.y, ImGui::GetStyle().WindowPadding.y);
            EXPECT_GT(ImGui::GetStyle().WindowPadding.x, 0.0f);
            for (const char* panel : {"##tab bar", "##central"}) {
                ImGuiWindow* w = ImGui::FindWindowByName(panel);
                ASSERT_NE(w, nullptr) << panel;
                EXPECT_EQ(w->WindowPadding.x, 0.0f) << panel;
                EXPECT_EQ(w->WindowPadding.y, 0.0f) << panel;
            }
        }
    }
}

TEST_F(ZoomedWindow, SettingsStayInsideTheWindowBelowTheTabRow) {
    for (float zoom : ZOOMS) {
        SCOPED_TRACE(zoom);
        restart_at(zoom);
        App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}}));
        a.settings_open = true;
        const auto expect_inside = [&](const char* when) {
            frame();
            frame();
            ImGuiWindow* w = ImGui::FindWindowByName(SETTINGS_WINDOW_TITLE);
            ASSERT_NE(w, nullptr) << when;
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            EXPECT_GE(w->Pos.x, 0.0f) << when;
            EXPECT_GE(w->Pos.y, 28.0f) << when;
            EXPECT_LE(w->Pos.x + w->Size.x, display.x + 0.01f) << when;
            EXPECT_LE(w->Pos.y + w->Size.y, display.y + 0.01f) << when;
        };
        expect_inside("opened");
        // Dragged over the tab row, or the window made smaller (or the zoom
        // larger): back inside at the next frame.
        ImGui::SetWindowPos(SETTINGS_WINDOW_TITLE, ImVec2(-40.0f, 0.0f));
        expect_inside("dragged up");
        zoom_to(zoom * 1.6f);
        expect_inside("zoomed further");
        zoom_to(zoom);
        a.settings_open = false;
        frame();
        a.settings_open = true;
        expect_inside("opened again");

        // The page list is as wide as its longest name needs, and no wider.
        float widest = 0.0f;
        for (const char* name : SETTINGS_PAGE_NAMES) widest = std::max(widest, ImGui::CalcTextSize(name).x);
        ImGuiWindow* list = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).find(SETTINGS_PAGE_LIST_ID) != std::string_view::npos) list = w;
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->Size.x, widest);
        EXPECT_LE(list->Size.x, widest + 2.0f * ImGui::GetStyle().FramePadding.x + 1.0f);
    }
}

TEST_F(ZoomedWindow, SettingsTakeTheirOwnSizeAgainWhenTheWindowHasRoomAgain) {
    for (float zoom : {0.5f, 1.0f, 1.5f}) {
        SCOPED_TRACE(zoom);
        restart_at(zoom);
        App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}}));
        a.settings_open = true;
        const auto size_at = [&](float width, float height) {
            ImGui::GetIO().DisplaySize = ImVec2(width / zoom, height / zoom);
            frame();
            frame();
            ImGuiWindow* w = ImGui::FindWindowByName(SETTINGS_WINDOW_TITLE);
            return w ? w->Size : ImVec2(0.0f, 0.0f);
        };
        // Points, in a main window given in screen pixels.
        const float big_w = 1000.0f, big_h = 900.0f;
        ImVec2 size = size_at(big_w, big_h);
        EXPECT_EQ(size.x, 620.0f);
        EXPECT_EQ(size.y, 440.0f);
        size = size_at(260.0f, 200.0f);
        EXPECT_LE(size.x, 260.0f / zoom);
        EXPECT_LE(size.y, 200.0f / zoom - 28.0f);
        size = size_at(big_w, big_h);
        EXPECT_EQ(size.x, 620.0f) << "grew back";
        EXPECT_EQ(size.y, 440.0f) << "grew back";

        // A size the user gives it is its own from then on.
        ImGui::SetWindowSize(SETTINGS_WINDOW_TITLE, ImVec2(500.0f, 300.0f));
        frame();
        size_at(260.0f, 200.0f);
        size = size_at(big_w, big_h);
        EXPECT_EQ(size.x, 500.0f);
        EXPECT_EQ(size.y, 300.0f);
    }
}

TEST_F(ZoomedWindow, TheCutUpdateOfferShowsWholeWhenHovered) {
    const std::string notes = "Faster emotes, a tab row that scrolls, and menus with room to breathe.";
    for (float zoom : ZOOMS) {
        SCOPED_TRACE(zoom);
        restart_at(zoom);
        App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}}));
        post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.1.2", "ab", "w.exe", notes}, false});
        frame();
        ASSERT_TRUE(a.update.offer);
        hover(ImVec2(20.0f, 28.0f + 15.0f), 0.5);
        const std::string text = "Version 0.1.2 is available. " + notes;
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const bool cut = ImGui::CalcTextSize(text.c_str()).x > display.x * 0.5f;
        ASSERT_TRUE(cut) << "the offer fits the banner: nothing to show";
        ImGuiWindow* tip = shown_tooltip();
        ASSERT_NE(tip, nullptr);
        EXPECT_GE(tip->Pos.x, 0.0f);
        EXPECT_LE(tip->Pos.x + tip->Size.x, display.x + 0.01f);
        // All of it, on as many lines as the window's width asks for.
        const float wrap = tip->ContentSize.x;
        EXPECT_GE(tip->ContentSize.y, ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap).y - 0.01f);
        EXPECT_LE(tip->ContentSize.x, display.x);
    }
}

}  // namespace zoomed_window
}  // namespace wombly::test
