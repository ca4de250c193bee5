// A frame that changes one split is drawn and shown there alone: under Xvfb
// with software GL, the window after such a partial frame shows the same
// pixels as after drawing and swapping the whole frame.
#include "app/app_fixture.hpp"
#include "host/present.hpp"
#include "support/gl_window.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <dlfcn.h>

#include <cstring>

namespace wombly::test {
namespace {

constexpr int WIDTH = 460, HEIGHT = 720;

class PartialFrames : public AppTest {
protected:
    // Builds the App's next frame and shows the pixels it changes, or all.
    host::Damage show_frame(host::Presenter& presenter, bool whole) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::GetIO().DisplaySize = ImVec2(float(WIDTH), float(HEIGHT));
        frame(1.0 / 25.0);
        ImDrawData& data = *ImGui::GetDrawData();
        host::DrawnFrame drawn = host::drawn_frame(data);
        const host::Damage damage = on_screen.damage(drawn, whole);
        if (!damage.empty()) presenter.present(data, damage);
        on_screen.presented(std::move(drawn));
        return damage;
    }
    // What the window shows, as the X server has it. Xlib is GLFW's, already
    // loaded; the test program does not link it itself.
    static std::vector<uint8_t> window_pixels(GLFWwindow* window) {
        glFinish();
        using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
        const auto get_image = reinterpret_cast<GetImage>(dlsym(RTLD_DEFAULT, "XGetImage"));
        if (!get_image) return {};
        XImage* image = get_image(glfwGetX11Display(), glfwGetX11Window(window), 0, 0, WIDTH, HEIGHT, ~0UL, ZPixmap);
        if (!image) return {};
        std::vector<uint8_t> pixels(size_t(image->bytes_per_line) * size_t(image->height));
        std::memcpy(pixels.data(), image->data, pixels.size());
        image->f.destroy_image(image);
        return pixels;
    }
    void post_line(const char* channel, int n) {
        post(UiEvent::Message{chat_line(twitch(channel), "user" + std::to_string(n % 7),
                                        "line " + std::to_string(n) + " with words enough to wrap in a narrow split")});
    }
    host::PresentedFrame on_screen;
};

TEST_F(PartialFrames, ShowTheSamePixelsAsWholeFrames) {
    GlWindow gl(WIDTH, HEIGHT, "partial frames");
    if (gl.unavailable()) GTEST_SKIP() << *gl.unavailable();
    host::Presenter presenter(gl.window());
    if (!presenter.shows_parts()) GTEST_SKIP() << "this GL shows whole frames only";

    const char* channels[] = {"a", "b", "c", "d"};
    TabConfig tab{"", {}};
    for (const char* c : channels) tab.splits.push_back(SplitConfig{{twitch(c)}});
    start(settings_with({tab}));
    int n = 0;
    for (; n < 120; ++n) post_line(channels[n % 4], n);
    for (int i = 0; i < 3; ++i) show_frame(presenter, true);

    // A line into the second split, then into the first and the last (two
    // boxes), then into all four.
    const std::vector<std::vector<const char*>> rounds = {{"b"}, {"a", "d"}, {"a", "b", "c", "d"}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(std::to_string(round.size()) + " splits changed");
        for (const char* c : round) post_line(c, n++);
        const host::Damage damage = show_frame(presenter, false);
        ASSERT_FALSE(damage.empty());
        if (round.size() < 4) {
            EXPECT_NE(damage, host::Damage(host::PixelBox{0, 0, WIDTH, HEIGHT}));
        }
        const std::vector<uint8_t> partial = window_pixels(gl.window());

        ASSERT_TRUE(show_frame(presenter, false).empty()) << "the scene changes from frame to frame";
        show_frame(presenter, true);
        const std::vector<uint8_t> whole = window_pixels(gl.window());
        ASSERT_FALSE(whole.empty()) << "the window's pixels could not be read";
        EXPECT_EQ(differing_bytes(whole, partial), 0u);
    }
    app.reset();
}

// The window can change size between the frame's start and its copy to the
// window: the copy then reaches past the GL's new, smaller buffer, which the
// X server refuses. The program must go on and show the next frame whole.
TEST_F(PartialFrames, ACopyThatARaceWithAResizeSpoilsDoesNotEndTheProgram) {
    GlWindow gl(WIDTH, HEIGHT, "partial frame after a resize");
    if (gl.unavailable()) GTEST_SKIP() << *gl.unavailable();
    host::Presenter presenter(gl.window());
    if (!presenter.shows_parts()) GTEST_SKIP() << "this GL shows whole frames only";

    TabConfig tab{"", {}};
    tab.splits.push_back(SplitConfig{{twitch("a")}});
    start(settings_with({tab}));
    int n = 0;
    for (; n < 60; ++n) post_line("a", n);
    show_frame(presenter, true);

    // Smaller at once, behind the toolkit's back: its frame still has the old size.
    Display* display = glfwGetX11Display();
    XResizeWindow(display, glfwGetX11Window(gl.window()), WIDTH, HEIGHT / 3);
    XSync(display, False);
    post_line("a", n++);
    ASSERT_FALSE(show_frame(presenter, false).empty());
    XSync(display, False);  // the server's answer to the copy arrives here

    glfwPollEvents();
    EXPECT_FALSE(show_frame(presenter, true).empty());
    XSync(display, False);
    app.reset();
}

}  // namespace
}  // namespace wombly::test
