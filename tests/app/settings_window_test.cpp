// The Settings window headless: how it opens, its page list, the rules of its
// pages (highlight words, the timestamp boxes, the sliders, the recent-messages
// flag), the Twitch login controls and "Log out".
#include <algorithm>

#include "app/app_fixture.hpp"
#include "app/settings_window.hpp"
#include "imgui_internal.h"
#include "platform/loopback_server.hpp"

namespace wombly::test {
namespace {

using Page = SettingsPage;

class SettingsWindowTest : public AppTest {
protected:
    static constexpr int P_KEY = 'P';

    void SetUp() override {
        AppTest::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = ENTER_KEY;
    }

    App& open(Settings settings, Page page) {
        App& a = start(std::move(settings));
        a.settings_open = true;
        show(page);
        return a;
    }
    void show(Page page) {
        app->settings_view.page = static_cast<uint8_t>(page);
        frame();
        frame();
    }

    static ImGuiWindow* window_named(const std::string& part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        return nullptr;
    }
    static ImGuiWindow* page() { return window_named(std::string(SETTINGS_PAGE_ID) + "_"); }
    static ImGuiWindow* page_list() { return window_named(SETTINGS_PAGE_LIST_ID); }
    static ImGuiID id(const std::string& label, ImGuiWindow* w = page()) { return w ? w->GetID(label.c_str()) : 0; }
    static ImGuiID box(const std::string& label) { return id("##" + label); }
    static ImGuiID slider(const std::string& label) { return id("##" + label); }
    static ImGuiID in_row(int index, const char* label) {
        const ImGuiID row = ImHashData(&index, sizeof index, page()->ID);
        return ImHashStr(label, 0, row);
    }

    // What a click or Enter on the widget does, through Dear ImGui's own
    // activation of a widget by its identity.
    void activate(ImGuiID widget) {
        GImGui->NavNextActivateId = widget;
        GImGui->NavNextActivateFlags = ImGuiActivateFlags_None;
        frame();
        frame();
    }
    // Puts the keyboard into a text field (or a slider's number field), types
    // `text` over what it holds and presses Enter.
    void type_into(ImGuiID widget, const std::string& text) {
        focus_text(widget);
        frame(1.0 / 60.0, [&](ImGuiIO& io) { io.AddInputCharactersUTF8(text.c_str()); });
        frame(1.0 / 60.0, [&](ImGuiIO& io) { io.KeysDown[ENTER_KEY] = true; });
        frame();
    }
    void focus_text(ImGuiID widget) {
        GImGui->NavNextActivateId = widget;
        GImGui->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
        frame();
    }
    // Where the mouse finds the widget in `w`, by moving over the window.
    std::optional<ImVec2> find(ImGuiID widget, ImGuiWindow* w) {
        const ImRect area = w->InnerRect;
        for (float y = area.Min.y + 2.0f; y < area.Max.y; y += 4.0f)
            for (float x = area.Min.x + 2.0f; x < area.Max.x; x += 12.0f) {
                frame(1.0 / 60.0, [&](ImGuiIO& io) { io.MousePos = ImVec2(x, y); });
                if (GImGui->HoveredId == widget) return ImVec2(x, y);
            }
        return std::nullopt;
    }
    std::vector<std::string> terms() {
        return app->store->highlight_terms();
    }

    // What a browser login was started with; its listeners are closed at
    // once, so the next login can take the port again.
    struct StartedLogin {
        std::string client_id;
        uint16_t port = 0;
        size_t listening = 0;
    };
    std::vector<StartedLogin> browser_logins;
    std::vector<std::string> token_logins;

