// The real program under Xvfb against the loopback chat server: it logs in
// anonymously, joins every configured channel, shows the lines it is sent,
// and writes "settings.json" and exits 0 when its window is closed. Without
// a display it prints "Error: ..." and exits 1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "settings.hpp"
#include "support/e2e_support.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

using EndToEnd = ProgramTest;

// Pixels of the BetterTTV emote's gradient, whose blue is 2 throughout.
size_t gradient_pixels(const ScreenPixels& s) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < s.rgb.size(); i += 3)
        if (s.rgb[i + 2] == 2 && s.rgb[i] + s.rgb[i + 1] > 0) ++n;
    return n;
}

TEST_F(EndToEnd, WithoutADisplayTheProgramSaysErrorAndExitsOne) {
    Child c = spawn({program_path()}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(c.pid(), 0);
    auto code = c.wait_exit(PROGRAM_DEADLINE);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(c.output().rfind("Error: ", 0), 0u);
}

TEST_F(EndToEnd, ShowsTwitchChatFromTheLoopbackServerAndSavesOnClose) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    {
        std::ofstream(settings_file()) << R"({
  "tabs": [
    {"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]},
                             {"sources": [{"platform": "Twitch", "name": "beta"}]}]},
    {"title": "Other", "splits": [{"sources": [{"platform": "Twitch", "name": "gamma"}]}]}
  ],
  "highlight_words": ["wombat"],
  "load_recent_messages": true,
  "auto_update": false
})";
    }
    WsChatServer chat;
    // The emote services and the recent-messages service for "alpha": one
    // BetterTTV emote (a still PNG from its image host) and one 7TV emote (an
    // animated WebP), and two lines of history, one of them deleted.
    HttpServer services({.tls = &test_certs().server});
    const FixtureBytes bttv_png = encode_png(gradient_image(28, 28, 90));
    const FixtureBytes seventv_webp = encode_webp_animation(
        {solid_image(28, 28, FixtureColor{220, 0, 220, 255}), solid_image(28, 28, FixtureColor{0, 200, 220, 255})}, {200, 200});
    services.route("GET", "/3/cached/users/twitch/1001", [](const RecordedRequest&) {
        return HttpReply::json(R"({"id":"u1","channelEmotes":[{"id":"5f00aa","code":"BttvSquare","imageType":"png"}],"sharedEmotes":[]})");
    });
    services.route("GET", "/v3/users/twitch/1001", [&services](const RecordedRequest&) {
        return HttpReply::json(R"({"emote_set":{"id":"s1","emotes":[{"id":"e1","name":"SevenSpin","flags":0,"data":{"host":{"url":"//127.0.0.1:)" +
                               std::to_string(services.port()) +
                               R"(/7tv/emote/e1","files":[{"name":"1x.webp","width":28,"height":28,"format":"WEBP"}]}}}]}})");
    });
    services.route("GET", "/emote/5f00aa/1x", [png = as_text(bttv_png)](const RecordedRequest&) {
        return HttpReply::bytes(png, "image/png");
    });
    services.route("GET", "/7tv/emote/e1/1x.webp", [webp = as_text(seventv_webp)](const RecordedRequest&) {
        return HttpReply::bytes(webp, "image/webp");
    });
    services.route("GET", "/api/v2/recent-messages/alpha", [](const RecordedRequest&) {
        return HttpReply::json(R"({"messages":[)"
            R"("@badges=;color=#9ACD32;display-name=Historian;emotes=;id=old1;tmi-sent-ts=1699999990000;user-id=21;historical=1 :historian!historian@historian.tmi.twitch.tv PRIVMSG #alpha :from the history BttvSquare",)"
            R"("@badges=;color=#9ACD32;display-name=Historian;emotes=;id=old2;tmi-sent-ts=1699999995000;user-id=21;historical=1;rm-deleted=1 :historian!historian@historian.tmi.twitch.tv PRIVMSG #alpha :this one was deleted")"
            R"(],"error":null})");
    });
    // Badge, emote and emoji images: one orange square for every path.
    HttpServer images;
    serve_square_images(images);

    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end.png";
    std::filesystem::remove(shot);
    Child c = spawn({program_path()},
                    program_env(x.display(),
                                {"WOMBLY_TWITCH_CHAT_URL=" + chat.url(), "WOMBLY_TWITCH_CDN_URL=" + images.base_url(),
                                 "WOMBLY_EMOJI_URL=" + images.base_url(), "WOMBLY_YOUTUBE_URL=" + images.base_url(),
                                 "WOMBLY_TWITCH_WEB_URL=" + images.base_url()},
                                services.base_url()));
    ASSERT_GT(c.pid(), 0);

    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << c.output();
    ASSERT_TRUE(chat.wait_for_texts(0, 3, PROGRAM_DEADLINE));
    // Anonymous login, then a JOIN for each configured channel.
    EXPECT_TRUE(wait_until([&] { return joined(chat, "alpha") && joined(chat, "beta") && joined(chat, "gamma"); }))
        << c.output();
    bool anonymous = false;
    for (const std::string& t : chat.texts(0))
        if (t.rfind("NICK justinfan", 0) == 0) anonymous = true;
    EXPECT_TRUE(anonymous);

    // The first room state starts alpha's channel data loader; its last
    // request (the history) comes after its emotes are in place.
    chat.send_text(0, "@room-id=1001 :tmi.twitch.tv ROOMSTATE #alpha\r\n");
    ASSERT_TRUE(services.wait_for("/api/v2/recent-messages/alpha", 1, PROGRAM_DEADLINE)) << c.output();
    EXPECT_EQ(services.count("/v1/room/id/1001"), 1u);
    chat.send_text(0,
                   "@badge-info=;badges=moderator/1,subscriber/12;color=#FF4500;display-name=Alice;emotes=25:6-10;"
                   "id=m1;tmi-sent-ts=1700000000000;user-id=11 :alice!alice@alice.tmi.twitch.tv PRIVMSG #alpha "
                   ":hello Kappa from alpha \xE4\xBD\xA0\xE5\xA5\xBD BttvSquare SevenSpin\r\n"
                   "@badges=vip/1;color=#1E90FF;display-name=Bob;emotes=;id=m2;tmi-sent-ts=1700000001000;user-id=12 "
                   ":bob!bob@bob.tmi.twitch.tv PRIVMSG #beta :a wombat appears in beta\r\n"
                   "@badges=;color=;display-name=Carol;emotes=;id=m3;tmi-sent-ts=1700000002000;user-id=13 "
                   ":carol!carol@carol.tmi.twitch.tv PRIVMSG #beta :second line for beta\r\n");
    EXPECT_TRUE(services.wait_for("/emote/5f00aa/1x", 1, PROGRAM_DEADLINE));
    EXPECT_TRUE(services.wait_for("/7tv/emote/e1/1x.webp", 1, PROGRAM_DEADLINE));
    // The screenshot is taken once the lines show their emote images: the
    // Twitch emote (an orange square), the BetterTTV gradient in both lines
    // and the 7TV emote in either frame.
    EXPECT_TRUE(wait_for_screen(x.display(), [](const ScreenPixels& s) {
        return s.count(255, 140, 0) > 200 && gradient_pixels(s) > 1000 &&
               s.count(220, 0, 220) + s.count(0, 200, 220) > 200;
    })) << c.output();
    EXPECT_TRUE(take_screenshot(x.display(), shot));
    EXPECT_TRUE(std::filesystem::exists(shot));

    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(c, x.display()));

    SettingsLoad saved = load_settings_file(settings_folder());
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_EQ(saved.settings.tabs.size(), 2u);
    EXPECT_EQ(saved.settings.tabs[0].splits.size(), 2u);
    EXPECT_EQ(saved.settings.tabs[1].title, "Other");
    EXPECT_EQ(saved.settings.highlight_words, std::vector<std::string>{"wombat"});
    EXPECT_TRUE(saved.settings.window_size);
}

}  // namespace
}  // namespace wombly::test
