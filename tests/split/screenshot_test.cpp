// A split with a few styled lines drawn in a real GLFW + OpenGL window on a
// private Xvfb display, read back with glReadPixels and written as a PNG
// (view_screenshot.png in the build folder) for a person to look at. The
// test checks the colours the lines must show at their rows.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <png.h>

#include <cstring>
#include <filesystem>

#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "split/split.hpp"
#include "support/e2e_support.hpp"
#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

constexpr int WIN_W = 460;
constexpr int WIN_H = 420;
constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/";

TextureId checker_texture(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(28 * 28 * 4);
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x) {
            bool on = ((x / 7) + (y / 7)) % 2 == 0;
            uint8_t* p = &px[static_cast<size_t>((y * 28 + x) * 4)];
            p[0] = on ? r : 255;
            p[1] = on ? g : 255;
            p[2] = on ? b : 255;
            p[3] = 255;
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 28, 28, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return tex;
}

struct Pixel {
    int r, g, b;
};

class Screenshot {
public:
    Screenshot(std::vector<uint8_t> rgba) : rgba_(std::move(rgba)) {}
    // (x, y) from the top-left corner.
    Pixel at(int x, int y) const {
        const uint8_t* p = &rgba_[static_cast<size_t>((y * WIN_W + x) * 4)];
        return {p[0], p[1], p[2]};
    }
    bool write_png(const std::string& path) const {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = WIN_W;
        img.height = WIN_H;
        img.format = PNG_FORMAT_RGBA;
        return png_image_write_to_file(&img, path.c_str(), 0, rgba_.data(), 0, nullptr) != 0;
    }

private:
    std::vector<uint8_t> rgba_;
};

void expect_near(Pixel got, Pixel want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 3) << what;
    EXPECT_NEAR(got.g, want.g, 3) << what;
    EXPECT_NEAR(got.b, want.b, 3) << what;
}

// Closing the display unloads Mesa's DRI driver, and with it the globals
// that still point at what the driver allocated; the leak check at exit then
// counts those blocks as lost. Keeping the driver mapped leaves them
// reachable, so the check sees only what this process really lost.
void keep_gl_drivers_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/")) {
                // RTLD_NOLOAD takes a reference to the loaded driver only.
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

// GLFW, the window and the Dear ImGui backends, torn down in reverse on
// every way out of the test, a failed assertion included.
struct RealWindow {
    bool glfw = false;
    GLFWwindow* window = nullptr;
    bool imgui = false, glfw_backend = false, gl_backend = false;
    ~RealWindow() {
        font_registry().clear();
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_backend) ImGui_ImplGlfw_Shutdown();
        if (imgui) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        keep_gl_drivers_loaded();
        if (glfw) glfwTerminate();
    }
};

