// The chat list in the real window host under Xvfb, at zoom 1 and 1.5, with
// the pointer moved through the X server: a link under the Settings window
// shows no tooltip while the pointer is over that window, and shows it once
// the window is closed. Both are written as hover_<what>_zoom_<zoom>.png in
// the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "app/settings_window.hpp"
#include "imgui_internal.h"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

// Lines of a one-letter name and a link, whose hover text is its address.
void add_link_lines(App& app) {
    const std::string url = "https://example.com/under";  // whole: a long one is cut into pieces without a tooltip
    for (int i = 0; i < 15; ++i) {
        ChatMessage m = *chat_line(twitch("alpha"), "a", url);
        MessageSpan::Link link;
        link.text = text_range(0, url.size());
        link.url.emplace(url);
        m.set_text(m.text(), {MessageSpan{std::move(link)}});
        app.tabs[0].splits[0].push_message(std::make_shared<const ChatMessage>(std::move(m)), 100);
    }
}

TEST(HoverUnderWindowsScreenshots, ALinkUnderTheSettingsWindowShowsNoTooltip) {
    // The pointer starts in the middle of the screen, off the window.
    Xvfb x("1200x760x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-hover-");
        Settings settings = settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}});
        settings.ui_scale = zoom;
        settings.show_timestamps = false;
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);
        // In the Settings window's page list, below its names: over a line's
        // link, and over the empty list below the lines (points).
        const auto at = [&](float px, float py) { return std::make_pair(int(px * zoom), int(py * zoom)); };
        const auto over_link = at(50.0f, 250.0f), over_nothing = at(50.0f, 420.0f);
        std::optional<ScreenPixels> covered_link, covered_nothing, open_link, open_nothing;
        const auto rest_at = [&](WindowScript& script, std::pair<int, int> p, std::optional<ScreenPixels>& out) {
            if (move_pointer(x.display(), p.first, p.second) && script.wait_frames(4))
                out = grab_window(x.display(), APP_TITLE);
        };
        const auto shot = [&](const char* what) {
            take_zoomed_screenshot(x.display(), std::string("hover_") + what, zoom);
        };
        WindowScript script;
        const auto error = run_scripted_window(
            x.display(), settings, scratch.path, script,
            [&] {
                script.run([](App& app) { app.settings_open = true; });
                // Over the first lines, as a user may move it.
                script.run([](App&) { ImGui::SetWindowPos(SETTINGS_WINDOW_TITLE, ImVec2(0.0f, TAB_BAR_HEIGHT)); });
                rest_at(script, over_link, covered_link);
                shot("under_settings");
                rest_at(script, over_nothing, covered_nothing);
                script.run([](App& app) { app.settings_open = false; });
                rest_at(script, over_link, open_link);
                shot("uncovered");
                rest_at(script, over_nothing, open_nothing);
                move_pointer(x.display(), 1100, 700);
            },
            options, add_link_lines);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(covered_link && covered_nothing && open_link && open_nothing);
        EXPECT_EQ(covered_link->differing(*covered_nothing), 0u) << "something showed through the Settings window";
        EXPECT_GT(open_link->differing(*open_nothing), 100u) << "the link's tooltip did not show (the test sees nothing)";
    }
}

}  // namespace
}  // namespace wombly::test
