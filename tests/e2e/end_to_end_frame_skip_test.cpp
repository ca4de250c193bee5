// The real program under Xvfb skips the GL render of a frame that would show
// what is on screen: lines into a tab that is not shown cost frames that
// reach no pixel, and a line into the shown tab is drawn. The host's frame
// log ("WOMBLY_FRAME_LOG") says for each frame whether it was rendered.
#include <gtest/gtest.h>

#include <fstream>

#include "peers/http_server.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

using FrameSkipEndToEnd = ProgramTest;

TEST_F(FrameSkipEndToEnd, LinesIntoAHiddenTabSkipTheRenderAndALineInViewIsDrawn) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    std::ofstream(settings_file()) << R"({"tabs": [
        {"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]}]},
        {"title": "Hidden", "splits": [{"sources": [{"platform": "Twitch", "name": "backroom"}]}]}],
      "auto_update": false})";
    WsChatServer chat;
    HttpServer web;
    const std::filesystem::path log = home / "frames.log";
    Child c = start_logging_frames(x.display(), chat, web, log);
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << c.output();
    ASSERT_TRUE(wait_until([&] { return joined(chat, "alpha") && joined(chat, "backroom"); })) << c.output();
    ASSERT_TRUE(wait_until([&] {
        const auto frames = logged_frames(log);
        return !frames.empty() && frames.front();
    })) << "the first frame is always drawn";

    // The first hidden line marks its tab unread, which is drawn; the lines
    // after it change nothing on screen. A line at a time, each awaited in
    // the log, until three frames in a row were skipped.
    int n = 0;
    const bool skipped = wait_until([&] {
        const size_t before = logged_frames(log).size();
        chat.send_text(0, numbered_line("backroom", ++n));
        if (!wait_until([&] { return logged_frames(log).size() > before; })) return false;
        const auto frames = logged_frames(log);
        return frames.size() >= 3 && !frames[frames.size() - 1] && !frames[frames.size() - 2] &&
               !frames[frames.size() - 3];
    });
    ASSERT_TRUE(skipped) << c.output();

    const size_t before_visible = logged_frames(log).size();
    chat.send_text(0, numbered_line("alpha", ++n));
    EXPECT_TRUE(wait_until([&] {
        const auto frames = logged_frames(log);
        for (size_t i = before_visible; i < frames.size(); ++i)
            if (frames[i]) return true;
        return false;
    })) << "a line in view reaches the screen";

    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(c, x.display()));
}

}  // namespace
}  // namespace wombly::test