TEST(ViewScreenshot, StyledLinesInARealWindow) {
    // Our own X server, so the test needs no display of the machine it runs on.
    test::Xvfb x(std::to_string(WIN_W + 40) + "x" + std::to_string(WIN_H + 40) + "x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    setenv("DISPLAY", x.display().c_str(), 1);
    RealWindow real;
    real.glfw = glfwInit();
    ASSERT_TRUE(real.glfw);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = real.window = glfwCreateWindow(WIN_W, WIN_H, "view screenshot", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);

    ImGui::CreateContext();
    real.imgui = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    real.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(window, false);
    ASSERT_TRUE(real.glfw_backend);
    real.gl_backend = ImGui_ImplOpenGL3_Init("#version 130");
    ASSERT_TRUE(real.gl_backend);

    // Bake the chat fonts as the app does: each family at each size.
    font_registry().clear();
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    for (const TextFont& f : fonts_to_bake(14.0f)) {
        std::string file = std::string(DEJAVU) + (f.family == FontFamily::Bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
        ImFont* font = io.Fonts->AddFontFromFileTTF(file.c_str(), f.size, &cfg);
        ASSERT_NE(font, nullptr) << file;
        font_registry().add(f, font);
    }

    TestImages images;
    const TextureId emote_tex = checker_texture(255, 140, 0);
    const TextureId badge_tex = checker_texture(30, 160, 60);
    images.ready("https://img/pog", 28, 28, {emote_tex});
    images.ready("https://img/mod", 28, 28, {badge_tex});

    const Source tw{Platform::Twitch, "chan"};
    const Source yt{Platform::YouTube, "@stream"};
    Split split(1, {tw, yt});
    auto add = [&](ChatMessage m) { split.push_message(share(std::move(m)), 1000); };
    const auto at = Timestamp::from_unix_ms(1'700'000'000'000);

    ChatMessage sys = ChatMessage::system(tw, "Connected");
    sys.timestamp = at;
    add(sys);

    ChatMessage plain = chat_line("Alice", {text_span("hello"), text_span("chat"), emote_span("Pog", "https://img/pog"),
                                            emote_span("Soon", "https://img/pending"), link_span("example.org", "https://example.org/")});
    plain.timestamp = at;
    plain.name_color = Rgba{80, 200, 255, 255};
    plain.badges = {Badge{"", "Moderator", make_shared_text("https://img/mod"), {}},
                    Badge{"VIP", "VIP", nullptr, Rgba{224, 5, 185, 255}}};
    add(plain);

    ChatMessage mention = chat_line("Bob", {mention_span("@viewer", "viewer"), text_span("look at this")});
    mention.timestamp = at;
    mention.highlight.kind = Highlight::Kind::Mention;
    add(mention);

    ChatMessage first = chat_line("Newcomer", {text_span("first time here")});
    first.timestamp = at;
    first.highlight.kind = Highlight::Kind::FirstMessage;
    add(first);

    ChatMessage paid = chat_line("Donor", {text_span("thanks for the stream")}, "@stream");
    paid.source = yt;
    paid.timestamp = at;
    paid.set_label("$5.00 Super Chat");
    paid.highlight = Highlight::paid({230, 33, 23, 255});
    add(paid);

    ChatMessage gone = chat_line("Spammer", {text_span("buy followers now")});
    gone.timestamp = at;
    gone.deleted.store(true);
    add(gone);

    ChatMessage reply = chat_line("Carol", {text_span("agreed")});
    reply.timestamp = at;
    reply.set_reply("Bob", "look at this");
    add(reply);

    LayoutKey key;
    key.show_timestamps = true;
    UserColors colors{{"viewer", Rgba{255, 200, 0, 255}}};
    const LineOptions line_options;
    SplitContext split_context;
    split_context.images = images.cache.get();
    split_context.layout = &key;
    split_context.line_options = &line_options;
    split_context.user_colors = &colors;

    std::vector<uint8_t> pixels(static_cast<size_t>(WIN_W * WIN_H * 4));
    for (int frame = 0; frame < 3; ++frame) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        split.ui({0, 0}, {static_cast<float>(WIN_W), static_cast<float>(WIN_H)}, split_context);
        ImGui::End();
        ImGui::Render();
        int fb_w = 0, fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (frame == 2) {
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            std::vector<uint8_t> flipped(pixels.size());
            glReadPixels(0, 0, WIN_W, WIN_H, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
            for (int y = 0; y < WIN_H; ++y)
                std::copy_n(&flipped[static_cast<size_t>((WIN_H - 1 - y) * WIN_W * 4)], WIN_W * 4,
                            &pixels[static_cast<size_t>(y * WIN_W * 4)]);
        }
        glfwSwapBuffers(window);
    }

    Screenshot shot(pixels);
    const std::string out = std::string(WOMBLY_BINARY_DIR) + "/view_screenshot.png";
    EXPECT_TRUE(shot.write_png(out)) << out;

    // Row tops: the list starts below the 28-point header and short chats start at the top.
    std::vector<int> tops;
    float y = 28.0f;
    for (const MessageRow& r : split.rows) {
        tops.push_back(static_cast<int>(y));
        y += r.height;
    }
    auto mid = [&](size_t row) { return tops[row] + static_cast<int>(split.rows[row].height / 2); };
    const int empty_x = WIN_W - 30;  // right of every line's text
    expect_near(shot.at(empty_x, mid(0)), {18, 18, 18}, "split background behind a system line");
    expect_near(shot.at(empty_x, mid(2)), {0x5A, 0x1E, 0x1E}, "mention background");
    expect_near(shot.at(1, mid(2)), {0xE0, 0x40, 0x40}, "mention accent bar");
    expect_near(shot.at(empty_x, mid(3)), {0x1C, 0x3B, 0x24}, "first message background");
    expect_near(shot.at(1, mid(3)), {0x1C, 0x3B, 0x24}, "no accent on a first message");
    expect_near(shot.at(empty_x, mid(4)), {230 / 3, 33 / 3, 23 / 3}, "paid background");
    expect_near(shot.at(1, mid(4)), {230, 33, 23}, "paid accent bar");
    // The veil: (11, 11, 11, 150) premultiplied over the grey 18 background.
    const int veiled = 11 + 18 * (255 - 150) / 255;
    expect_near(shot.at(empty_x, mid(5)), {veiled, veiled, veiled}, "deleted veil");

    // The emote and the image badge are drawn from their textures.
    const MessageRow& row1 = split.rows[1];
    auto item_centre = [&](size_t item) {
        const RectF& r = row1.items[item].rect;
        return std::pair{static_cast<int>(r.min_x + 3), tops[1] + static_cast<int>(r.min_y + 3)};
    };
    size_t emote_item = 0, badge_item = 0;
    for (size_t i = 0; i < row1.items.size(); ++i) {
        if (row1.items[i].kind() == LineItemKind::ImageBadge) badge_item = i;
        if (row1.items[i].kind() == LineItemKind::Image && !emote_item) emote_item = i;
    }
    auto [ex, ey] = item_centre(emote_item);
    expect_near(shot.at(ex, ey), {255, 140, 0}, "emote texture");
    // The badge shows its 28-pixel texture at 14 points, filtered: green dominates.
    auto [bx, by] = item_centre(badge_item);
    const Pixel badge = shot.at(bx, by);
    EXPECT_GT(badge.g, badge.r + 30);
    EXPECT_GT(badge.g, badge.b + 30);

}

}  // namespace
}  // namespace wombly
