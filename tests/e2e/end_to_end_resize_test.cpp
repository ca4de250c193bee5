// The real program under Xvfb, resized again and again without a window
// manager (as xdotool's windowsize does it): once the frames after each resize
// are drawn, the window's pixels as the X server holds them are the ones a
// whole frame draws, which an exposure of the whole window makes it draw.
// The screen after the last resize is written as resized_zoom_<zoom>.png in
// the build folder.
#include <gtest/gtest.h>

#include <fstream>

#include "peers/http_server.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

constexpr const char* TITLE = "Wombly Jabberloom";

// Waits until the log holds `frames` more frames than `before`.
bool frames_drawn_since(const std::filesystem::path& log, size_t before, size_t frames) {
    return wait_until([&] { return logged_frames(log).size() >= before + frames; });
}
// A resize or an exposure is input: the frame drawn at once, then the settling
// frame the program draws after every input.
constexpr size_t FRAMES_AFTER_INPUT = 2;

class ResizeEndToEnd : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResizeEndToEnd, EveryResizeShowsTheWholeFrame) {
    // Wide enough that the pointer, in the middle of the screen, is never over the window.
    Xvfb x("1800x760x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    std::ofstream(settings_file()) << R"({"tabs": [
        {"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]},
                                 {"sources": [{"platform": "Twitch", "name": "beta"}]}]}],
      "window_size": [460, 720], "window_pos": [0, 0], "auto_update": false, "ui_scale": )"
                                   << GetParam() << "}";
    WsChatServer chat;
    HttpServer web;
    const std::filesystem::path log = home / "frames.log";
    Child c = start_logging_frames(x.display(), chat, web, log);
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << c.output();
    ASSERT_TRUE(wait_until([&] { return joined(chat, "alpha") && joined(chat, "beta"); })) << c.output();

    // The sizes a user tried, from the smallest the window takes to larger than it starts.
    const std::pair<int, int> sizes[] = {{800, 600}, {500, 500}, {260, 200}, {460, 720}, {800, 600},
                                         {500, 500}, {460, 720}, {260, 200}, {500, 500}, {460, 720}};
    int n = 0;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // A line into one split: the frame that shows it draws that split alone.
        size_t before = logged_frames(log).size();
        chat.send_text(0, numbered_line("alpha", ++n));
        ASSERT_TRUE(frames_drawn_since(log, before, 1)) << c.output();

        before = logged_frames(log).size();
        ASSERT_TRUE(resize_window(x.display(), TITLE, width, height));
        ASSERT_TRUE(frames_drawn_since(log, before, FRAMES_AFTER_INPUT)) << c.output();
        const auto after_resize = grab_window(x.display(), TITLE);
        ASSERT_TRUE(after_resize);
        ASSERT_EQ(after_resize->width, width);
        ASSERT_EQ(after_resize->height, height);

        before = logged_frames(log).size();
        ASSERT_TRUE(expose_window(x.display(), TITLE));
        ASSERT_TRUE(frames_drawn_since(log, before, FRAMES_AFTER_INPUT)) << c.output();
        const auto whole = grab_window(x.display(), TITLE);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->differing(*after_resize), 0u) << "pixels of the window that the frames after the resize left wrong";
    }
    // The last size, for a person to look at.
    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/resized_zoom_" + GetParam() + ".png";
    std::filesystem::remove(shot);
    EXPECT_TRUE(take_screenshot(x.display(), shot));
    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(c, x.display()));
}

INSTANTIATE_TEST_SUITE_P(AtZoom, ResizeEndToEnd, ::testing::Values("1.0", "1.5"),
                         [](const auto& info) { return std::string(info.param[2] == '5' ? "OneAndAHalf" : "One"); });

}  // namespace
}  // namespace wombly::test
