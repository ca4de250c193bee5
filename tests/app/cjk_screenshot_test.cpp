// Chinese text under Latin text in the real window host under Xvfb at zoom 1
// and 1.5, after the first CJK line has loaded the CJK fonts: the ideographs
// are drawn at the body font's size, their ink clearly taller than a Latin
// capital's. Written as cjk_zoom_<zoom>.png in the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

// Rows of the window holding text's grey ink (the lines' text is #E6E6E6,
// anti-aliased on the dark background), within [y0, y1).
std::pair<int, int> grey_ink_rows(const ScreenPixels& s, int y0, int y1) {
    int top = -1, bottom = -1;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const uint8_t* p = &s.rgb[(size_t(y) * size_t(s.width) + size_t(x)) * 3];
            if (p[0] == p[1] && p[1] == p[2] && p[0] > 120) {
                if (top < 0) top = y;
                bottom = y + 1;
                break;
            }
        }
    }
    return {top, bottom};
}

TEST(CjkScreenshots, IdeographsAreDrawnAtTheBodyFontsSize) {
    Xvfb x("1200x760x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-cjk-");
        Settings settings = settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}});
        settings.ui_scale = zoom;
        settings.show_timestamps = false;
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);
        // The first line's row, then the second's (points): tab row, header, 3 above the first line.
        const float row_height = 14.0f + 6.0f;
        const float first_top = 28.0f + 28.0f;
        std::pair<int, int> latin{-1, -1}, cjk{-1, -1};
        WindowScript script;
        const auto error = run_scripted_window(
            x.display(), settings, scratch.path, script,
            [&] {
                // The CJK fonts load and the glyphs are baked within a second or so.
                wait_until([&] {
                    const auto s = grab_window(x.display(), APP_TITLE);
                    if (!s) return false;
                    latin = grey_ink_rows(*s, int(first_top * zoom), int((first_top + row_height) * zoom));
                    cjk = grey_ink_rows(*s, int((first_top + row_height + 1.0f) * zoom),
                                        int((first_top + 2.0f * row_height + 1.0f) * zoom));
                    return latin.first >= 0 && cjk.first >= 0 && script.drawn() > 40;
                });
                take_zoomed_screenshot(x.display(), "cjk", zoom);
            },
            options, [](App& app) {
                // As the chat worker delivers a line with CJK characters.
                app.event_tx.send(UiEvent{UiEvent::NeedCjkFonts{}});
                for (const char* text : {"HHHH", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"})
                    app.event_tx.send(UiEvent{UiEvent::Message{chat_line(twitch("alpha"), "a", text)}});
            });
        ASSERT_FALSE(error) << *error;
        ASSERT_GE(latin.first, 0);
        ASSERT_GE(cjk.first, 0);
        // At one size an ideograph fills nearly the whole em and a Latin capital
        // three quarters of it: drawn from fonts whose ems match, the ideographs'
        // ink stands clearly taller than the capitals'.
        EXPECT_GE(float(cjk.second - cjk.first), 1.15f * float(latin.second - latin.first))
            << "capitals on rows " << latin.first << ".." << latin.second << ", ideographs on " << cjk.first << ".."
            << cjk.second;
    }
}

}  // namespace
}  // namespace wombly::test
