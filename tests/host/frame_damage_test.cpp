// A frame draws only what it changes against the frame on screen: nothing
// when its draw data shows the same, the boxes of the commands that changed
// when it does (a split that gained a line, not the splits beside it), and
// everything after the window's contents may have been lost or when the two
// frames cannot be compared command by command.
#include <gtest/gtest.h>

#include <functional>

#include "host/frame_damage.hpp"
#include "imgui.h"

namespace wombly::host {
namespace {

// A 400 x 300 display: rectangles in a clip on the left, an image in a clip
// on the right, both in one draw list.
struct Drawing {
    ImVec2 display{400.0f, 300.0f};
    ImVec2 at{10.0f, 10.0f};
    int rectangles = 1;  // more of them move the image's vertices in the buffer
    ImU32 colour = IM_COL32(200, 100, 50, 255);
    ImTextureID texture = reinterpret_cast<ImTextureID>(intptr_t(7));
    ImVec2 uv_min{0.0f, 0.0f};
    float left_clip_bottom = 200.0f;
    bool image_first = false;
    bool foreground = false;  // a second draw list
};

// GL's window coordinates: rows count from the bottom of the 300-pixel display.
constexpr PixelBox LEFT_CLIP{0, 100, 200, 300};
constexpr PixelBox RIGHT_CLIP{200, 0, 400, 300};
constexpr PixelBox WHOLE{0, 0, 400, 300};

enum class Side { Left, Right, Both, Across, Whole };

// Damage held to the side(s) that changed: within their clips, missing the other.
::testing::AssertionResult on_side(const Damage& damage, Side side) {
    const auto within = [&](const PixelBox& clip) {
        for (const PixelBox& b : damage.boxes())
            if (b.intersected(clip) != b) return false;
        return !damage.empty();
    };
    bool ok = false;
    switch (side) {
    case Side::Left: ok = within(LEFT_CLIP); break;
    case Side::Right: ok = within(RIGHT_CLIP); break;
    case Side::Both:
        ok = damage.boxes().size() == 2 && damage.reaches(LEFT_CLIP) && damage.reaches(RIGHT_CLIP);
        break;
    case Side::Across: ok = damage.reaches(LEFT_CLIP) && damage.reaches(RIGHT_CLIP); break;
    case Side::Whole: ok = damage == Damage(WHOLE); break;
    }
    if (ok) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "damage:";
    for (const PixelBox& b : damage.boxes()) failure << " [" << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1 << "]";
    return failure;
}

class FrameDamage : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    DrawnFrame draw(const Drawing& d) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = d.display;
        io.DeltaTime = 1.0f / 25.0f;
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        const auto left = [&] {
            list->PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(200.0f, d.left_clip_bottom));
            for (int i = 0; i < d.rectangles; ++i)
                list->AddRectFilled(ImVec2(d.at.x, d.at.y + 30.0f * float(i)),
                                    ImVec2(d.at.x + 50.0f, d.at.y + 30.0f * float(i) + 20.0f), d.colour);
            list->PopClipRect();
        };
        const auto right = [&] {
            list->PushClipRect(ImVec2(200.0f, 0.0f), ImVec2(400.0f, 300.0f));
            list->AddImage(d.texture, ImVec2(250.0f, 100.0f), ImVec2(278.0f, 128.0f), d.uv_min, ImVec2(1.0f, 1.0f));
            list->PopClipRect();
        };
        if (d.image_first) {
            right();
            left();
        } else {
            left();
            right();
        }
        if (d.foreground) ImGui::GetForegroundDrawList()->AddLine(ImVec2(0.0f, 0.0f), ImVec2(10.0f, 10.0f), d.colour);
        ImGui::Render();
        return drawn_frame(*ImGui::GetDrawData());
    }
};

