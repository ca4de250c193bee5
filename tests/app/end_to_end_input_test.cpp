// The real program under Xvfb, driven with the keyboard and mouse through
// the X server: Ctrl+T opens the sources dialog, a typed channel and Enter
// join it on the loopback chat server, and a line typed into the split's
// input row with a logged-in account goes out as the exact PRIVMSG.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "settings.hpp"
#include "support/e2e_support.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr int WINDOW_W = 900;
constexpr int WINDOW_H = 700;

template <class F>
bool wait_until(F condition, std::chrono::seconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Types lower-case letters, digits and spaces key by key.
bool type_text(const std::string& display, const std::string& text) {
    for (char c : text) {
        const std::string keysym = c == ' ' ? "space" : std::string(1, c);
        if (!press_keys(display, {keysym})) return false;
    }
    return true;
}

bool has_text(const WsChatServer& chat, const std::string& line) {
    for (const std::string& t : chat.texts(0))
        if (t == line || t == line + "\r\n") return true;
    return false;
}

// A JOIN line whose channel list holds exactly "#channel".
bool joined(const WsChatServer& chat, const std::string& channel) {
    for (const std::string& t : chat.texts(0)) {
        if (t.rfind("JOIN ", 0) != 0) continue;
        std::string list = t.substr(5);
        while (!list.empty() && (list.back() == '\r' || list.back() == '\n')) list.pop_back();
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            if (list.substr(start, end - start) == "#" + channel) return true;
            start = end + 1;
        }
    }
    return false;
}

class EndToEndInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(program_path())) GTEST_SKIP() << "program not built";
        std::random_device rd;
        home = std::filesystem::temp_directory_path() / ("wombly-e2e-input-" + std::to_string(rd()));
        std::filesystem::create_directories(home / ".config" / "WomblyJabberloom");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
};

TEST_F(EndToEndInput, CtrlTJoinsATypedChannelAndTheInputRowSendsTheExactLine) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    const std::filesystem::path settings_path = home / ".config" / "WomblyJabberloom" / "settings.json";
    // A test account stored the way older files kept it (token in clear); no tabs yet.
    std::ofstream(settings_path) << R"({
  "tabs": [],
  "account": {"login": "tester", "user_id": "99", "token": "testtoken", "client_id": "testclient"},
  "window_size": [900, 700],
  "window_pos": [0, 0],
  "load_recent_messages": false,
  "auto_update": false
})";
    WsChatServer chat;
    HttpServer web;
    const FixtureBytes square = encode_png(solid_image(28, 28, FixtureColor{255, 140, 0, 255}));
    web.fallback([png = std::string(square.begin(), square.end())](const RecordedRequest&) {
        return HttpReply::bytes(png, "image/png");
    });

    Child c = spawn({program_path()},
                    with_web_services({"HOME=" + home.string(), "DISPLAY=" + x.display(), "PATH=/usr/bin:/bin",
                                       "SSL_CERT_FILE=" + test_certs().ca_file.string(),
                                       "WOMBLY_TWITCH_CHAT_URL=" + chat.url(),
                                       "WOMBLY_TWITCH_CDN_URL=" + web.base_url(), "WOMBLY_EMOJI_URL=" + web.base_url(),
                                       "WOMBLY_YOUTUBE_URL=" + web.base_url(),
                                       "WOMBLY_TWITCH_WEB_URL=" + web.base_url(),
                                       "WOMBLY_UPDATE_URL=" + web.base_url(), "LIBGL_ALWAYS_SOFTWARE=1"},
                                      web.base_url()));
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(chat.wait_for_upgraded(1, 30s)) << c.output();
    ASSERT_TRUE(chat.wait_for_text(0, "NICK tester", 30s) || has_text(chat, "NICK tester")) << c.output();

    // The window is up once the empty tab's prompt area is drawn; a click on
    // the tab bar's empty end puts the pointer (and so the keyboard) there.
    ASSERT_TRUE(wait_until([&] {
        auto s = grab_screen(x.display());
        return s && s->count(0x12, 0x12, 0x12, 0, 28, WINDOW_W, WINDOW_H) > 10000;
    })) << c.output();
    ASSERT_TRUE(click_at(x.display(), WINDOW_W - 300, 14));

    ASSERT_TRUE(press_keys(x.display(), {"Control_L", "t"}));
    // The dialog's title bar, in the toolkit's colour of the focused window.
    ASSERT_TRUE(wait_until([&] {
        auto s = grab_screen(x.display());
        return s && s->count(41, 74, 122, 200, 150, 700, 550) > 1000;
    })) << "no sources dialog";
    ASSERT_TRUE(type_text(x.display(), "alpha"));
    ASSERT_TRUE(press_keys(x.display(), {"Return"}));
    ASSERT_TRUE(wait_until([&] { return joined(chat, "alpha"); })) << c.output();

    // The channel's room state: the worker reports it "Connected".
    chat.send_text(0, "@room-id=4242 :tmi.twitch.tv ROOMSTATE #alpha\r\n"
                      "@badges=;color=#22CC44;display-name=Tester;mod=0 :tmi.twitch.tv USERSTATE #alpha\r\n"
                      "@badges=;color=#FF4500;display-name=Alice;emotes=;id=m1;tmi-sent-ts=1700000000000;user-id=11 "
                      ":alice!alice@alice.tmi.twitch.tv PRIVMSG #alpha :welcome to alpha\r\n");

    // Into the input row at the bottom of the new tab's split, then a line and Enter.
    ASSERT_TRUE(click_at(x.display(), 200, WINDOW_H - 17));
    ASSERT_TRUE(type_text(x.display(), "hello from the input row"));
    ASSERT_TRUE(press_keys(x.display(), {"Return"}));
    ASSERT_TRUE(wait_until([&] { return has_text(chat, "PRIVMSG #alpha :hello from the input row"); }))
        << c.output();

    // The field kept the focus: a second line needs no click.
    ASSERT_TRUE(type_text(x.display(), "and again"));
    ASSERT_TRUE(press_keys(x.display(), {"Return"}));
    ASSERT_TRUE(wait_until([&] { return has_text(chat, "PRIVMSG #alpha :and again"); })) << c.output();

    // Rest the pointer on the header: its tooltip shows the channel's status.
    ASSERT_TRUE(click_at(x.display(), 60, 28 + 14));
    // The local echo of both lines, from the account's name colour in the user state.
    ASSERT_TRUE(wait_until([&] {
        auto s = grab_screen(x.display());
        return s && s->count(0x22, 0xCC, 0x44, 0, 56, WINDOW_W, WINDOW_H - 34) > 50;
    })) << "no local echo";
    const std::string shot = std::string(WOMBLY_BINARY_DIR) + "/end_to_end_input.png";
    std::filesystem::remove(shot);
    EXPECT_TRUE(take_screenshot(x.display(), shot));

    bool closed = false;
    ASSERT_TRUE(wait_until([&] { return closed = close_window(x.display(), "Wombly Jabberloom"); }, 10s));
    const auto code = c.wait_exit(30s);
    ASSERT_TRUE(code) << "the program did not end after its window was closed";
    EXPECT_EQ(*code, 0) << c.output();

    // The new tab was saved with its channel.
    SettingsLoad saved = load_settings_file(settings_path.parent_path());
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_FALSE(saved.settings.tabs.empty());
    ASSERT_EQ(saved.settings.tabs.back().splits.size(), 1u);
    EXPECT_EQ(saved.settings.tabs.back().splits[0].sources, (std::vector<Source>{Source{Platform::Twitch, "alpha"}}));
}

}  // namespace
}  // namespace wombly::test
