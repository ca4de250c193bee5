// The real program under Xvfb, driven with the keyboard and mouse through
// the X server: Ctrl+T opens the sources dialog, a typed channel and Enter
// join it on the loopback chat server, and a line typed into the split's
// input row with a logged-in account goes out as the exact PRIVMSG.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "peers/http_server.hpp"
#include "peers/ws_chat_server.hpp"
#include "settings.hpp"
#include "support/e2e_support.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr int WINDOW_W = 900;
constexpr int WINDOW_H = 700;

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

using EndToEndInput = ProgramTest;

TEST_F(EndToEndInput, CtrlTJoinsATypedChannelAndTheInputRowSendsTheExactLine) {
    Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb not available";
    // A test account stored the way older files kept it (token in clear); no tabs yet.
    std::ofstream(settings_file()) << R"({
  "tabs": [],
  "account": {"login": "tester", "user_id": "99", "token": "testtoken", "client_id": "testclient"},
  "window_size": [900, 700],
  "window_pos": [0, 0],
  "load_recent_messages": false,
  "auto_update": false
})";
    WsChatServer chat;
    HttpServer web;
    serve_square_images(web);

    Child c = spawn({program_path()},
                    program_env(x.display(),
                                {"WOMBLY_TWITCH_CHAT_URL=" + chat.url(), "WOMBLY_TWITCH_CDN_URL=" + web.base_url(),
                                 "WOMBLY_EMOJI_URL=" + web.base_url(), "WOMBLY_YOUTUBE_URL=" + web.base_url(),
                                 "WOMBLY_TWITCH_WEB_URL=" + web.base_url(), "WOMBLY_UPDATE_URL=" + web.base_url()},
                                web.base_url()));
    ASSERT_GT(c.pid(), 0);
    ASSERT_TRUE(chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) << c.output();
    ASSERT_TRUE(chat.wait_for_text(0, "NICK tester", PROGRAM_DEADLINE) || has_text(chat, "NICK tester")) << c.output();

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

    ASSERT_NO_FATAL_FAILURE(close_and_expect_clean_exit(c, x.display()));

    // The new tab was saved with its channel.
    SettingsLoad saved = load_settings_file(settings_folder());
    ASSERT_FALSE(saved.rejected) << saved.error;
    ASSERT_FALSE(saved.settings.tabs.empty());
    ASSERT_EQ(saved.settings.tabs.back().splits.size(), 1u);
    EXPECT_EQ(saved.settings.tabs.back().splits[0].sources, (std::vector<Source>{Source{Platform::Twitch, "alpha"}}));
}

}  // namespace
}  // namespace wombly::test