TEST_F(FrameDamage, AFrameChangesTheBoxesOfTheCommandsThatChanged) {
    const Drawing base;
    PresentedFrame on_screen;
    EXPECT_EQ(on_screen.damage(draw(base), false), Damage(WHOLE)) << "nothing is on screen yet";
    on_screen.presented(draw(base));
    EXPECT_TRUE(on_screen.damage(draw(base), false).empty()) << "the same frame again";
    EXPECT_EQ(on_screen.damage(draw(base), true), Damage(WHOLE)) << "an exposed window is drawn again";

    struct Change {
        const char* what;
        std::function<void(Drawing&)> apply;
        Side side;
    };
    const Change changes[] = {
        {"a moved rectangle", [](Drawing& d) { d.at.x += 1.0f; }, Side::Left},
        {"a colour", [](Drawing& d) { d.colour = IM_COL32(200, 100, 51, 255); }, Side::Left},
        {"a line more on the left: the image's vertices move in the buffer", [](Drawing& d) { d.rectangles = 3; }, Side::Left},
        {"texture coordinates (the next frame of an animation)", [](Drawing& d) { d.uv_min.y = 0.5f; }, Side::Right},
        {"a texture", [](Drawing& d) { d.texture = reinterpret_cast<ImTextureID>(intptr_t(8)); }, Side::Right},
        {"both sides: two boxes, not the bounds of both",
         [](Drawing& d) {
             d.colour = IM_COL32(200, 100, 51, 255);
             d.uv_min.y = 0.5f;
         },
         Side::Both},
        {"a clip rectangle: the old box and the new", [](Drawing& d) { d.left_clip_bottom = 150.0f; }, Side::Left},
        {"the same commands in another order: all the list draws", [](Drawing& d) { d.image_first = true; }, Side::Across},
        {"a draw list more", [](Drawing& d) { d.foreground = true; }, Side::Whole},
    };
    for (const Change& change : changes) {
        Drawing changed = base;
        change.apply(changed);
        EXPECT_TRUE(on_side(on_screen.damage(draw(changed), false), change.side)) << change.what;
    }
    Drawing wider = base;
    wider.display.x = 401.0f;
    EXPECT_EQ(on_screen.damage(draw(wider), false), Damage(PixelBox{0, 0, 401, 300})) << "the display size";
    EXPECT_TRUE(on_screen.damage(draw(base), false).empty()) << "back to what is on screen";
    on_screen.forget();
    EXPECT_EQ(on_screen.damage(draw(base), false), Damage(WHOLE)) << "a rebuilt atlas";
}

TEST_F(FrameDamage, CommandsAndTrianglesMissingTheDamageAreLeftOut) {
    Drawing three_rectangles;
    three_rectangles.rectangles = 3;  // at rows 10, 40 and 70 from the top
    draw(three_rectangles);
    ImDrawData& data = *ImGui::GetDrawData();
    // A few pixels of the second rectangle (rows 50 and 51 from the top).
    keep_commands_reaching(data, Damage(PixelBox{20, 248, 30, 250}));
    std::vector<unsigned> elements;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
            if (!command_scissor(data, cmd).empty()) elements.push_back(cmd.ElemCount);
    EXPECT_EQ(elements, std::vector<unsigned>{6}) << "the second rectangle's two triangles, not the image";
}

TEST(DamageBoxes, OverlappingBoxesMergeAndTooManyBecomeTheirBounds) {
    Damage d;
    d.add(PixelBox{0, 0, 10, 10});
    d.add(PixelBox{20, 0, 30, 10});
    d.add(PixelBox{40, 0, 50, 10});
    EXPECT_EQ(d.boxes().size(), 3u) << "apart: three boxes";
    d.add(PixelBox{5, 5, 45, 8});  // overlaps all three
    EXPECT_EQ(d.boxes(), std::vector<PixelBox>{(PixelBox{0, 0, 50, 10})});
    Damage many;
    const auto box = [](int i) { return PixelBox{i * 10, 0, i * 10 + 5, 5}; };
    for (int i = 0; i < 40; ++i) many.add(box(i));
    EXPECT_LE(many.boxes().size(), 16u);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(many.reaches(box(i))) << i;
}

}  // namespace
}  // namespace wombly::host
