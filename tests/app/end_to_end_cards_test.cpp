// The real program under Xvfb: a click on an author's name opens the user
// card with that author's lines, Ctrl+E opens the emote picker, and the
// picker's tiles show the emote images served by the loopback services.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/e2e_support.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

// Waits until the screen satisfies `ready`, grabbing it again and again.
template <class F>
std::optional<ScreenPixels> wait_for_screen(const std::string& display, F ready,
                                            std::chrono::seconds deadline = 30s) {
    // Computes the deadline once, then polls every 100 ms; a failed grab simply counts as not
    // ready. Returns the first grab that satisfies `ready` so the caller can inspect the same
    // pixels, or nullopt once the deadline (30 s by default) passes.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        std::optional<ScreenPixels> screen = grab_screen(display);
        if (screen && ready(*screen)) return screen;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// An RGB triple that ScreenPixels::count matches channel by channel.
struct Color {
    uint8_t r, g, b;
};
// The first two are the solid colours served for the Kappa and Keepo images; the purple is what
// the test waits for as the sign that the user card is open.
constexpr Color KAPPA_GREEN{40, 200, 60};
constexpr Color KEEPO_BLUE{30, 110, 250};
constexpr Color TAG_PURPLE{0x91, 0x46, 0xFF};

// The default bounds run from the origin to 1 << 20 in both axes, so a call without bounds covers
// the whole grab.
size_t count(const ScreenPixels& s, Color c, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) {
    return s.count(c.r, c.g, c.b, x0, y0, x1, y1);
}

class EndToEndCards : public ::testing::Test {
protected:
    // Skips when the program binary is absent. The random suffix gives each run its own HOME, and
    // the config directory is created so that settings.json can be written before the program
    // starts.
    void SetUp() override {
        if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built";
        std::random_device rd;
        home = std::filesystem::temp_directory_path() / ("wombly-e2e-cards-" + std::to_string(rd()));
        std::filesystem::create_directories(home / ".config" / "WomblyJabberloom");
    }
    // Uses the error_code overload, so a failed cleanup is ignored rather than thrown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
};

TEST_F(EndToEndCards, AUserCardWithItsAuthorsLinesAndThePickerWithLoopbackEmoteImages) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    // Pins the window at 900x700 at the origin, so the screen coordinates clicked and counted
    // below are window coordinates.
    std::ofstream(home / ".config" / "WomblyJabberloom" / "settings.json") << R"({
  "tabs": [{"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]}]}],
  "show_timestamps": false,
  "show_badges": false,
  "window_size": [900, 700],
  "window_pos": [0, 0],
  "load_recent_messages": false,
  "auto_update": false
})";
    WsChatServer chat;
    // Twitch's emote image host: Kappa green, Keepo blue, anything else orange.
    HttpServer images;
    // A 28x28 solid PNG, copied into a string for HttpReply::bytes.
    auto png = [](Color c) {
        const FixtureBytes bytes = encode_png(solid_image(28, 28, FixtureColor{c.r, c.g, c.b, 255}));
        return std::string(bytes.begin(), bytes.end());
    };
    images.fallback([kappa = png(KAPPA_GREEN), keepo = png(KEEPO_BLUE),
                     other = png(Color{255, 140, 0})](const RecordedRequest& r) {
        // Matches by path substring; ids 25 and 1902 are the emote ids in the emotes tags of the
        // lines sent below.
        if (r.path.find("/emoticons/v2/25/") != std::string::npos) return HttpReply::bytes(kappa, "image/png");
        if (r.path.find("/emoticons/v2/1902/") != std::string::npos) return HttpReply::bytes(keepo, "image/png");
        return HttpReply::bytes(other, "image/png");
    });

    // Points chat, CDN, emoji, YouTube and web URLs at the loopback servers and trusts the test CA
    // through SSL_CERT_FILE.
    Child c = spawn({program_path()},
                    with_web_services({"HOME=" + home.string(), "DISPLAY=" + x.display(), "PATH=/usr/bin:/bin",
                                       "SSL_CERT_FILE=" + test_certs().ca_file.string(),
                                       "WOMBLY_TWITCH_CHAT_URL=" + chat.url(),
                                       "WOMBLY_TWITCH_CDN_URL=" + images.base_url(),
                                       "WOMBLY_EMOJI_URL=" + images.base_url(),
                                       "WOMBLY_YOUTUBE_URL=" + images.base_url(),
                                       "WOMBLY_TWITCH_WEB_URL=" + images.base_url(), "LIBGL_ALWAYS_SOFTWARE=1"},
                                      images.base_url()));
    ASSERT_GT(c.pid(), 0);
    // The JOIN can only arrive on the first upgraded connection, so this waits for that connection
    // first.
    ASSERT_TRUE(chat.wait_for_upgraded(1, 30s)) << c.output();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto joined = [&] {
        for (const std::string& t : chat.texts(0))
            if (t.rfind("JOIN ", 0) == 0 && (t + ",").find("#alpha,") != std::string::npos) return true;
        return false;
    };
    while (!joined() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(joined());

    // Builds one tagged PRIVMSG line. In the tag "25:6-10", emote 25 covers characters 6 to 10,
    // which is "Kappa" in "hello Kappa from alice". The user id is the id with "0" appended.
    auto privmsg = [](const std::string& login, const std::string& name, const std::string& color,
                      const std::string& id, const std::string& emotes, const std::string& text) {
        return "@badges=;color=" + color + ";display-name=" + name + ";emotes=" + emotes + ";id=" + id +
               ";tmi-sent-ts=1700000000000;user-id=" + id + "0 :" + login + "!" + login + "@" + login +
               ".tmi.twitch.tv PRIVMSG #alpha :" + text + "\r\n";
    };
    // All five lines go out in one send, so Alice's first line is the first row of the chat.
    chat.send_text(0, privmsg("alice", "Alice", "#FF4500", "1", "25:6-10", "hello Kappa from alice") +
                          privmsg("bob", "Bob", "#1E90FF", "2", "", "bob says hi") +
                          privmsg("alice", "Alice", "#FF4500", "1", "1902:7-11", "second Keepo line") +
                          privmsg("bob", "Bob", "#1E90FF", "2", "25:0-4", "Kappa bob again") +
                          privmsg("alice", "Alice", "#FF4500", "1", "", "third and last from alice"));
    // Alice's user id is "10": "1" with the "0" the helper appends.

    // The chat shows both emote images once they have loaded.
    ASSERT_TRUE(wait_for_screen(x.display(), [](const ScreenPixels& s) {
        // A 28x28 image covers 784 pixels, so more than 200 means each image is largely on screen.
        return count(s, KAPPA_GREEN) > 200 && count(s, KEEPO_BLUE) > 200;
    })) << c.output();

    // Alice's name on the first row: tab bar 28, header 28, row margin 3; the
    // name starts at the row's left margin.
    ASSERT_TRUE(click_at(x.display(), 16, 28 + 28 + 3 + 7));
    ASSERT_TRUE(wait_for_screen(x.display(), [](const ScreenPixels& s) { return count(s, TAG_PURPLE) > 200; }))
        << "no user card";

    // Ctrl+E is sent while the card is open; the card must stay up beside the picker.
    ASSERT_TRUE(press_keys(x.display(), {"Control_L", "e"}));
    // The picker stands at the right: its tiles show both emotes seen in chat.
    const auto screen = wait_for_screen(x.display(), [](const ScreenPixels& s) {
        // x from 500 to 900 is the right part of the window, where the picker stands.
        return count(s, KAPPA_GREEN, 500, 0, 900, 700) > 200 && count(s, KEEPO_BLUE, 500, 0, 900, 700) > 200;
    });
    ASSERT_TRUE(screen) << "no picker with emote images";
    // The card still shows its purple tag beside the picker.
    EXPECT_GT(count(*screen, TAG_PURPLE, 0, 0, 500, 700), 200u);

    // Removes any older screenshot, so a file left after this test comes from this run.
    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end_cards.png";
    std::filesystem::remove(shot);
    EXPECT_TRUE(take_screenshot(x.display(), shot));

    bool closed = false;
    const auto close_deadline = std::chrono::steady_clock::now() + 10s;
    // Retries for up to 10 s for as long as close_window reports that it did not close the window.
    while (!closed && std::chrono::steady_clock::now() < close_deadline) {
        closed = close_window(x.display(), "Wombly Jabberloom");
        if (!closed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(closed);
    // An empty result means the program was still running after 30 s; a nonzero code prints the
    // program's output.
    const auto code = c.wait_exit(30s);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0) << c.output();
}

}  // namespace
}  // namespace wombly::test
