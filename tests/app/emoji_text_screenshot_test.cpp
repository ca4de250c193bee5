// Emoji typed into tab names and input rows, in the real window host under
// Xvfb at zoom 1 and 1.5: they are drawn with a glyph of their own, not the
// replacement character's, and a variation selector after one draws nothing.
// Written as emoji_text_zoom_<zoom>.png in the build folder.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/hosted_window.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

const std::string SMILE = "\xF0\x9F\x99\x82";         // U+1F642
const std::string REPLACEMENT = "\xEF\xBF\xBD";       // U+FFFD
const std::string HEART = "\xE2\x9D\xA4";             // U+2764
const std::string EMOJI_STYLE = "\xEF\xB8\x8F";       // U+FE0F

Tab titled(App& app, std::string title) {
    Tab tab;
    tab.title = std::move(title);
    tab.splits.emplace_back(++app.next_split_id, std::vector<Source>{twitch("alpha")});
    return tab;
}

TEST(EmojiTextScreenshots, EmojiInTabNamesAndInputsHaveGlyphsOfTheirOwn) {
    Xvfb x("1200x760x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    for (float zoom : {1.0f, 1.5f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const ScratchDir scratch("wombly-emoji-text-");
        Settings settings = settings_with({TabConfig{"shown", {SplitConfig{{twitch("alpha")}}, SplitConfig{{twitch("beta")}}}}});
        settings.ui_scale = zoom;
        // Wide enough for every tab.
        const float width = 900.0f;
        host::WindowOptions options;
        options.position = std::make_pair(0.0f, 0.0f);
        options.width = width;
        std::optional<ScreenPixels> shown;
        std::vector<TabRowBox> tabs;
        WindowScript script;
        const auto error = run_scripted_window(
            x.display(), settings, scratch.path, script,
            [&] {
                // The glyphs are baked within a second of their first frame: frames
                // come every 30 ms.
                script.run([&](App& app) { tabs = app.tab_row.last.tabs; }, 40);
                shown = grab_window(x.display(), APP_TITLE);
                take_zoomed_screenshot(x.display(), "emoji_text", zoom);
            },
            options, [](App& app) {
                for (std::string title : {SMILE + " x", REPLACEMENT + " x", HEART + EMOJI_STYLE + " x", HEART + " x"})
                    app.tabs.push_back(titled(app, title));
                app.tabs[0].splits[0].input = SMILE;
                app.tabs[0].splits[1].input = REPLACEMENT;
            });
        ASSERT_FALSE(error) << *error;
        ASSERT_TRUE(shown);
        ASSERT_EQ(tabs.size(), 5u);
        const auto at = [&](float points) { return int(std::lround(points * zoom)); };
        // The first 20 points of two tabs' labels, compared pixel by pixel.
        const auto labels_differ = [&](size_t a, size_t b) {
            size_t differing = 0;
            for (int dy = at(4.0f); dy < at(24.0f); ++dy)
                for (int dx = 0; dx < at(20.0f); ++dx) {
                    const auto px = [&](const TabRowBox& box) {
                        return &shown->rgb[(size_t(dy) * size_t(shown->width) + size_t(at(box.min.x) + dx)) * 3];
                    };
                    differing += !std::equal(px(tabs[a]), px(tabs[a]) + 3, px(tabs[b]));
                }
            return differing;
        };
        EXPECT_GT(labels_differ(1, 2), 0u) << "the emoji is drawn as the replacement character";
        EXPECT_EQ(labels_differ(3, 4), 0u) << "the variation selector draws something";
        // The two input rows side by side: the first holds the emoji, the second
        // the replacement character.
        const float half = width / zoom / 2.0f, row_top = 720.0f / zoom - 34.0f;
        size_t inputs_differing = 0;
        for (int y = at(row_top + 4.0f); y < at(row_top + 30.0f); ++y)
            for (int dx = 0; dx < at(40.0f); ++dx) {
                const uint8_t* a = &shown->rgb[(size_t(y) * size_t(shown->width) + size_t(at(6.0f) + dx)) * 3];
                const uint8_t* b = &shown->rgb[(size_t(y) * size_t(shown->width) + size_t(at(half + 6.0f) + dx)) * 3];
                inputs_differing += !std::equal(a, a + 3, b);
            }
        EXPECT_GT(inputs_differing, 0u) << "the emoji in the input row is drawn as the replacement character";
    }
}

}  // namespace
}  // namespace wombly::test
