// The panel and split backgrounds equal the window's clear colour, so the App
// leaves them to the clear: drawn in a real GL context under Xvfb, a frame
// with those fills and the same frame without them give the same pixels.
#include "app/app_fixture.hpp"
#include "support/gl_window.hpp"

namespace wombly::test {
namespace {

struct Scene {
    const char* name;
    int width;
    int splits;
    bool alternate_rows;
};

class ClearBackgrounds : public AppTest {
protected:
    // The frame's pixels as the host draws them: cleared, then the draw data.
    std::vector<uint8_t> render(int width, int height) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
        frame(1.0 / 25.0);
        glViewport(0, 0, width, height);
        glClearColor(18 / 255.0f, 18 / 255.0f, 18 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static int vertices() {
        const ImDrawData& data = *ImGui::GetDrawData();
        return data.TotalVtxCount;
    }
};

TEST_F(ClearBackgrounds, FramesWithAndWithoutTheFillsAreTheSamePixels) {
    constexpr int HEIGHT = 720;
    GlWindow gl(1000, HEIGHT, "clear backgrounds");
    if (gl.unavailable()) GTEST_SKIP() << *gl.unavailable();

    // Split widths that are whole and that are not (the separators' soft
    // edges then fall on pixels the next split's background used to cover),
    // and a tab without splits.
    const Scene scenes[] = {
        {"four splits, 460 wide", 460, 4, false},
        {"three splits, 460 wide", 460, 3, true},
        {"two splits, 1000 wide", 1000, 2, false},
        {"no splits", 460, 0, false},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const char* channels[] = {"a", "b", "c", "d"};
        TabConfig tab{"", {}};
        for (int i = 0; i < scene.splits; ++i) tab.splits.push_back(SplitConfig{{twitch(channels[i])}});
        Settings s = settings_with({tab});
        s.alternate_rows = scene.alternate_rows;
        App& a = start(std::move(s));
        for (int i = 0; i < 120; ++i)
            post(UiEvent::Message{chat_line(twitch(channels[i % 4]), "user" + std::to_string(i % 7),
                                            "line " + std::to_string(i) + " with words enough to wrap in a narrow split")});
        for (int i = 0; i < 3; ++i) render(scene.width, HEIGHT);

        a.fill_clear_backgrounds = true;
        const std::vector<uint8_t> filled = render(scene.width, HEIGHT);
        const int filled_vertices = vertices();
        const std::vector<uint8_t> filled_again = render(scene.width, HEIGHT);
        a.fill_clear_backgrounds = false;
        const std::vector<uint8_t> left_to_clear = render(scene.width, HEIGHT);

        ASSERT_EQ(filled, filled_again) << "the scene itself changes from frame to frame";
        EXPECT_LT(vertices(), filled_vertices) << "the fills were not left out";
        EXPECT_EQ(differing_bytes(filled, left_to_clear), 0u);
        app.reset();
    }
}

}  // namespace
}  // namespace wombly::test
