// The Settings window in the real window host under Xvfb while the main
// window is resized without a window manager, at zoom 1 and 1.5: it shrinks
// with a window too small for it and takes its own size again once the room
// is back, its title bar below the tab row throughout. The grown window is
// written as settings_grown_zoom_<zoom>.png in the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "app/settings_window.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

// The toolkit's title bar of the focused window.
constexpr uint8_t FOCUSED_TITLE[] = {41, 74, 122};

struct TitleBar {
    int top = -1;    // first row of the window that shows it
    int width = 0;   // pixels of it in its widest row
};

TitleBar title_bar(const ScreenPixels& window) {
    TitleBar bar;
    for (int y = 0; y < window.height; ++y) {
        const int n = int(window.count(FOCUSED_TITLE[0], FOCUSED_TITLE[1], FOCUSED_TITLE[2], 0, y, window.width, y + 1));
        if (n > 0 && bar.top < 0) bar.top = y;
        bar.width = std::max(bar.width, n);
    }
    return bar;
}

TEST(SettingsResizeScreenshots, SettingsShrinkWithTheWindowAndGrowBack) {
    // The pointer, in the middle of the screen, stays off the window.
    Xvfb x("2000x1100x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-settings-resize-");
        Settings settings = settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}});
        settings.ui_scale = zoom;
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);
        options.width = 1000.0f;
        options.height = 900.0f;
        std::vector<std::pair<std::string, TitleBar>> seen;
        WindowScript script;
        const auto error = run_scripted_window(
            x.display(), settings, scratch.path, script,
            [&] {
                const std::pair<int, int> sizes[] = {{1000, 900}, {260, 200}, {1000, 900}, {500, 500}, {1000, 900}};
                for (const auto& [w, h] : sizes) {
                    if (!resize_window(x.display(), APP_TITLE, w, h) || !script.wait_frames(5)) return;
                    const auto pixels = grab_window(x.display(), APP_TITLE);
                    seen.emplace_back(std::to_string(w) + "x" + std::to_string(h), pixels ? title_bar(*pixels) : TitleBar{});
                }
                take_zoomed_screenshot(x.display(), "settings_grown", zoom);
            },
            options,
            [](App& app) {
                app.settings_open = true;
                app.settings_view.page = static_cast<uint8_t>(SettingsPage::Appearance);
            });
        ASSERT_FALSE(error) << *error;
        ASSERT_EQ(seen.size(), 5u);
        const int own_width = int(620.0f * zoom);
        for (const auto& [size, bar] : seen) {
            SCOPED_TRACE(size);
            EXPECT_GE(bar.top, int(28.0f * zoom)) << "the title bar is below the tab row";
            if (size == "1000x900") {
                EXPECT_NEAR(bar.width, own_width, 3.0f * zoom + 1.0f) << "the window's own width, but for its rounded corners";
            } else {
                EXPECT_LE(bar.width, std::stoi(size)) << "inside the main window";
                EXPECT_GT(bar.width, 0);
            }
        }
    }
}

}  // namespace
}  // namespace wombly::test
