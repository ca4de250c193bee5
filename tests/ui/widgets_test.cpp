// The header's glyphs, drawn into a headless frame and measured from the draw list.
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

}  // namespace
}  // namespace wombly