    App& open_with_logins(Settings settings, Page page, uint16_t login_port = 0) {
        App& a = start_with_logins(std::move(settings), login_port);
        a.settings_open = true;
        show(page);
        return a;
    }
    // Port 0: the system picks the login's, as tests run side by side.
    App& start_with_logins(Settings settings, uint16_t login_port = 0) {
        AppOptions options;
        options.starters = log.starters();
        options.login_port = login_port;
        options.starters.browser_login = [this](BrowserLoginArgs args) {
            browser_logins.push_back({args.client_id, args.listeners.port, args.listeners.sockets.size()});
            return StartResult::ok();
        };
        options.starters.token_login = [this](TokenLoginArgs args) {
            token_logins.push_back(std::move(args.token));
            return StartResult::ok();
        };
        options.config_dir = dir / "config";
        options.image_dir = dir / "images";
        app = App::create(gui, std::move(settings), std::move(options));
        return *app;
    }
};

Settings logged_in() {
    Settings s = settings_with({TabConfig{"", {SplitConfig{{twitch("chan")}}}}});
    s.account = Account{"Me_Login", "42", "secret", "cid"};
    return s;
}

TEST_F(SettingsWindowTest, TheButtonAndCtrlPOpenItAndClosingWithoutChangesSavesNothing) {
    App& a = start(settings_with({}));
    frame();
    a.save_at.reset();
    press(P_KEY);
    EXPECT_TRUE(a.settings_open);
    frame();
    ASSERT_NE(window_named(SETTINGS_WINDOW_TITLE), nullptr);
    EXPECT_NE(page(), nullptr);
    press(P_KEY);
    EXPECT_FALSE(a.settings_open);

    const ImVec2 text = ImGui::CalcTextSize("Settings");
    click(ImVec2(ImGui::GetIO().DisplaySize.x - 4.0f - text.x * 0.5f, 14.0f));
    EXPECT_TRUE(a.settings_open);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_FALSE(a.save_at);
    EXPECT_TRUE(gui->on_top_requests.empty());

    // Any change is noticed, re-applies the window level and is saved.
    show(Page::Appearance);
    activate(box("Show badges"));
    EXPECT_FALSE(a.settings.show_badges);
    EXPECT_EQ(gui->on_top_requests, std::vector<bool>{false});
    EXPECT_TRUE(a.save_at);
}

TEST_F(SettingsWindowTest, ThePageListShowsTheClickedPageAndKeepsItAcrossReopening) {
    App& a = open(settings_with({}), Page::Accounts);
    const auto highlights = find(id("Highlights", page_list()), page_list());
    ASSERT_TRUE(highlights);
    click(*highlights);
    EXPECT_EQ(a.settings_view.page, uint8_t(Page::Highlights));
    activate(box("Play a sound on highlights"));  // the page drawn is the one picked
    EXPECT_FALSE(a.settings.highlight_sound);
    a.settings_open = false;
    frame();
    a.settings_open = true;
    frame();
    EXPECT_EQ(a.settings_view.page, uint8_t(Page::Highlights));
}

TEST_F(SettingsWindowTest, HighlightWordsAreTrimmedAddedAsTypedAndRemovedByRow) {
    App& a = open(settings_with({}), Page::Highlights);
    const ImGuiID edit = id("##new highlight word");
    type_into(edit, "  Foo\xC2\xA0 ");
    EXPECT_EQ(a.settings.highlight_words, std::vector<std::string>{"Foo"});
    EXPECT_EQ(a.new_highlight_word, "");
    EXPECT_EQ(terms(), std::vector<std::string>{"foo"});
    EXPECT_TRUE(a.save_at);

    // Only white space: nothing added, the edit keeps it.
    type_into(edit, "   ");
    EXPECT_EQ(a.settings.highlight_words, std::vector<std::string>{"Foo"});
    EXPECT_EQ(a.new_highlight_word, "   ");
    activate(id("Add"));
    EXPECT_EQ(a.settings.highlight_words, std::vector<std::string>{"Foo"});

    // The button adds too, and the same word twice gives two entries.
    a.new_highlight_word = "bar";
    activate(id("Add"));
    a.new_highlight_word = "bar";
    activate(id("Add"));
    EXPECT_EQ(a.settings.highlight_words, (std::vector<std::string>{"Foo", "bar", "bar"}));

    a.settings.highlight_words = {"one", "two", "three"};
    frame();
    activate(in_row(0, "Remove"));
    EXPECT_EQ(a.settings.highlight_words, (std::vector<std::string>{"two", "three"}));
    activate(in_row(1, "Remove"));
    EXPECT_EQ(a.settings.highlight_words, std::vector<std::string>{"two"});
}

TEST_F(SettingsWindowTest, TimestampBoxesAreDisabledWithoutTimestampsAndKeepTheirValues) {
    App& a = open(settings_with({}), Page::Appearance);
    ASSERT_TRUE(a.settings.show_timestamps);
    const auto clock = find(box("24-hour clock"), page());
    const auto seconds = find(box("Show seconds"), page());
    ASSERT_TRUE(clock && seconds);
    click(*clock);
    click(*seconds);
    EXPECT_FALSE(a.settings.timestamp_24h);
    EXPECT_TRUE(a.settings.timestamp_seconds);

    activate(box("Show timestamps"));
    EXPECT_FALSE(a.settings.show_timestamps);
    click(*clock);
    click(*seconds);
    EXPECT_FALSE(a.settings.timestamp_24h);
    EXPECT_TRUE(a.settings.timestamp_seconds);
}

TEST_F(SettingsWindowTest, TheZoomSliderShowsTheWindowsZoomAndSetsZoomAndScale) {
    App& a = open(settings_with({}), Page::Appearance);
    gui->zoom_value = 1.3f;  // as Ctrl + does, without touching the settings
    frame();
    focus_text(slider("UI zoom (Ctrl + / Ctrl -)"));
    EXPECT_STREQ(GImGui->InputTextState.InitialTextA.Data, "1.30");
    frame();
    type_into(slider("UI zoom (Ctrl + / Ctrl -)"), "1.77");
    EXPECT_NEAR(gui->zoom_value, 1.75f, 1e-4);
    EXPECT_NEAR(a.settings.ui_scale, 1.75f, 1e-4);
    type_into(slider("UI zoom (Ctrl + / Ctrl -)"), "9");
    EXPECT_NEAR(gui->zoom_value, 2.5f, 1e-4);

    type_into(slider("Font size"), "12.3");
    EXPECT_FLOAT_EQ(a.settings.font_size, 12.5f);
}

// The window bakes the fonts of a chat font size before the frame that lays
// lines out at it: it must hear of the size in the frame that changed it.
TEST_F(SettingsWindowTest, ANewFontSizeReachesTheWindowInTheFrameOfTheChange) {
    App& a = open(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}}), Page::Appearance);
    ASSERT_FLOAT_EQ(gui->chat_font_size, 14.0f);
    focus_text(slider("Font size"));
    const std::function<void(ImGuiIO&)> typing[] = {
        [](ImGuiIO& io) { io.AddInputCharactersUTF8("16"); },
        [](ImGuiIO& io) { io.KeysDown[ENTER_KEY] = true; },
        [](ImGuiIO&) {},
    };
    for (const auto& input : typing) {
        frame(1.0 / 60.0, input);
        EXPECT_FLOAT_EQ(gui->chat_font_size, a.settings.font_size);
    }
    EXPECT_FLOAT_EQ(a.settings.font_size, 16.0f);
}

