// Texts that do not fit, in the real window host under Xvfb at zoom 1 and 1.5
// with two splits side by side: the header's status tooltip wraps inside the
// window, and the input row's hint and a long channel name in the header end
// with an ellipsis where they are cut. Written as cut_text_zoom_<zoom>.png in
// the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

const Source LONG_NAMED = twitch("a_channel_with_a_rather_long_name");

TEST(CutTextScreenshots, TooltipWrapsInsideTheWindowAndCutTextsEndWithAnEllipsis) {
    Xvfb x("1200x760x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-cut-text-");
        Settings settings = settings_with({TabConfig{"", {SplitConfig{{LONG_NAMED}}, SplitConfig{{twitch("beta")}}}}});
        settings.ui_scale = zoom;
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);
        std::optional<ScreenPixels> hovered, away;
        WindowScript script;
        const auto error = run_scripted_window(
            x.display(), settings, scratch.path, script,
            [&] {
                script.run([](App& app) {
                    app.source_status[LONG_NAMED] = {
                        "Disconnected: the connection was closed by the server while the chat was being read, "
                        "retrying in 5 seconds",
                        false};
                });
                // On the first split's header, near the window's right half.
                if (move_pointer(x.display(), int(60 * zoom), int(42 * zoom)) && script.wait_frames(4))
                    hovered = grab_window(x.display(), APP_TITLE);
                take_zoomed_screenshot(x.display(), "cut_text", zoom);
                if (move_pointer(x.display(), 1100, 700) && script.wait_frames(4))
                    away = grab_window(x.display(), APP_TITLE);
            },
            options);
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(hovered && away);
        const ScreenPixels& shown = *away;
        const auto at = [&](float points) { return int(std::lround(points * zoom)); };
        // Every pixel of [x0, x1) x [y0, y1) (points) in the colour.
        const auto all_of = [&](Rgba c, float x0, float y0, float x1, float y1) {
            const size_t n = size_t(at(x1) - at(x0)) * size_t(at(y1) - at(y0));
            return shown.count(c.r, c.g, c.b, at(x0), at(y0), at(x1), at(y1)) == n;
        };

        // The tooltip is what the pointer on the header changes: it ends inside the window.
        const std::optional<PixelRect> tip = hovered->changed_box(*away);
        ASSERT_TRUE(tip);
        EXPECT_LT(tip->x1, shown.width) << "the tooltip runs to the window's edge";

        // The two splits side by side, in points; the first ends a point short of half.
        const float half = 460.0f / zoom / 2.0f;
        for (float right : {half - 1.0f, 2.0f * half}) {
            SCOPED_TRACE("the split ending at " + std::to_string(right));
            // The header's entries stop 78 points before its right end: a cut name
            // ends before that, leaving the header's own colour.
            const float entries_end = right - 78.0f;
            EXPECT_TRUE(all_of(Rgba{30, 30, 30, 255}, entries_end - 3.0f, 32.0f, entries_end, 52.0f))
                << "a name runs into the header's buttons";
            // The input row's field ends 68 points before the split's right end:
            // its hint ends before the field's own padding of 6 points.
            const float field_right = right - 68.0f, row_top = 720.0f / zoom - 34.0f;
            EXPECT_TRUE(all_of(Rgba{34, 34, 34, 255}, field_right - 5.0f, row_top + 10.0f, field_right - 1.0f,
                               row_top + 24.0f))
                << "the hint runs to the field's edge";
        }
    }
}

}  // namespace
}  // namespace wombly::test
