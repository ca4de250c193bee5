// The Windows program under Wine and Xvfb against the loopback chat server:
// it joins the configured channels, draws the lines it is sent with their
// badges, and on close writes "settings.json" into the prefix's
// %APPDATA%\WomblyJabberloom. scripts/test-windows.sh runs this with
// WOMBLY_WINDOWS_EXE, WOMBLY_WINE and a fresh WINEPREFIX; elsewhere it skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "images/decode.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "settings.hpp"
#include "support/e2e_support.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Pixels of exactly this colour in a PNG screenshot.
size_t count_color(const fs::path& png, uint8_t r, uint8_t g, uint8_t b) {
    std::ifstream in(png, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const DecodeResult decoded = decode_image(bytes);
    const auto* frames = std::get_if<std::vector<DecodedFrame>>(&decoded);
    if (!frames || frames->empty()) return 0;
    const std::vector<uint8_t>& rgba = frames->front().rgba;
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b) ++n;
    return n;
}

TEST(WindowsEndToEnd, ShowsTwitchChatUnderWineAndSavesInAppData) {
    const WineSetup wine = WineSetup::from_env();
    if (!wine.ready()) GTEST_SKIP() << "run by scripts/test-windows.sh";
    const fs::path folder = wine.fresh_settings_folder();
    ASSERT_FALSE(folder.empty()) << "no user profile in " << wine.prefix;
    Xvfb x;
    ASSERT_TRUE(x.running());

    std::ofstream(folder / "settings.json") << R"({
  "tabs": [{"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "alpha"}]}]}],
  "load_recent_messages": false,
  "auto_update": false
})";

    WsChatServer chat;
    HttpServer images;  // every badge and emote: one orange square
    const FixtureBytes square = encode_png(solid_image(28, 28, FixtureColor{255, 140, 0, 255}));
    images.fallback([png = std::string(square.begin(), square.end())](const RecordedRequest&) {
        return HttpReply::bytes(png, "image/png");
    });
    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end_windows.png";
    fs::remove(shot);

    Child c = spawn({wine.wine, wine.exe},
                    wine.program_env(x.display(), {"WOMBLY_TWITCH_CHAT_URL=" + chat.url(),
                                                   "WOMBLY_TWITCH_CDN_URL=" + images.base_url(),
                                                   "WOMBLY_EMOJI_URL=" + images.base_url(),
                                                   "WOMBLY_YOUTUBE_URL=" + images.base_url(),
                                                   "WOMBLY_TWITCH_WEB_URL=" + images.base_url()}));
    ASSERT_GT(c.pid(), 0);
    // Wine readies its prefix before the program even starts: two steps' time.
    ASSERT_TRUE(chat.wait_for_upgraded(1, 2 * PROGRAM_DEADLINE)) << c.output();
    auto joined = [&] {
        for (const std::string& t : chat.texts(0))
            if (t.rfind("JOIN #alpha", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(joined)) << c.output();

    chat.send_text(0,
                   "@badge-info=;badges=moderator/1,subscriber/12;color=#FF4500;display-name=Alice;emotes=25:6-10;"
                   "id=m1;tmi-sent-ts=1700000000000;user-id=11 :alice!alice@alice.tmi.twitch.tv PRIVMSG #alpha "
                   ":hello Kappa from Windows \xE4\xBD\xA0\xE5\xA5\xBD\r\n"
                   "@badges=vip/1;color=#1E90FF;display-name=Bob;emotes=;id=m2;tmi-sent-ts=1700000001000;user-id=12 "
                   ":bob!bob@bob.tmi.twitch.tv PRIVMSG #alpha :a second line under Wine\r\n");
    // The line is on screen once its badge and emote images are drawn.
    size_t orange = 0;
    wait_until([&] {
        if (take_screenshot(x.display(), shot)) orange = count_color(shot, 255, 140, 0);
        return orange >= 3 * 100;
    });
    EXPECT_GE(orange, 3u * 100) << "no chat line with its images on the screenshot " << shot << "\n" << c.output();

    ASSERT_TRUE(wait_until([&] { return close_window(x.display(), "Wombly Jabberloom"); }));
    const auto code = c.wait_exit(PROGRAM_DEADLINE);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0) << c.output();

    const SettingsLoad saved = load_settings_file(folder);
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_EQ(saved.settings.tabs.size(), 1u);
    EXPECT_TRUE(saved.settings.window_size);  // written by the program, not our seed
}

}  // namespace
}  // namespace wombly::test
