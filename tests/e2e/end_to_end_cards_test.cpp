// The real program under Xvfb: a click on an author's name opens the user
// card with that author's lines, Ctrl+E opens the emote picker, and the
// picker's tiles show the emote images of the loopback emote services
// (Twitch emotes seen in chat, a BetterTTV channel emote, an animated 7TV
// global emote standing still until hovered).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/e2e_support.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

struct Color {
    uint8_t r, g, b;
};
constexpr Color KAPPA_GREEN{40, 200, 60};
constexpr Color KEEPO_BLUE{30, 110, 250};
constexpr Color TAG_PURPLE{0x91, 0x46, 0xFF};
constexpr Color FROG_YELLOW{230, 200, 20};
constexpr Color SPIN_FIRST{220, 30, 200};
constexpr Color SPIN_SECOND{20, 220, 220};
constexpr const char* ROOM_ID = "22484632";

size_t count(const ScreenPixels& s, Color c, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) {
    return s.count(c.r, c.g, c.b, x0, y0, x1, y1);
}

using EndToEndCards = ProgramTest;

TEST_F(EndToEndCards, AUserCardWithItsAuthorsLinesAndThePickerWithLoopbackEmoteImages) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    std::ofstream(settings_file()) << R"({
  "tabs": [{"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]}]}],
  "show_timestamps": false,
  "show_badges": false,
  "window_size": [900, 700],
  "window_pos": [0, 0],
  "load_recent_messages": false,
  "auto_update": false
})";
    WsChatServer chat;
    // One HTTPS peer for every web service: Twitch's emote images (Kappa
    // green, Keepo blue), BetterTTV's channel emotes and images, 7TV's global
    // set and its animated image; anything else gets an orange square.
    HttpServer web(HttpServerOptions{.tls = &test_certs().server});
    auto png = [](Color c) {
        const FixtureBytes bytes = encode_png(solid_image(28, 28, FixtureColor{c.r, c.g, c.b, 255}));
        return std::string(bytes.begin(), bytes.end());
    };
    const FixtureBytes spin = encode_webp_animation(
        {solid_image(28, 28, FixtureColor{SPIN_FIRST.r, SPIN_FIRST.g, SPIN_FIRST.b, 255}),
         solid_image(28, 28, FixtureColor{SPIN_SECOND.r, SPIN_SECOND.g, SPIN_SECOND.b, 255})},
        {200, 200});
    web.route("GET", std::string("/3/cached/users/twitch/") + ROOM_ID, [](const RecordedRequest&) {
        return HttpReply::json(
            R"({"id":"b1","channelEmotes":[{"id":"frog","code":"BttvFrog","imageType":"png","animated":false}],)"
            R"("sharedEmotes":[]})");
    });
    web.route("GET", "/v3/emote-sets/global", [port = web.port()](const RecordedRequest&) {
        return HttpReply::json(R"({"id":"g","name":"Global Emotes","emotes":[{"id":"spin","name":"SevenSpin","flags":0,)"
                               R"("data":{"host":{"url":"//127.0.0.1:)" +
                               std::to_string(port) +
                               R"(/7tv/spin","files":[{"name":"1x.webp","width":28,"height":28}]}}}]})");
    });
    web.fallback([kappa = png(KAPPA_GREEN), keepo = png(KEEPO_BLUE), frog = png(FROG_YELLOW),
                  spin = std::string(spin.begin(), spin.end()), other = png(Color{255, 140, 0})](const RecordedRequest& r) {
        if (r.path.find("/emoticons/v2/25/") != std::string::npos) return HttpReply::bytes(kappa, "image/png");
        if (r.path.find("/emoticons/v2/1902/") != std::string::npos) return HttpReply::bytes(keepo, "image/png");
        if (r.path == "/emote/frog/1x") return HttpReply::bytes(frog, "image/png");
        if (r.path == "/7tv/spin/1x.webp") return HttpReply::bytes(spin, "image/webp");
        return HttpReply::bytes(other, "image/png");
    });

    Child c = spawn({program_path()},
                    program_env(x.display(),
                                {"WOMBLY_TWITCH_CHAT_URL=" + chat.url(), "WOMBLY_TWITCH_CDN_URL=" + web.base_url(),
                                 "WOMBLY_EMOJI_URL=" + web.base_url(), "WOMBLY_YOUTUBE_URL=" + web.base_url(),
                                 "WOMBLY_TWITCH_WEB_URL=" + web.base_url()},
                                web.base_url()));
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << c.output();
    ASSERT_TRUE(wait_until([&] { return joined(chat, "alpha"); })) << c.output();

    auto privmsg = [](const std::string& login, const std::string& name, const std::string& color,
                      const std::string& id, const std::string& emotes, const std::string& text) {
        return "@badges=;color=" + color + ";display-name=" + name + ";emotes=" + emotes + ";id=" + id +
               ";tmi-sent-ts=1700000000000;user-id=" + id + "0 :" + login + "!" + login + "@" + login +
               ".tmi.twitch.tv PRIVMSG #alpha :" + text + "\r\n";
    };
    chat.send_text(0, privmsg("alice", "Alice", "#FF4500", "1", "25:6-10", "hello Kappa from alice") +
                          privmsg("bob", "Bob", "#1E90FF", "2", "", "bob says hi") +
                          privmsg("alice", "Alice", "#FF4500", "1", "1902:7-11", "second Keepo line") +
                          privmsg("bob", "Bob", "#1E90FF", "2", "25:0-4", "Kappa bob again") +
                          privmsg("alice", "Alice", "#FF4500", "1", "", "third and last from alice"));
    // Alice's user id is "10": "1" with the "0" the helper appends.

    // The chat shows both emote images once they have loaded.
    ASSERT_TRUE(wait_for_screen(x.display(), [](const ScreenPixels& s) {
        return count(s, KAPPA_GREEN) > 200 && count(s, KEEPO_BLUE) > 200;
    })) << c.output();

    // The room state starts the channel's emote load. Carol uses both
    // third-party codes until the chat shows them as images: the Store has them.
    chat.send_text(0, std::string("@room-id=") + ROOM_ID + " :tmi.twitch.tv ROOMSTATE #alpha\r\n");
    ASSERT_TRUE(web.wait_for(std::string("/3/cached/users/twitch/") + ROOM_ID, 1, PROGRAM_DEADLINE));
    // A line that came before the Store had them stays text, so she tries
    // again after a wait twice as long as the last; all tries together wait
    // the program's deadline, and only a few lines go to the chat.
    bool third_party_shown = false;
    const auto give_up_at = std::chrono::steady_clock::now() + PROGRAM_DEADLINE;
    std::chrono::milliseconds patience = 5s;
    for (int attempt = 0; !third_party_shown && std::chrono::steady_clock::now() < give_up_at; ++attempt) {
        chat.send_text(0, privmsg("carol", "Carol", "#1E90FF", std::to_string(3 + attempt), "", "BttvFrog SevenSpin"));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - std::chrono::steady_clock::now());
        third_party_shown = wait_for_screen(
                                x.display(),
                                [](const ScreenPixels& s) {
                                    return count(s, FROG_YELLOW) > 200 &&
                                           count(s, SPIN_FIRST) + count(s, SPIN_SECOND) > 200;
                                },
                                std::min(patience, left))
                                .has_value();
        patience *= 2;
    }
    ASSERT_TRUE(third_party_shown) << "the BetterTTV and 7TV emotes never showed in chat";

    // Alice's name on the first row: tab bar 28, header 28, row margin 3; the
    // name starts at the row's left margin.
    ASSERT_TRUE(click_at(x.display(), 16, 28 + 28 + 3 + 7));
    // The card opens at the left, below the split header (whose own tag is purple too).
    ASSERT_TRUE(wait_for_screen(x.display(),
                                [](const ScreenPixels& s) { return count(s, TAG_PURPLE, 20, 60, 400, 480) > 200; }))
        << "no user card";

    ASSERT_TRUE(press_keys(x.display(), {"Control_L", "e"}));
    // The picker stands at the right: its tiles show the channel's BetterTTV
    // emote, both Twitch emotes seen in chat and the 7TV global emote, which
    // shows its first frame only while the pointer is elsewhere.
    const auto screen = wait_for_screen(x.display(), [](const ScreenPixels& s) {
        return count(s, FROG_YELLOW, 500, 0, 900, 700) > 200 && count(s, KAPPA_GREEN, 500, 0, 900, 700) > 200 &&
               count(s, KEEPO_BLUE, 500, 0, 900, 700) > 200 && count(s, SPIN_FIRST, 500, 0, 900, 700) > 200;
    });
    ASSERT_TRUE(screen) << "no picker with emote images";
    EXPECT_EQ(count(*screen, SPIN_SECOND, 500, 0, 900, 700), 0u);
    // The card still shows its purple tag beside the picker.
    EXPECT_GT(count(*screen, TAG_PURPLE, 20, 60, 400, 480), 200u);

    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end_cards.png";
    std::filesystem::remove(shot);
    EXPECT_TRUE(take_screenshot(x.display(), shot));

    close_and_expect_clean_exit(c, x.display());
}

}  // namespace
}  // namespace wombly::test
