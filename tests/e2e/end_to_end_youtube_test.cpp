// The real program under Xvfb with one split that shows a Twitch channel and
// a YouTube channel: the Twitch lines come from the loopback chat server, the
// YouTube lines from the loopback YouTube peer (live page, popout page, polls),
// and both appear in the one split in the order they arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/http_server.hpp"
#include "peers/ws_chat_server.hpp"
#include "peers/youtube_peer.hpp"
#include "settings.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view YOUTUBE_SOURCE = "@wombat_live";
constexpr std::string_view LIVE_VIDEO = "LiveVid0001";  // the video of LivePageKind::Live

// One ordinary YouTube chat message; `extra_runs` are appended to its text run.
std::string youtube_text_action(std::string_view id, std::string_view author, std::string_view text,
                                std::string_view extra_runs = "") {
    return R"({"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":")" + std::string(id) +
           R"(","authorName":{"simpleText":"@)" + std::string(author) +
           R"("},"authorExternalChannelId":"UC)" + std::string(author) + R"(0000000000000","message":{"runs":[{"text":")" +
           std::string(text) + "\"}" + std::string(extra_runs) + "]}}}}}";
}

using EndToEndYouTube = ProgramTest;

TEST_F(EndToEndYouTube, OneSplitShowsTwitchAndYouTubeChatMerged) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    std::ofstream(settings_file()) << R"({
  "tabs": [{"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"},
                                                  {"platform": "YouTube", "name": "@wombat_live"}]}]}],
  "load_recent_messages": false,
  "auto_update": false
})";

    WsChatServer chat;
    YouTubePeer youtube({.tls = true});
    // Badge, emote and emoji images: one square for every path, so the
    // requests show which lines were laid out on screen.
    HttpServer images;
    serve_square_images(images);
    const std::string custom_emoji_url = images.url("/youtube/wombat-emoji.png");
    const std::string custom_emoji_run = R"(,{"emoji":{"emojiId":"UCwombat/wombat","shortcuts":[":wombat:"],)"
                                         R"("isCustomEmoji":true,"image":{"thumbnails":[{"url":")" +
                                         custom_emoji_url + R"("}]}}})";

    youtube.set_live_page("/" + std::string(YOUTUBE_SOURCE) + "/live", LivePageKind::Live);
    const std::string initial_data =
        R"({"contents":{"liveChatRenderer":{"actions":[)" +
        youtube_text_action("yt-initial", "EarlyViewer", "youtube line one from the popout page") +
        R"(],"continuations":[{"timedContinuationData":{"continuation":"yt-token-1","timeoutMs":1000}}]}}})";
    youtube.set_popout(std::string(LIVE_VIDEO),
                       HttpReply::text(make_popout_page(initial_data, "AIzaSyLoopbackKey", "2.20250101.07.00")));
    // Until the test pushes its batch, every poll finds nothing new and comes back.
    youtube.set_poll_fallback(HttpReply::json(make_poll_response("[]", "yt-token-idle", "1000")));

    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end_youtube.png";
    std::filesystem::remove(shot);
    Child program = spawn({program_path()},
                          program_env(x.display(),
                                      {"WOMBLY_TWITCH_CHAT_URL=" + chat.url(), "WOMBLY_YOUTUBE_URL=" + youtube.base_url(),
                                       "WOMBLY_TWITCH_CDN_URL=" + images.base_url(),
                                       "WOMBLY_EMOJI_URL=" + images.base_url(),
                                       "WOMBLY_TWITCH_WEB_URL=" + images.base_url()},
                                      images.base_url()));
    ASSERT_GT(program.pid(), 0);

    // Twitch: anonymous login and the JOIN of the split's channel.
    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << program.output();
    ASSERT_TRUE(wait_until([&] { return joined(chat, "alpha"); })) << program.output();

    // YouTube: the worker found the live video, read its popout page (whose
    // line is posted before the first poll) and polls.
    ASSERT_TRUE(youtube.wait_for_polls(1, PROGRAM_DEADLINE)) << program.output();

    // Lines alternate between the two chats, each sent after the previous one
    // was delivered, so their order on screen is their order of arrival.
    chat.send_text(0,
                   "@badges=;color=#1E90FF;display-name=Alice;emotes=25:16-20;id=tw1;tmi-sent-ts=1700000000000;"
                   "user-id=11 :alice!alice@alice.tmi.twitch.tv PRIVMSG #alpha :twitch line two Kappa\r\n");
    // The Twitch line was laid out once its emote is asked for from the image server.
    const auto twitch_emote_asked = [&] {
        for (const RecordedRequest& r : images.requests())
            if (r.path.find("/25/") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(twitch_emote_asked)) << program.output();
    const size_t polls_before = youtube.poll_count();
    youtube.push_poll(HttpReply::json(make_poll_response(
        "[" + youtube_text_action("yt-poll", "LateViewer", "youtube line three with an emoji ", custom_emoji_run) + "]",
        "yt-token-2", "1000")));
    // The batch is served by the next poll; the one after it proves it was read.
    ASSERT_TRUE(youtube.wait_for_polls(polls_before + 2, PROGRAM_DEADLINE));
    chat.send_text(0,
                   "@badges=;color=#FF4500;display-name=Bob;emotes=;id=tw2;tmi-sent-ts=1700000001000;user-id=12 "
                   ":bob!bob@bob.tmi.twitch.tv PRIVMSG #alpha :twitch line four\r\n");

    // The YouTube line was laid out too: its custom emoji is asked for.
    EXPECT_TRUE(images.wait_for("/youtube/wombat-emoji.png", 1, PROGRAM_DEADLINE)) << program.output();

    // The screenshot waits until both images are drawn and the last line is
    // on screen (its author's name colour).
    EXPECT_TRUE(wait_for_screen(x.display(), [](const ScreenPixels& s) {
        return s.count(255, 140, 0) > 1000 && s.count(0xFF, 0x45, 0x00) > 10;
    })) << program.output();
    EXPECT_TRUE(take_screenshot(x.display(), shot));
    EXPECT_TRUE(std::filesystem::exists(shot));

    // What the YouTube worker asked of the peer: the channel's live page, the
    // video's popout page, then polls that carry the page's token first and
    // each answer's token after it.
    const std::vector<RecordedRequest> requests = youtube.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/@wombat_live/live");
    EXPECT_EQ(requests[0].header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(requests[1].target, "/live_chat?is_popout=1&v=LiveVid0001");
    const std::vector<RecordedRequest> polls = youtube.polls();
    ASSERT_GE(polls.size(), 3u);
    const std::string body_start = R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20250101.07.00",)"
                                   R"("hl":"en"}},"continuation":")";
    EXPECT_EQ(polls[0].target, "/youtubei/v1/live_chat/get_live_chat?key=AIzaSyLoopbackKey&prettyPrint=false");
    EXPECT_EQ(polls[0].body, body_start + "yt-token-1\"}");
    EXPECT_EQ(polls.back().body.substr(0, body_start.size()), body_start);

    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(program, x.display()));

    // The split keeps both of its sources in the saved settings.
    SettingsLoad saved = load_settings_file(settings_folder());
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_EQ(saved.settings.tabs.size(), 1u);
    ASSERT_EQ(saved.settings.tabs[0].splits.size(), 1u);
    EXPECT_EQ(saved.settings.tabs[0].splits[0].sources,
              (std::vector<Source>{{Platform::Twitch, "alpha"}, {Platform::YouTube, std::string(YOUTUBE_SOURCE)}}));
}

}  // namespace
}  // namespace wombly::test