TEST_F(SettingsWindowTest, MessagesKeptPerSplitTakesHundredsFrom200To5000) {
    App& a = open(settings_with({}), Page::Behavior);
    const struct {
        const char* typed;
        uint64_t kept;
    } cases[] = {{"1234", 1200}, {"250", 300}, {"99999", 5000}, {"150", 200}, {"-7", 200}, {"4999", 5000}};
    for (const auto& c : cases) {
        type_into(slider("Messages kept per split"), c.typed);
        EXPECT_EQ(a.settings.message_limit, c.kept) << c.typed;
    }
}

TEST_F(SettingsWindowTest, RecentMessagesSwitchTheStoreAtOnce) {
    App& a = open(settings_with({}), Page::Behavior);
    ASSERT_TRUE(a.store->load_recent_messages.load());
    activate(box("Load recent Twitch messages when opening a channel"));
    EXPECT_FALSE(a.settings.load_recent_messages);
    EXPECT_FALSE(a.store->load_recent_messages.load());
    activate(box("Install updates automatically when the app starts"));
    EXPECT_FALSE(a.settings.auto_update);
}

TEST_F(SettingsWindowTest, LogOutClearsTheAccountEverywhereAndReconnectsAnonymously) {
    App& a = open_with_logins(logged_in(), Page::Accounts);
    a.moderated_channels.insert("chan");
    a.live_streams["chan"] = StreamInfo{"title", 5, "game"};
    ASSERT_EQ(terms(), std::vector<std::string>{"me_login"});
    log.commands();
    a.save_at.reset();

    activate(id("Log out"));
    EXPECT_FALSE(a.store->account_copy());
    EXPECT_EQ(log.commands(), std::vector<std::string>{"reconnect"});
    EXPECT_TRUE(a.moderated_channels.empty());
    EXPECT_TRUE(a.live_streams.empty());
    EXPECT_TRUE(terms().empty());
    EXPECT_TRUE(a.save_at);
    // The logged-out rows are back.
    activate(id("Log in with Twitch"));
    EXPECT_EQ(browser_logins.size(), 1u);
}

