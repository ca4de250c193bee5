// The window in the real window host under Xvfb at chat font sizes 14 and
// 16, at zoom 1 and 1.5: the split header's "TW" / "YT" tags show the same
// glyphs at both sizes, and a font size chosen while the window is open shows
// what a start at that size shows, the lines' text badges included.
// The window at 16 is written as font_16_zoom_<zoom>.png in the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

Settings font_settings(float font_size, float zoom) {
    Settings s = Settings::default_settings();
    s.font_size = font_size;
    s.ui_scale = zoom;
    s.show_timestamps = false;  // the two windows run minutes apart
    s.tabs = {TabConfig{"", {SplitConfig{{twitch("alpha"), youtube("@OrskWombly")}}}}};
    return s;
}

// A line with the platform tag of a merged split and a text badge.
void add_badged_line(App& app) {
    ChatMessage m = *chat_line(twitch("alpha"), "bob", "hello there");
    m.badges = std::vector<Badge>{Badge{"SUB", "Subscriber", nullptr, Rgba{0, 120, 0, 255}}};
    app.tabs[0].splits[0].push_message(std::make_shared<const ChatMessage>(std::move(m)), 100);
}

TEST(FontSizeScreenshots, TagsKeepTheirGlyphsAndANewSizeShowsAsAStartAtIt) {
    // One X server for every window: the window host keeps its connection.
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-font-size-");
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);

        // A start at 16.
        std::optional<ScreenPixels> at_16;
        WindowScript fresh;
        auto error = run_scripted_window(
            x.display(), font_settings(16.0f, zoom), scratch.path, fresh,
            [&] {
                fresh.wait_frames(5);
                at_16 = grab_window(x.display(), APP_TITLE);
                take_zoomed_screenshot(x.display(), "font_16", zoom);
            },
            options, add_badged_line);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(at_16);

        // A start at 14, then 16 chosen.
        std::optional<ScreenPixels> at_14;
        bool shows_16 = false;
        WindowScript changed;
        error = run_scripted_window(
            x.display(), font_settings(14.0f, zoom), scratch.path / "changed", changed,
            [&] {
                changed.wait_frames(5);
                at_14 = grab_window(x.display(), APP_TITLE);
                changed.run([&](App& app) { app.settings.font_size = 16.0f; });
                shows_16 = wait_until([&] {
                    const auto now = grab_window(x.display(), APP_TITLE);
                    return now && now->differing(*at_16) == 0;
                });
            },
            options, add_badged_line);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(at_14);
        EXPECT_TRUE(shows_16) << "the window never showed what a start at 16 shows";

        // The header's entries: tags and names, from the split's left edge.
        const int header_top = int(28 * zoom), header_bottom = int(56 * zoom);
        EXPECT_EQ(at_14->differing(*at_16, 0, header_top, int(200 * zoom), header_bottom), 0u)
            << "the header's tags changed with the chat font size";
    }
}

}  // namespace
}  // namespace wombly::test
