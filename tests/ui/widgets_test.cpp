// The header's glyphs, drawn into a headless frame and measured from the draw
// list; texts cut to a width with an ellipsis.
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

TEST(HeaderIcons, GlyphsFillTheirTenPointBox) {
    HeadlessGui gui;
    const ImVec2 c{100, 50};
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    struct Case {
        Icon icon;
        float top, bottom;  // relative to the centre
    };
    for (Case k : {Case{Icon::Close, -5, 5}, Case{Icon::Add, -5, 5}, Case{Icon::Menu, -4, 4}}) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("icons", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        draw_icon(ImGui::GetWindowDrawList(), k.icon, c, white);
        ImGui::End();
        ImGui::Render();
        SCOPED_TRACE(static_cast<int>(k.icon));
        std::optional<ImRect> box = bounds_of_color(white);
        ASSERT_TRUE(box);
        // Lines are drawn through pixel centres, half a point in.
        EXPECT_NEAR(box->Min.x, c.x - 5 + 0.5f, 0.75f);
        EXPECT_NEAR(box->Max.x, c.x + 5 + 0.5f, 0.75f);
        EXPECT_NEAR(box->Min.y, c.y + k.top + 0.5f, 0.75f);
        EXPECT_NEAR(box->Max.y, c.y + k.bottom + 0.5f, 0.75f);
    }
}

TEST(CutToWidth, WholeOrCutAfterAWholeCharacterWithAnEllipsis) {
    // Every character, the ellipsis too, one unit wide.
    const auto chars = [](std::string_view s) { return float(FixedMeasurer::chars(s)); };
    const struct {
        const char* text;
        float width;
        const char* shown;
    } cases[] = {
        {"hello", 5.0f, "hello"},
        {"hello", 4.0f, "hel\xE2\x80\xA6"},
        {"hello world", 7.0f, "hello\xE2\x80\xA6"},  // no space before the ellipsis
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2.0f, "\xE6\x97\xA5\xE2\x80\xA6"},
        {"hello", 1.0f, "\xE2\x80\xA6"},
        {"hello", 0.5f, ""},
        {"", 0.0f, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        EXPECT_EQ(cut_to_width(c.text, c.width, chars), c.shown);
    }
}

}  // namespace
}  // namespace wombly