// A saved login that could not be unlocked: logged out for the run, with the
// reason, the login rows, and "Log out" to forget it for good.
TEST_F(SettingsWindowTest, ALockedLoginIsLoggedOutAndOnlyLogOutOrALoginDropsIt) {
    Settings s = settings_with({TabConfig{"", {SplitConfig{{twitch("chan")}}}}});
    s.locked_account = LockedAccount{Account{"me_login", "42", "", "cid"}, "c2VhbGVk", "cannot read user key"};
    EXPECT_EQ(locked_login_text(s.locked_account->reason),
              "The saved login could not be unlocked (cannot read user key); log in again or restart.");
    App& a = open_with_logins(s, Page::Accounts);
    EXPECT_FALSE(a.store->account_copy());
    EXPECT_TRUE(terms().empty());
    EXPECT_NE(id("Log in with Twitch"), 0u);
    log.commands();
    a.save_at.reset();

    activate(id("Log out"));
    EXPECT_FALSE(a.settings.locked_account);
    EXPECT_TRUE(a.save_at);

    // A new login takes its place as well.
    a.settings.locked_account = s.locked_account;
    post_event(UiEvent::LoginResult{Account{"new_login", "7", "fresh", "cid"}});
    frame();
    EXPECT_FALSE(a.settings.locked_account);
    EXPECT_EQ(a.store->account_login(), "new_login");
}

TEST_F(SettingsWindowTest, BrowserLoginStartsOnceWithTheClientIdInForce) {
    Settings s = settings_with({});
    s.twitch_client_id = "   ";
    App& a = open_with_logins(std::move(s), Page::Accounts);
    const auto button = find(id("Log in with Twitch"), page());
    ASSERT_TRUE(button);
    click(*button);
    ASSERT_EQ(browser_logins.size(), 1u);
    EXPECT_EQ(browser_logins[0].client_id, builtin_twitch_client_id());
    EXPECT_NE(browser_logins[0].port, 0u);
    EXPECT_GE(browser_logins[0].listening, 1u);
    EXPECT_EQ(AppOptions{}.login_port, LOGIN_PORT);
    EXPECT_TRUE(a.login.in_progress);
    // Disabled while the login runs.
    click(*button);
    EXPECT_EQ(browser_logins.size(), 1u);

    post_event(UiEvent::LoginResult{std::string("Login timed out")});
    frame();
    EXPECT_FALSE(a.login.in_progress);
    EXPECT_EQ(a.status->first, "Login failed: Login timed out");

    a.settings.twitch_client_id = "  myapp ";
    click(*button);
    ASSERT_EQ(browser_logins.size(), 2u);
    EXPECT_EQ(browser_logins[1].client_id, "myapp");

    // A login's success swaps the controls for the logged-in rows.
    post_event(UiEvent::LoginResult{Account{"newbie", "7", "tok", "cid"}});
    frame();
    frame();
    EXPECT_EQ(a.store->account_login(), "newbie");
    activate(id("Log out"));
    EXPECT_FALSE(a.store->account_login());
}

