// A frame whose draw data equals the one on screen is not drawn again; any
// change the GL backend would draw differently is (geometry, colour, texture
// coordinates, texture, clip rectangle, display size), and so is any frame
// after the window's contents may have been lost.
#include <gtest/gtest.h>

#include <functional>

#include "host/frame_fingerprint.hpp"
#include "imgui.h"

namespace wombly::host {
namespace {

// Each field is one thing a change below alters; the defaults give the frame presented first. The
// clip from (0,0) to (300,200) holds both the rectangle at (10,10)-(60,30) and the image at
// (100,100)-(128,128), so lowering its bottom to 150 changes only the clip.
struct Drawing {
    ImVec2 display{400.0f, 300.0f};
    ImVec2 at{10.0f, 10.0f};
    ImU32 colour = IM_COL32(200, 100, 50, 255);
    ImTextureID texture = reinterpret_cast<ImTextureID>(intptr_t(7));
    ImVec2 uv_min{0.0f, 0.0f};
    ImVec2 clip_max{300.0f, 200.0f};
};

class FrameSkip : public ::testing::Test {
protected:
    // ImGui's NewFrame needs a built font atlas, and asking for its pixels builds it. A null
    // IniFilename keeps the context from reading or writing a settings file.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Runs one whole ImGui frame on the background draw list, then fingerprints the draw data that
    // Render produced. DeltaTime must be positive for NewFrame to accept the frame.
    FrameFingerprint draw(const Drawing& d) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = d.display;
        io.DeltaTime = 1.0f / 25.0f;
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        list->PushClipRect(ImVec2(0.0f, 0.0f), d.clip_max);
        list->AddRectFilled(d.at, ImVec2(d.at.x + 50.0f, d.at.y + 20.0f), d.colour);
        list->AddImage(d.texture, ImVec2(100.0f, 100.0f), ImVec2(128.0f, 128.0f), d.uv_min, ImVec2(1.0f, 1.0f));
        list->PopClipRect();
        ImGui::Render();
        return frame_fingerprint(*ImGui::GetDrawData());
    }
};

TEST_F(FrameSkip, AnIdenticalFrameIsSkippedAndEveryDrawnChangeIsNot) {
    const Drawing base;
    PresentedFrame on_screen;
    const FrameFingerprint first = draw(base);
    // The second argument says whether the window's contents may have been lost; when true, a
    // render is needed even for an equal frame.
    EXPECT_TRUE(on_screen.needs_render(first, false)) << "nothing is on screen yet";
    on_screen.presented(first);
    EXPECT_FALSE(on_screen.needs_render(draw(base), false));
    EXPECT_TRUE(on_screen.needs_render(draw(base), true)) << "an exposed window is drawn again";

    struct Change {
        const char* what;
        std::function<void(Drawing&)> apply;
    };
    const Change changes[] = {
        {"a moved rectangle", [](Drawing& d) { d.at.x += 1.0f; }},
        {"a colour", [](Drawing& d) { d.colour = IM_COL32(200, 100, 51, 255); }},
        {"texture coordinates (the next frame of an animation)", [](Drawing& d) { d.uv_min.y = 0.5f; }},
        {"a texture", [](Drawing& d) { d.texture = reinterpret_cast<ImTextureID>(intptr_t(8)); }},
        {"a clip rectangle", [](Drawing& d) { d.clip_max.y = 150.0f; }},
        {"the display size", [](Drawing& d) { d.display.x = 401.0f; }},
    };
    // on_screen still holds the base frame throughout, so each change is compared with the base
    // alone and not with the change before it.
    for (const Change& change : changes) {
        Drawing changed = base;
        change.apply(changed);
        EXPECT_TRUE(on_screen.needs_render(draw(changed), false)) << change.what;
    }
    EXPECT_FALSE(on_screen.needs_render(draw(base), false)) << "back to what is on screen";
    // Drops the remembered fingerprint, so the next frame counts as the first again.
    on_screen.forget();
    EXPECT_TRUE(on_screen.needs_render(draw(base), false)) << "a rebuilt atlas";
}

}  // namespace
}  // namespace wombly::host