// Tests of this suite bind the login's own port, so they run one at a time.
class AccountsOnTheLoginPort : public SettingsWindowTest {};

// A program that listens on the other loopback address would get the
// browser's request, token and all: the login does not start beside it.
TEST_F(AccountsOnTheLoginPort, AProgramOnTheOtherLoopbackAddressStopsTheLogin) {
    auto holder = platform::LoopbackTcpListener::open(LOGIN_PORT, 4, platform::LoopbackAddress::V6);
    if (auto* error = std::get_if<platform::ListenError>(&holder)) {
        if (error->kind == platform::ListenError::Kind::AddressUnavailable) GTEST_SKIP() << "no IPv6 loopback here";
        FAIL() << "the test cannot hold [::1]:" << LOGIN_PORT << ": " << error->text;
    }
    App& a = open_with_logins(settings_with({}), Page::Accounts, LOGIN_PORT);
    const auto button = find(id("Log in with Twitch"), page());
    ASSERT_TRUE(button);
    click(*button);
    EXPECT_TRUE(browser_logins.empty());
    EXPECT_FALSE(a.login.in_progress);
    EXPECT_EQ(a.login.refusal, "Port 17563 is in use; close the program that holds it and try again.");
    EXPECT_FALSE(a.status);
    // 127.0.0.1 is free again: the login let go of what it had taken.
    EXPECT_EQ(platform::LoopbackTcpListener::open(LOGIN_PORT, 4).index(), 0u);

    // Once the other program is gone the login starts, on both addresses.
    std::get<platform::LoopbackTcpListener>(holder).close();
    click(*button);
    ASSERT_EQ(browser_logins.size(), 1u);
    EXPECT_EQ(browser_logins[0].port, LOGIN_PORT);
    EXPECT_EQ(browser_logins[0].listening, 2u);
    EXPECT_TRUE(a.login.in_progress);
    EXPECT_EQ(a.login.refusal, "");
}

TEST_F(SettingsWindowTest, UseTokenNeedsTextAndNoLoginInProgress) {
    App& a = open_with_logins(settings_with({}), Page::Accounts);
    a.login.token_input = "oauth:abc ";
    frame();
    const auto use = find(id("Use token"), page());
    const auto login = find(id("Log in with Twitch"), page());
    ASSERT_TRUE(use && login);

    a.login.token_input = " \t ";
    frame();
    click(*use);
    EXPECT_TRUE(token_logins.empty());
    EXPECT_FALSE(a.login.in_progress);

    type_into(id("##oauth token"), " oauth:abc ");
    EXPECT_EQ(a.login.token_input, " oauth:abc ");
    click(*use);
    EXPECT_EQ(token_logins, std::vector<std::string>{" oauth:abc "});  // as typed
    EXPECT_TRUE(a.login.in_progress);
    EXPECT_EQ(a.login.token_input, " oauth:abc ");  // the field keeps it
    click(*use);
    EXPECT_EQ(token_logins.size(), 1u);
    // Neither login can start while the token is checked.
    click(*login);
    EXPECT_TRUE(browser_logins.empty());

    post_event(UiEvent::LoginResult{Account{"me", "1", "abc", "cid"}});
    frame();
    EXPECT_EQ(a.login.token_input, "");
    EXPECT_EQ(a.status->first, "Logged in as me");
}

TEST_F(SettingsWindowTest, TheAdvancedSectionOpensOnClickAndEditsTheClientId) {
    App& a = open_with_logins(settings_with({}), Page::Accounts);
    activate(id("##Advanced: use your own Twitch application"));
    type_into(id("##client id"), "my-own-id");
    EXPECT_EQ(a.settings.twitch_client_id, "my-own-id");
    EXPECT_TRUE(a.save_at);
}

TEST(LoginClientId, TheSettingTrimmedOrTheBuiltInOne) {
    EXPECT_EQ(login_client_id(""), builtin_twitch_client_id());
    EXPECT_EQ(login_client_id(" \t\xE2\x80\x83"), builtin_twitch_client_id());
    EXPECT_EQ(login_client_id(" abc "), "abc");
}

}  // namespace
}  // namespace wombly::test
