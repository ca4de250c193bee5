// The App headless: start-up, the worker events, source synchronisation,
// the tab bar, shortcuts, the layout generation, the toast and the save.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/app_fixture.hpp"
#include "app/window_icon.hpp"
#include "host/host.hpp"
#include "imgui_internal.h"
#include "store.hpp"
#include "update/update.hpp"
#include "youtube/worker.hpp"

namespace wombly::test {
namespace {

// Takes the vector by value and returns it sorted, so two lists can be compared whatever order
// their items were produced in.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The first tab is untitled and shows "a" next to "@yt"; the second is titled and shows "a" again
// and "b". "a" appearing in both tabs lets the start-up test check that a channel is joined only
// once. The save test compares a saved file against a fresh call.
Settings two_tabs() {
    return settings_with({
        TabConfig{"", {SplitConfig{{twitch("a"), youtube("@yt")}}}},
        TabConfig{"Second", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}}},
    });
}

// Split ids are handed out in tab order starting at 2, so the three splits get 2, 3 and 4.
TEST_F(AppTest, StartUpBuildsTabsJoinsOnceAndStartsWorkers) {
    Settings s = two_tabs();
    s.selected_tab = 7;
    App& a = start(std::move(s));

    ASSERT_EQ(a.tabs.size(), 2u);
    EXPECT_EQ(a.tabs[0].splits[0].id, 2u);
    EXPECT_EQ(a.tabs[1].splits[0].id, 3u);
    EXPECT_EQ(a.tabs[1].splits[1].id, 4u);
    EXPECT_EQ(a.tabs[1].title, "Second");
    EXPECT_EQ(a.active_tab, 1u);
    // The joins come out of a set of channels in no fixed order, so both sides are sorted. "a" is
    // shown twice but joined once.
    EXPECT_EQ(sorted(log.commands()), (std::vector<std::string>{"join a", "join b"}));
    ASSERT_EQ(log.youtube.size(), 1u);
    EXPECT_EQ(log.youtube[0].source, youtube("@yt"));
    // The stop token of the only YouTube worker must still be clear; it is requested only when no
    // split shows the source any more.
    EXPECT_FALSE(log.youtube[0].stop.stop_requested());
    EXPECT_EQ(log.image_workers, 4);
    EXPECT_EQ(log.pruners, 1);
    // The value 0.0 is the frame time at start, so the first save is scheduled as soon as the save
    // delay has passed.
    EXPECT_EQ(a.save_at, std::optional<double>(0.0));  // saved shortly after every start
    EXPECT_TRUE(a.store->global_badges()->count("moderator/1"));
    EXPECT_TRUE(gui->on_top_requests.empty());
    ASSERT_FALSE(gui->installed_fonts.empty());
    // The first font set installed at start has no "cjk" entry; CJK fonts are added only when a
    // NeedCjkFonts event arrives.
    EXPECT_EQ(gui->installed_fonts[0].find("cjk"), nullptr);
}

// An empty tab list still yields one untitled, empty tab. "--foo" is ignored. A ui_scale of 4.0 is
// clamped to a zoom of 3.0. "--after-update" shows the update note with an expiry of 5.0, which is
// frame time 0 plus five seconds.
TEST_F(AppTest, StartUpOptions) {
    Settings s = settings_with({});
    s.always_on_top = true;
    s.ui_scale = 4.0f;
    App& a = start(std::move(s), {"--foo", "--after-update"});
    ASSERT_EQ(a.tabs.size(), 1u);
    EXPECT_TRUE(a.tabs[0].splits.empty());
    EXPECT_EQ(a.tabs[0].title, "");
    EXPECT_EQ(gui->on_top_requests, std::vector<bool>{true});
    EXPECT_FLOAT_EQ(gui->zoom_value, 3.0f);
    ASSERT_TRUE(a.status);
    EXPECT_EQ(a.status->first, "Updated to " + std::string(APP_VERSION) + ". Log in with Twitch now takes one click.");
    EXPECT_DOUBLE_EQ(a.status->second, 5.0);
}

// Each case replaces one starter with one that refuses. EXPECT_EXIT runs the body in a child
// process, which must exit with code 1 and print a text matching the message. The std::exit(0)
// after create makes a starter that was never called fail the case. The Twitch thread is refused
// even though only a YouTube source is shown, so it is started regardless of the sources.
TEST_F(AppTest, AThreadThatCannotStartStopsTheProgramWithItsMessage) {
    struct Case {
        const char* thread;
        std::function<void(ThreadStarters&)> refuse;
        const char* message;
    };
    const Case cases[] = {
        {"global emotes",
         [](ThreadStarters& s) { s.global_emotes = [](GlobalEmotesArgs) { return StartResult::refused("no"); }; },
         "failed to spawn thread"},
        {"pruner",
         [](ThreadStarters& s) { s.image_pruner = [](ImagePruneArgs) { return StartResult::refused("no"); }; },
         "failed to spawn thread"},
        {"twitch", [](ThreadStarters& s) { s.twitch = [](TwitchThreadArgs) { return StartResult::refused("no"); }; },
         "spawn twitch thread"},
        {"youtube", [](ThreadStarters& s) { s.youtube = [](YouTubeThreadArgs) { return StartResult::refused("no"); }; },
         "spawn youtube thread"},
    };
    // The thread name is streamed after each expectation so a failure names its case.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                AppOptions options;
                options.starters = log.starters();
                c.refuse(options.starters);
                options.config_dir = dir / "config";
                options.image_dir = dir / "images";
                App::create(gui, settings_with({TabConfig{"", {SplitConfig{{youtube("@yt")}}}}}), std::move(options));
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.thread;
    }
    // Image workers that cannot start are left out.
    AppOptions options;
    // The image-worker starter returns how many workers started. Zero is not fatal: the App is
    // still created, with its one empty tab.
    options.starters = log.starters();
    options.starters.image_workers = [](const ImageWorker&) { return 0; };
    options.config_dir = dir / "config";
    options.image_dir = dir / "images";
    app = App::create(gui, settings_with({}), std::move(options));
    EXPECT_EQ(app->tabs.size(), 1u);
}

TEST_F(AppTest, DarkStyle) {
    start(settings_with({}));
    const ImGuiStyle& style = ImGui::GetStyle();
    // Rounds each channel, alpha included, to 0..255, so colours compare as integers without float
    // noise.
    auto rgb = [](const ImVec4& c) {
        return std::vector<int>{int(std::lround(c.x * 255)), int(std::lround(c.y * 255)), int(std::lround(c.z * 255)),
                                int(std::lround(c.w * 255))};
    };
    struct Case {
        ImGuiCol slot;
        std::vector<int> color;
    };
    // These four slots differ from the toolkit's dark theme; the rest are checked against it
    // below.
    for (const Case& c : {Case{ImGuiCol_TextSelectedBg, {0, 111, 154, 255}}, Case{ImGuiCol_FrameBg, {34, 34, 34, 255}},
                          Case{ImGuiCol_WindowBg, {28, 28, 28, 255}}, Case{ImGuiCol_ChildBg, {18, 18, 18, 255}}})
        EXPECT_EQ(rgb(style.Colors[c.slot]), c.color) << ImGui::GetStyleColorName(c.slot);
    EXPECT_FLOAT_EQ(style.WindowRounding, 4.0f);
    EXPECT_FLOAT_EQ(style.ItemSpacing.x, 6.0f);
    EXPECT_FLOAT_EQ(style.ItemSpacing.y, 5.0f);
    // Everything else as the toolkit's dark theme has it.
    ImGuiStyle dark;
    // The reference is built by ImGui's own StyleColorsDark on a fresh style. An unchanged text
    // colour and frame padding show that the custom look was layered over that theme.
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(rgb(style.Colors[ImGuiCol_Text]), rgb(dark.Colors[ImGuiCol_Text]));
    EXPECT_FLOAT_EQ(style.FramePadding.x, dark.FramePadding.x);
}

TEST(WindowIcon, TheBuiltInPngDecodesToRgbaAndGarbageToNothing) {
    // The built-in icon decodes to 256 × 256 pixels at four bytes each, which is 262,144 bytes.
    const host::IconImage icon = host::decode_icon_png(WINDOW_ICON_PNG, WINDOW_ICON_PNG_SIZE);
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    EXPECT_EQ(icon.rgba.size(), 256u * 256u * 4u);
    // The bytes begin like a PNG header but end at once. Decoding yields width 0 and no pixels
    // instead of failing.
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const host::IconImage none = host::decode_icon_png(garbage, sizeof garbage);
    EXPECT_EQ(none.width, 0);
    EXPECT_TRUE(none.rgba.empty());
}

// Worked cases. With ppp 2.0, a framebuffer of 920 against a window of 460 means the screen
// already counts in points, so the result is 1.0 and not 2.0. When the two widths match, the
// result equals ppp (1.5 → 1.5). A ppp of 0 falls back to 1.0. Zero widths leave ppp 1.25 as it
// is.
TEST(WindowScale, ScreenUnitsPerPoint) {
    struct Case {
        float ppp;
        int framebuffer_width, window_width;
        float units;
    };
    // Screen units are pixels (Windows, X11) at 100 % and 150 %; or already
    // points (a 2x screen that reports its framebuffer twice as wide); or unknown.
    for (const Case& c : {Case{1.0f, 460, 460, 1.0f}, Case{1.5f, 690, 690, 1.5f}, Case{2.0f, 920, 460, 1.0f},
                          Case{0.0f, 460, 460, 1.0f}, Case{1.25f, 0, 0, 1.25f}})
        EXPECT_FLOAT_EQ(host::screen_units_per_point(c.ppp, c.framebuffer_width, c.window_width), c.units) << c.ppp;
}

TEST(AppScale, ZoomAndHighResolutionImages) {
    struct Case {
        float scale;
        std::optional<float> ppp;
        float zoom;
        bool hires;
    };
    // zoom_for_scale clamps to 0.5..3.0 (0.25 → 0.5, 4.0 → 3.0). For high-resolution images, 1.3
    // at ppp 1 and 1.3 with unknown ppp both stay off, while 1.31 with unknown ppp turns on, so
    // the switch sits just above 1.3. A scale of 1.0 at ppp 1.5 also turns it on, so the pixel
    // density counts as well as the zoom.
    for (const Case& c : {Case{0.25f, 1.0f, 0.5f, false}, Case{4.0f, 1.0f, 3.0f, true}, Case{1.0f, 1.5f, 1.0f, true},
                          Case{1.3f, 1.0f, 1.3f, false}, Case{1.3f, std::nullopt, 1.3f, false},
                          Case{1.31f, std::nullopt, 1.31f, true}}) {
        EXPECT_FLOAT_EQ(zoom_for_scale(c.scale), c.zoom) << c.scale;
        EXPECT_EQ(wants_hires_images(c.scale, c.ppp), c.hires) << c.scale;
    }
}

TEST_F(AppTest, SyncSourcesJoinsAndPartsByWhatTheSplitsShow) {
    App& a = start(settings_with({
        TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("a"), youtube("@yt")}}}},
        TabConfig{"", {SplitConfig{{youtube("@yt")}}}},
    }));
    // The result is discarded to drop the start-up joins, so later checks see only what each sync
    // issues.
    log.commands();
    ASSERT_EQ(log.youtube.size(), 1u);  // one worker for a source shown twice
    // A copy of the worker's stop token, so the worker can be checked after later syncs have added
    // more worker records.
    const std::stop_token stop = log.youtube[0].stop;

    // Removes the split that showed only "a"; the remaining split of that tab still shows "a", so
    // nothing is parted.
    a.tabs[0].splits.erase(a.tabs[0].splits.begin());
    a.save_at.reset();
    a.sync_sources();
    EXPECT_TRUE(log.commands().empty());          // "a" is still shown
    EXPECT_EQ(a.save_at, std::optional<double>(0.0));  // dirty even when nothing changed

    // Replacing "a" with "b" issues the join of "b" before the part of "a".
    a.tabs[0].splits[0].sources = {twitch("b"), youtube("@yt")};
    a.sync_sources();
    EXPECT_EQ(log.commands(), (std::vector<std::string>{"join b", "part a"}));
    EXPECT_FALSE(stop.stop_requested());  // the same YouTube source keeps its worker

    // Swapping @yt for @other and emptying the second tab removes every split that showed @yt. Its
    // worker's stop is requested and a second worker starts for @other; the log keeps both
    // records, hence size 2.
    a.tabs[0].splits[0].sources = {twitch("b"), youtube("@other")};
    a.tabs[1].splits.clear();
    a.sync_sources();
    EXPECT_TRUE(stop.stop_requested());
    ASSERT_EQ(log.youtube.size(), 2u);
    EXPECT_EQ(log.youtube[1].source, youtube("@other"));
    EXPECT_EQ(a.twitch_channels, (std::unordered_set<std::string>{"b"}));
}

TEST_F(AppTest, ASourceNoSplitShowsAnyMoreKeepsNoStateBehind) {
    // One split holds the "gone" sources and the other the "kept" ones. Removing the first must
    // clear every piece of per-source state tied to "gone".
    App& a = start(settings_with({
        TabConfig{"", {SplitConfig{{twitch("gone"), youtube("@gone")}}, SplitConfig{{twitch("kept"), youtube("@kept")}}}},
    }));
    for (const char* channel : {"gone", "kept"}) {
        a.store->set_channel_emotes(channel, {});
        a.store->set_channel_badges(channel, {});
        a.store->set_room_id(channel, "1");
        // The last field true marks the user as moderator in that channel, which fills
        // moderated_channels for both.
        post_event(UiEvent::UserState{channel, {}, std::nullopt, true});
    }
    // A Lost status for all four sources fills both source_status and lost_connections.
    for (const Source& source : {twitch("gone"), twitch("kept"), youtube("@gone"), youtube("@kept")})
        post_event(UiEvent::SourceStatus{source, "Reconnecting...", false, SourceConnection::Lost});
    // Posted events are handled on the next frame; the state is only in place after it.
    frame();
    log.commands();

    a.tabs[0].splits.erase(a.tabs[0].splits.begin());
    a.sync_sources();
    // Only the Twitch source leads to a command. The YouTube side is checked through the maps
    // below.
    EXPECT_EQ(log.commands(), std::vector<std::string>{"part gone"});
    const Store& store = *a.store;
    EXPECT_EQ(store.channel_emotes()->count("gone") + store.channel_badges()->count("gone"), 0u);
    EXPECT_FALSE(store.room_id("gone"));
    EXPECT_TRUE(store.channel_emotes()->count("kept") && store.channel_badges()->count("kept") &&
                store.room_id("kept"));
    EXPECT_EQ(a.moderated_channels, std::unordered_set<std::string>{"kept"});
    for (const Source& source : {twitch("gone"), youtube("@gone")}) {
        EXPECT_FALSE(a.source_status.count(source)) << source.name;
        EXPECT_FALSE(a.lost_connections.count(source)) << source.name;
    }
    for (const Source& source : {twitch("kept"), youtube("@kept")}) {
        EXPECT_TRUE(a.source_status.count(source)) << source.name;
        EXPECT_TRUE(a.lost_connections.count(source)) << source.name;
    }
}

TEST_F(AppTest, MessagesReachEverySplitShowingTheSourceAndMarkOtherTabs) {
    // "a" is shown in tab 0 and tab 1, "z" in tab 0 and tab 2. Tab 0 is current, so only the other
    // tabs are marked.
    App& a = start(settings_with({
        TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("z")}}}},
        TabConfig{"", {SplitConfig{{twitch("a"), twitch("b")}}}},
        TabConfig{"", {SplitConfig{{twitch("z")}}}},
    }));
    // A plain line marks other tabs unread. The Mention line from "z" also marks tab 2 as
    // mentioned.
    post(UiEvent::Message{chat_line(twitch("a"), "bob", "hello")});
    post(UiEvent::Message{chat_line(twitch("z"), "eve", "hi", Highlight::Kind::Mention)});
    frame();
    EXPECT_EQ(a.tabs[0].splits[0].rows.size(), 1u);
    EXPECT_EQ(a.tabs[0].splits[1].rows.size(), 1u);
    EXPECT_EQ(a.tabs[1].splits[0].rows.size(), 1u);
    EXPECT_FALSE(a.tabs[0].unread);  // the current tab
    EXPECT_FALSE(a.tabs[0].mentioned);
    EXPECT_TRUE(a.tabs[1].unread);
    EXPECT_FALSE(a.tabs[1].mentioned);
    EXPECT_TRUE(a.tabs[2].unread);
    EXPECT_TRUE(a.tabs[2].mentioned);
    // The author's colour that chat_line gives is kept under the login, "bob".
    EXPECT_EQ(a.user_colors.at("bob"), (Rgba{10, 200, 30, 255}));
}

TEST_F(AppTest, MentionsPlayOneSoundPerFrameAndAskForAttentionWhenUnfocused) {
    // Each case posts some mentions and one plain line, then runs one frame. Focused: a sound but
    // no attention request. Unfocused: both. highlight_sound off: attention only. No mention:
    // neither.
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}}));
    struct Case {
        int mentions;
        bool focused;
        bool sound_on;
        int sounds;
        int attention;
    };
    for (const Case& c : {Case{2, true, true, 1, 0}, Case{1, false, true, 1, 1}, Case{1, false, false, 0, 1},
                          Case{0, false, true, 0, 0}}) {
        log.sounds = 0;
        gui->attention_requests = 0;
        gui->focused = c.focused;
        a.settings.highlight_sound = c.sound_on;
        // The first mention of each batch comes from a source no split shows. Case {1, false,
        // true, 1, 1} proves such a mention still sounds and asks for attention.
        for (int i = 0; i < c.mentions; ++i)
            post(UiEvent::Message{chat_line(twitch(i ? "a" : "nobody-shows-this"), "x", "hey", Highlight::Kind::Mention)});
        post(UiEvent::Message{chat_line(twitch("a"), "y", "plain")});
        frame();
        EXPECT_EQ(log.sounds, c.sounds) << c.mentions << c.focused;
        EXPECT_EQ(gui->attention_requests, c.attention) << c.mentions << c.focused;
    }
    EXPECT_FALSE(a.tabs[0].mentioned);  // mentions in the current tab mark nothing
}

TEST_F(AppTest, ClearsAndDeletionsReachTheSplitsOfTheirSource) {
    // Two splits show "a" and one shows "b", so clears for "a" must reach both of the first two
    // and nothing else.
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("a")}},
                                                 SplitConfig{{twitch("b")}}}}}));
    ChatMessagePtr bob = chat_line(twitch("a"), "bob", "one");
    ChatMessagePtr eve = chat_line(twitch("a"), "eve", "two");
    post(UiEvent::Message{bob});
    post(UiEvent::Message{eve});
    // Clearing by user id marks bob's line deleted and appends a notice. The second clear has an
    // empty user id and only appends its notice.
    post_event(UiEvent::UserCleared{twitch("a"), bob->user_id(), "bob was timed out."});
    post_event(UiEvent::UserCleared{twitch("a"), "", "someone was cleared."});
    post_event(UiEvent::MessageDeleted{twitch("a"), eve->msg_id});
    post_event(UiEvent::ChatCleared{twitch("b")});
    frame();
    for (size_t i = 0; i < 2; ++i) {
        const Split& split = a.tabs[0].splits[i];
        // Each split keeps both chat lines, which are flagged deleted rather than removed, plus
        // the two system notices: four rows.
        ASSERT_EQ(split.rows.size(), 4u);
        EXPECT_EQ(split.rows[2].message->text(), "bob was timed out.");
        EXPECT_EQ(split.rows[2].message->style, MessageStyle::System);
        EXPECT_EQ(split.rows[3].message->text(), "someone was cleared.");
    }
    EXPECT_TRUE(bob->deleted.load());
    EXPECT_TRUE(eve->deleted.load());
    const Split& other = a.tabs[0].splits[2];
    ASSERT_EQ(other.rows.size(), 1u);
    // ChatCleared leaves only the moderator notice in the split showing "b".
    EXPECT_EQ(other.rows[0].message->text(), "Chat has been cleared by a moderator.");
}

TEST_F(AppTest, HistoryMergesWithoutMarkingTabs) {
    // History goes to tab 1, which is not current, yet leaves it unmarked. The older authors'
    // colours are still recorded.
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("b")}}}},
                                  TabConfig{"", {SplitConfig{{twitch("a")}}}}}));
    post_event(UiEvent::History{twitch("a"), {chat_line(twitch("a"), "old", "1"), chat_line(twitch("a"), "older", "2")}});
    frame();
    EXPECT_EQ(a.tabs[1].splits[0].rows.size(), 2u);
    EXPECT_FALSE(a.tabs[1].unread);
    EXPECT_TRUE(a.user_colors.count("older"));
}

// An evening brings thousands of new chatters: a colour stays only while a
// split holds a line of its author, for the account, and for the last
// authors that arrived.
TEST_F(AppTest, NameColoursOutliveOnlyWhatIsStillHeld) {
    // With a limit of 50 lines per split, the newcomers in "busy" push out the line by "early".
    // The line in "quiet" stays held.
    Settings s = settings_with({TabConfig{"", {SplitConfig{{twitch("busy")}}, SplitConfig{{twitch("quiet")}}}}});
    s.message_limit = 50;
    s.account = Account{"me", "1", "t", "c"};
    App& a = start(std::move(s));
    // Gives the account's own login a colour through the UserState event, so "me" has an entry
    // that must survive the trim.
    post_event(UiEvent::UserState{"busy", {}, Rgba{1, 2, 3, 255}, false});
    post(UiEvent::Message{chat_line(twitch("busy"), "early", "first")});
    post(UiEvent::Message{chat_line(twitch("quiet"), "lurker", "the only line here")});
    frame();
    // Sized so that exactly the last RECENT newcomers count as recent and the first MIN_SLACK do
    // not.
    const size_t newcomers = UserColorTrim::MIN_SLACK + UserColorTrim::RECENT;
    for (size_t i = 0; i < newcomers; ++i) post(UiEvent::Message{chat_line(twitch("busy"), "new" + std::to_string(i), "hi")});
    frame();
    struct Case {
        std::string login;
        bool kept;
    };
    // "early" is gone because no split holds its line. "lurker" is held by "quiet". "me" is the
    // account. The last RECENT newcomers, from index newcomers−RECENT to newcomers−1, stay. "new0"
    // falls outside both and is dropped.
    for (const Case& c : {Case{"early", false}, Case{"lurker", true}, Case{"me", true},
                          Case{"new" + std::to_string(newcomers - UserColorTrim::RECENT), true},
                          Case{"new" + std::to_string(newcomers - 1), true}, Case{"new0", false}})
        EXPECT_EQ(a.user_colors.count(c.login) == 1, c.kept) << c.login;
    EXPECT_LT(a.user_colors.size(), newcomers);
}

TEST_F(AppTest, CjkFontsAreInstalledOnce) {
    App& a = start(settings_with({}));
    const size_t installs = gui->installed_fonts.size();
    // The expected generation is the start's generation with exactly one font rebuild. Three
    // requests over two frames must produce one install and one rebuild.
    LayoutGeneration fonts_rebuilt_once = a.layout_generation;
    fonts_rebuilt_once.fonts_rebuilt();
    post_event(UiEvent::NeedCjkFonts{});
    post_event(UiEvent::NeedCjkFonts{});
    frame();
    post_event(UiEvent::NeedCjkFonts{});
    frame();
    EXPECT_TRUE(a.cjk_fonts_loaded);
    EXPECT_TRUE(a.layout_generation == fonts_rebuilt_once);
    ASSERT_EQ(gui->installed_fonts.size(), installs + 1);
    const auto& family = gui->installed_fonts.back().proportional;
    ASSERT_FALSE(family.empty());
    EXPECT_EQ(family.back(), "cjk");  // with Debian's Noto CJK installed
    // Once the CJK fonts are in, drawing a Japanese line makes its glyph available to the
    // renderer.
    post(UiEvent::Message{chat_line(twitch("a"), "x", "日本語")});
    frame();
    EXPECT_TRUE(gui->glyphs.has(U'語'));
}

TEST_F(AppTest, LoginAndStatusEvents) {
    // A successful login clears the progress flag and the pasted token, stores the account, asks
    // the chat worker to reconnect, fetches global badges once and sets the highlight terms to the
    // lower-cased login.
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}}));
    log.commands();
    a.login.token_input = "pasted";
    a.login.in_progress = true;
    post_event(UiEvent::LoginResult{Account{"Me_Login", "42", "tok", "cid"}});
    frame();
    EXPECT_FALSE(a.login.in_progress);
    ASSERT_TRUE(a.store->account_copy());
    EXPECT_EQ(a.store->account_copy()->login, "Me_Login");
    EXPECT_EQ(log.commands(), std::vector<std::string>{"reconnect"});
    EXPECT_EQ(log.global_badges, 1);
    EXPECT_TRUE(a.login.token_input.empty());
    EXPECT_EQ(a.status->first, "Logged in as Me_Login");
    EXPECT_EQ(a.store->highlight_terms(), std::vector<std::string>{"me_login"});

    // The error variant of LoginResult is shown with a "Login failed: " prefix.
    post_event(UiEvent::LoginResult{std::string("bad token")});
    frame();
    EXPECT_EQ(a.status->first, "Login failed: bad token");

    // A status is only shown, whatever its words; the expired login is an
    // event of its own.
    a.save_at.reset();
    post_event(UiEvent::Status{"Moderation failed: please log in again"});
    frame();
    EXPECT_TRUE(a.store->account_copy());
    EXPECT_FALSE(a.save_at);
    EXPECT_EQ(a.status->first, "Moderation failed: please log in again");

    // The chat worker clears the account it was refused before it reports.
    ASSERT_TRUE(a.store->clear_account_if("Me_Login", "tok"));
    post_event(UiEvent::LoginExpired{});
    frame();
    EXPECT_FALSE(a.store->account_copy());
    EXPECT_TRUE(a.save_at);
    EXPECT_EQ(a.status->first, "Twitch login expired. Please log in again in Settings.");
    EXPECT_NEAR(a.status->second, a.frame_time() + 5.0, 0.05);
}

TEST_F(AppTest, UserStateUpdatesAndStreamsEvents) {
    // Logged in as "me", a UserState colour is recorded for the account's own login.
    Settings s = settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}});
    s.account = Account{"me", "1", "t", "c"};
    App& a = start(std::move(s));
    post_event(UiEvent::UserState{"a", {}, Rgba{1, 2, 3, 255}, true});
    post_event(UiEvent::SourceStatus{twitch("a"), "Connected", true});
    frame();
    EXPECT_TRUE(a.moderated_channels.count("a"));
    EXPECT_EQ(a.user_colors.at("me"), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(a.source_status.at(twitch("a")), std::make_pair(std::string("Connected"), true));
    // The moderator flag false removes "a" from moderated_channels. A missing colour leaves the
    // stored one in place.
    post_event(UiEvent::UserState{"a", {}, std::nullopt, false});
    post_event(UiEvent::LiveStreams{{{"a", StreamInfo{"title", 5, "game"}}}});
    frame();
    EXPECT_FALSE(a.moderated_channels.count("a"));
    EXPECT_EQ(a.live_streams.at("a").viewer_count, 5u);
}

TEST_F(AppTest, UpdateAvailableInstallsAtStartOrShowsTheBanner) {
    bool installed = false;
    int cleanups = 0;
    App& a = start(settings_with({}));
    // The installer is replaced after start; update events are only handled in frames, so the
    // replacement is in place when the first one arrives.
    a.options.starters.update_installer = [&](UpdateInstallArgs args) {
        EXPECT_EQ(args.repainter, gui);  // for the progress's repaints
        installed = true;
        return StartResult::ok();
    };
    a.options.starters.old_exe_cleanup = [&] { return ++cleanups, StartResult::ok(); };
    // The true flag with a normal start makes the App start the installer, mark an update in
    // progress and keep the offer for the banner.
    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.0", "ab", "x.exe", ""}, true});
    frame();
    EXPECT_TRUE(installed);
    EXPECT_TRUE(a.update.updating);
    ASSERT_TRUE(a.update.offer);  // the banner follows the download
    EXPECT_EQ(a.update.offer->version, "0.2.0");
    EXPECT_TRUE(std::filesystem::exists(settings_file()));  // saved before the install
    post_event(UiEvent::UpdateProgress{1234});
    // A later offer that is not to be installed replaces the version shown, and the progress byte
    // count is kept.
    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.1", "cd", "y.exe", ""}, false});
    frame();
    ASSERT_TRUE(a.update.offer);
    EXPECT_EQ(a.update.offer->version, "0.2.1");
    EXPECT_EQ(a.update.received, 1234u);
    // Two minutes pass without a cleanup: this run was not started by an update and
    // options.old_exe_left is false.
    frame(120.0);
    EXPECT_EQ(cleanups, 0);  // only a run that an update started removes "old.exe"
}

// The version an update started installs nothing in that run, and keeps
// the version before it until its window has been up for a minute.
TEST_F(AppTest, AnUpdatedRunInstallsNothingAndRemovesTheOldExecutableAfterAMinute) {
    int installs = 0, cleanups = 0;
    // A run started with "--after-update" keeps auto_update on yet installs nothing and shows no
    // offer.
    App& a = start(settings_with({}), {"--after-update"});
    ASSERT_TRUE(a.settings.auto_update);
    a.options.starters.update_installer = [&](UpdateInstallArgs) { return ++installs, StartResult::ok(); };
    // A failure to start is ignored.
    a.options.starters.old_exe_cleanup = [&] { return ++cleanups, StartResult::refused("no"); };
    // The frame cycle sleeps when nothing happens: a frame is asked for when it is due.
    auto wakes = [&] {
        return std::count_if(gui->repaint_delays.begin(), gui->repaint_delays.end(), [](auto d) {
            return d > std::chrono::seconds(59) && d <= std::chrono::seconds(60);
        });
    };
    frame();
    EXPECT_EQ(wakes(), 1);
    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.0", "ab", "x.exe", ""}, true});
    frame(30.0);
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(a.update.updating);
    EXPECT_FALSE(a.update.offer);
    EXPECT_EQ(cleanups, 0);
    // Frame time 59.9 is still short of the minute, and no second wake is asked for on the way.
    frame(29.9);
    EXPECT_EQ(cleanups, 0);
    EXPECT_EQ(wakes(), 1);
    // At 60.1 seconds the cleanup starts once. Its refusal is not retried, as the count still
    // being 1 at 120.1 shows.
    frame(0.2);
    EXPECT_EQ(cleanups, 1);
    frame(60.0);
    EXPECT_EQ(cleanups, 1);
}

// A restart into a new version that failed leaves "old.exe": a later start
// removes it once its window has been up for a minute, and updates as ever.
TEST_F(AppTest, AStartThatFindsTheOldExecutableRemovesItAfterAMinute) {
    int installs = 0, cleanups = 0;
    App& a = start(settings_with({}));
    // Set after create but before the first frame, so the flag is read when the frames run rather
    // than at construction.
    a.options.old_exe_left = true;
    a.options.starters.update_installer = [&](UpdateInstallArgs) { return ++installs, StartResult::ok(); };
    a.options.starters.old_exe_cleanup = [&] { return ++cleanups, StartResult::ok(); };
    frame();
    // The frame cycle sleeps when nothing happens: a frame is asked for when it is due.
    EXPECT_EQ(std::count_if(gui->repaint_delays.begin(), gui->repaint_delays.end(),
                            [](auto d) { return d > std::chrono::seconds(59) && d <= std::chrono::seconds(60); }),
              1);
    post_event(UiEvent::UpdateAvailable{UpdateInfo{"0.2.0", "ab", "x.exe", ""}, true});
    // Unlike a run started by an update, this one still installs the offered update. The cleanup
    // waits for the full minute, at frame time 60.
    frame(59.0);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(cleanups, 0);
    frame(1.0);
    EXPECT_EQ(cleanups, 1);
    frame(60.0);
    EXPECT_EQ(cleanups, 1);
}

// The installer only puts the new version in place; the main thread saves
// what changed during the download, starts the new version and ends the
// run without another save. When the new version cannot start, this run
// says so and goes on.
TEST_F(AppTest, AnInstalledUpdateIsSavedStartedAndEndsTheRun) {
    // Both outcomes of starting the new version are run. The config folder is wiped each round, so
    // the file read in the callback comes from this round's save.
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "starts" : "cannot start");
        std::filesystem::remove_all(dir / "config");
        App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}}));
        std::vector<std::filesystem::path> started;
        std::string saved_at_start;
        // The callback records the executable and snapshots the settings file at the moment of
        // starting. That snapshot proves the save came before the start.
        a.options.starters.updated_version = [&](const std::filesystem::path& exe) -> std::optional<std::string> {
            started.push_back(exe);
            saved_at_start = read_file(settings_file());
            if (!starts) return "could not start the new version: boom";
            return std::nullopt;
        };
        a.tabs[0].title = "renamed while downloading";
        post_event(UiEvent::UpdateInstalled{dir / "wombly.exe"});
        frame();
        EXPECT_EQ(started, std::vector<std::filesystem::path>{dir / "wombly.exe"});
        EXPECT_NE(saved_at_start.find("renamed while downloading"), std::string::npos);
        // Hands ownership of the App to the host. The reference `a` still points to the same App,
        // now owned by `hosted`.
        const auto hosted = make_hosted_app(std::move(app));
        EXPECT_EQ(hosted->run_ended(), starts);
        ASSERT_TRUE(a.status || starts);
        if (!starts) {
            EXPECT_EQ(a.status->first, "Update failed: could not start the new version: boom");
        }

        // A change after the attempt is saved on exit only when the new version failed to start
        // and this run went on.
        a.tabs[0].title = "renamed after the restart";
        hosted->on_exit();
        EXPECT_EQ(read_file(settings_file()).find("renamed after the restart") != std::string::npos, !starts);
    }
}

// What a killed save or update left is looked for beside the settings and
// beside the executable, once at start.
TEST_F(AppTest, TheStartSweepsLeftoversBesideTheSettingsAndTheExecutable) {
    start(settings_with({}));
    const std::filesystem::path exe = std::get<std::filesystem::path>(current_exe_path());
    // Exactly one sweep, made at start, covering the settings file, its backup and "new.exe"
    // beside the running executable.
    EXPECT_EQ(log.leftover_sweeps, (std::vector<std::vector<std::filesystem::path>>{
                                       {dir / "config" / "settings.json", dir / "config" / "settings.json.bak",
                                        exe.parent_path() / "new.exe"}}));
}

TEST_F(AppTest, LiveStreamsPollEveryMinuteWhileLoggedIn) {
    // Logged in with a Twitch channel shown, the first frame polls once for the shown logins and
    // asks for a wake 61 seconds ahead.
    Settings s = settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}});
    s.account = Account{"me", "1", "t", "c"};
    App& a = start(std::move(s));
    frame();
    ASSERT_EQ(log.live_streams.size(), 1u);
    EXPECT_EQ(log.live_streams[0].logins, std::vector<std::string>{"a"});
    EXPECT_NE(std::find(gui->repaint_delays.begin(), gui->repaint_delays.end(), std::chrono::milliseconds(61000)),
              gui->repaint_delays.end());
    // At 59 seconds no second poll has happened; at 60 seconds the second poll is made.
    frame(59.0);
    EXPECT_EQ(log.live_streams.size(), 1u);
    frame(1.0);
    EXPECT_EQ(log.live_streams.size(), 2u);

    // Logged in without a Twitch channel: nothing is started.
    a.tabs[0].splits.clear();
    a.sync_sources();
    gui->repaint_delays.clear();
    frame(61.0);
    EXPECT_EQ(log.live_streams.size(), 2u);
    EXPECT_EQ(std::find(gui->repaint_delays.begin(), gui->repaint_delays.end(), std::chrono::milliseconds(61000)),
              gui->repaint_delays.end());
}

TEST_F(AppTest, TabShortcuts) {
    // Three tabs; only the last has a split, which the Ctrl+F check below uses.
    App& a = start(settings_with({TabConfig{"0", {}}, TabConfig{"1", {}}, TabConfig{"2", {SplitConfig{{twitch("a")}}}}}));
    struct Case {
        size_t from;
        int key;
        bool shift;
        size_t to;
    };
    // Ctrl+Tab wraps from the last tab to the first, and Ctrl+Shift+Tab from the first to the
    // last. Ctrl+digit is one-based, so '2' selects index 1. '5' has no tab and changes nothing.
    // Each real switch clears the marks on the new tab and schedules a save.
    for (const Case& c : {Case{2, TAB_KEY, false, 0}, Case{0, TAB_KEY, true, 2}, Case{0, '5', false, 0},
                          Case{0, '2', false, 1}, Case{1, '3', false, 2}}) {
        a.active_tab = c.from;
        a.tabs[c.to].unread = a.tabs[c.to].mentioned = true;
        a.save_at.reset();
        press(c.key, true, c.shift);
        EXPECT_EQ(a.active_tab, c.to) << c.from << " " << c.key;
        if (c.to != c.from) {
            EXPECT_FALSE(a.tabs[c.to].unread);
            EXPECT_TRUE(a.save_at);
        }
    }
    // Without Ctrl a key is left to the widgets.
    a.active_tab = 0;
    // The second argument false presses the key without Ctrl.
    press('2', false);
    EXPECT_EQ(a.active_tab, 0u);

    a.active_tab = 2;
    a.tabs[2].splits[0].search = "old";
    // Ctrl+F opens the search row of the focused split with an empty string, dropping the old
    // query.
    press('F');
    EXPECT_EQ(a.tabs[2].splits[0].search, std::optional<std::string>(""));  // the search row opened, emptied
}

TEST_F(AppTest, ZoomShortcutsStepByATenthWithinTheRangeAndAreSaved) {
    App& a = start(settings_with({TabConfig{"0", {}}}));
    constexpr int EQUAL = '=', MINUS = '-', ZERO = '0', PAD_SUBTRACT = 333, PAD_ADD = 334;
    struct Case {
        float from;
        int key;
        bool shift;
        float to;
    };
    // Steps of 0.1, clamped to 0.5..3.0. '=' with or without Shift and keypad add zoom in; '-' and
    // keypad subtract zoom out; '0' resets to 1.0. From 1.25, zooming in gives 1.4, not 1.35, so
    // the result lands on a tenth. At a limit nothing changes.
    for (const Case& c : {Case{1.0f, EQUAL, true, 1.1f}, Case{1.0f, EQUAL, false, 1.1f}, Case{1.0f, PAD_ADD, false, 1.1f},
                          Case{1.0f, MINUS, false, 0.9f}, Case{1.5f, PAD_SUBTRACT, false, 1.4f},
                          Case{1.7f, ZERO, false, 1.0f}, Case{3.0f, EQUAL, true, 3.0f}, Case{0.5f, MINUS, false, 0.5f},
                          Case{1.25f, EQUAL, false, 1.4f}}) {
        gui->zoom_value = c.from;
        a.settings.ui_scale = c.from;
        a.save_at.reset();
        press(c.key, true, c.shift);
        EXPECT_NEAR(gui->zoom_value, c.to, 1e-4) << c.from << " " << c.key;
        EXPECT_NEAR(a.settings.ui_scale, c.to, 1e-4) << c.from << " " << c.key;
        // A save is scheduled only when the zoom actually changed, so the two cases at the limits
        // leave save_at empty.
        EXPECT_EQ(a.save_at.has_value(), std::abs(c.to - c.from) > 1e-4) << c.from << " " << c.key;
    }
    // Without Ctrl the keys are typing.
    gui->zoom_value = 1.0f;
    press(MINUS, false);
    EXPECT_EQ(gui->zoom_value, 1.0f);
}

TEST_F(AppTest, TabBarClicksMiddleClicksAndMenu) {
    App& a = start(settings_with({TabConfig{"One", {SplitConfig{{twitch("a")}}}}, TabConfig{"Two", {}},
                                  TabConfig{"Three", {SplitConfig{{twitch("c")}}}}}));
    frame();
    log.commands();
    // Mirrors the tab bar layout: each earlier tab adds its label width at 13-point proportional
    // text, 22 points of padding and a 2-point gap, plus a 4-point offset into the tab. Pointer y
    // 14 lies inside the bar.
    auto tab_x = [&](size_t i) {
        float x = 0.0f;
        for (size_t j = 0; j < i; ++j)
            x += measure_text({FontFamily::Proportional, 13.0f}, tab_label(a.tabs[j])).width + 22.0f + 2.0f;
        return x + 4.0f;
    };
    a.tabs[1].unread = true;
    a.save_at.reset();
    click(ImVec2(tab_x(1), 14.0f));
    EXPECT_EQ(a.active_tab, 1u);
    EXPECT_FALSE(a.tabs[1].unread);
    EXPECT_TRUE(a.save_at);

    // Closing a tab before the current one keeps the index: the next tab becomes current.
    click(ImVec2(tab_x(0), 14.0f), 2);
    ASSERT_EQ(a.tabs.size(), 2u);
    EXPECT_EQ(a.tabs[0].title, "Two");
    EXPECT_EQ(a.active_tab, 1u);
    EXPECT_EQ(log.commands(), std::vector<std::string>{"part a"});

    // The menu's "Close tab" on the current last tab makes the new last tab current.
    click(ImVec2(tab_x(1), 14.0f), 1);
    frame();
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
    ASSERT_NE(popup, nullptr);
    // "Rename tab", then "Close tab".
    const float step = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    // The second item sits one line plus item spacing below the first. It is hit 20 points in from
    // the popup's left and 6 points into its row.
    const ImVec2 item(popup->Pos.x + 20.0f, popup->Pos.y + popup->WindowPadding.y + step + 6.0f);
    click(item);
    ASSERT_EQ(a.tabs.size(), 1u);
    EXPECT_EQ(a.active_tab, 0u);

    // Middle-clicking the only tab empties it and keeps its title.
    a.tabs[0].splits.emplace_back(99, std::vector<Source>{twitch("d")});
    a.sync_sources();
    click(ImVec2(tab_x(0), 14.0f), 2);
    ASSERT_EQ(a.tabs.size(), 1u);
    EXPECT_TRUE(a.tabs[0].splits.empty());
    EXPECT_EQ(a.tabs[0].title, "Two");
}

TEST(TabLabel, TitlesSourcesAndCutting) {
    // Builds a tab from the splits' sources, with ids counting from 2.
    auto tab = [](std::string title, std::vector<std::vector<Source>> splits) {
        Tab t;
        t.title = std::move(title);
        uint64_t id = 1;
        for (auto& s : splits) t.splits.emplace_back(++id, std::move(s));
        return t;
    };
    const std::string a32(32, 'x');
    const std::string a33(33, 'y');
    struct Case {
        Tab tab;
        std::string label;
    };
    // A title wins. Without one, each split's sources are joined with " + ", splits with ", ", and
    // an empty split or tab reads "Empty". Up to 32 characters are kept; 33 are cut to 30 plus
    // "...". The two-byte UTF-8 letter counts as one character, giving 1 + 29 + "..." with no
    // split sequence.
    const Case cases[] = {
        {tab("Mine", {{twitch("a")}}), "Mine"},
        {tab("", {{twitch("a"), youtube("@b")}, {}}), "a + @b, Empty"},
        {tab("", {}), "Empty"},
        {tab(a32, {}), a32},
        {tab(a33, {}), std::string(30, 'y') + "..."},
        {tab(std::string(33, 'x').replace(0, 1, "\xC3\xA9"), {}), "\xC3\xA9" + std::string(29, 'x') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(tab_label(c.tab), c.label);

    Tab t;
    // A mention gives red. Otherwise, with the second argument true or the tab unread, the text is
    // white, and grey when neither holds.
    t.mentioned = true;
    EXPECT_EQ(tab_text_color(t, true), (Rgba{255, 96, 96, 255}));
    t.mentioned = false;
    EXPECT_EQ(tab_text_color(t, true), (Rgba{255, 255, 255, 255}));
    t.unread = true;
    EXPECT_EQ(tab_text_color(t, false), (Rgba{255, 255, 255, 255}));
    t.unread = false;
    EXPECT_EQ(tab_text_color(t, false), (Rgba{140, 140, 140, 255}));
}

TEST(SplitColumns, SideBySideWithOnePointGaps) {
    using Cols = std::vector<std::pair<float, float>>;
    // 900 points over 3 columns gives 300 each. Every column but the last ends one point early
    // (299, 599), and the last reaches the right edge at 900.
    EXPECT_EQ(split_columns(0.0f, 900.0f, 3), (Cols{{0.0f, 299.0f}, {300.0f, 599.0f}, {600.0f, 900.0f}}));
    EXPECT_EQ(split_columns(10.0f, 510.0f, 1), (Cols{{10.0f, 510.0f}}));
}

TEST(HighlightTerms, TrimmedLowerCasedThenOwnLogin) {
    Settings s = Settings::default_settings();
    // Terms are trimmed and lower-cased, non-ASCII too (Ä → ä). Empty and blank ones are dropped,
    // and the lower-cased own login is added last when highlight_own_name is set and a login is
    // known.
    s.highlight_words = {"  Foo ", "", "   ", "BAR", "ÄRGER"};
    const std::optional<std::string> own = "Me_Login";
    EXPECT_EQ(highlight_terms_for(s, own), (std::vector<std::string>{"foo", "bar", "ärger", "me_login"}));
    EXPECT_EQ(highlight_terms_for(s, std::nullopt), (std::vector<std::string>{"foo", "bar", "ärger"}));
    s.highlight_own_name = false;
    EXPECT_EQ(highlight_terms_for(s, own), (std::vector<std::string>{"foo", "bar", "ärger"}));
}

TEST_F(AppTest, SplitActionsMoveSendAndFocus) {
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}}}}));
    log.commands();
    a.save_at.reset();
    std::vector<std::pair<size_t, SplitAction>> actions;
    // Moving the first split left and the last split right are both impossible, and index 5 has no
    // split, so no save is scheduled and the focus stays on 0.
    actions.emplace_back(0, SplitAction{SplitAction::MoveLeft{}});
    actions.emplace_back(1, SplitAction{SplitAction::MoveRight{}});
    actions.emplace_back(5, SplitAction{SplitAction::FocusSplit{}});
    a.apply_split_actions(0, std::move(actions));
    EXPECT_FALSE(a.save_at);  // neither move was possible
    EXPECT_EQ(a.focused_split, 0u);

    actions.clear();
    // Moving split 0 right swaps the two, so index 0 now shows "b". The send goes out as "send b
    // hi there", and focus moves to index 1.
    actions.emplace_back(0, SplitAction{SplitAction::MoveRight{}});
    actions.emplace_back(0, SplitAction{SplitAction::Send{"b", "hi there", std::nullopt}});
    actions.emplace_back(1, SplitAction{SplitAction::FocusSplit{}});
    a.apply_split_actions(0, std::move(actions));
    EXPECT_EQ(a.tabs[0].splits[0].sources[0].name, "b");
    EXPECT_TRUE(a.save_at);
    EXPECT_EQ(a.focused_split, 1u);
    EXPECT_EQ(log.commands(), std::vector<std::string>{"send b hi there"});
}

TEST_F(AppTest, LayoutGenerationFollowsTheLayoutSettings) {
    App& a = start(settings_with({TabConfig{"", {}}, TabConfig{"", {SplitConfig{{twitch("a")}}}}}));
    // Tab 0 has no splits, so nothing is drawn and a font-size change is not yet compared.
    a.active_tab = 0;
    frame();
    a.settings.font_size = 18.0f;
    frame();
    EXPECT_EQ(a.layout_generation.settings, 1u);  // nothing drawn: nothing compared
    // The first frame that draws a split only stores the layout key; the generation moves only
    // when a later key differs from it.
    a.active_tab = 1;
    frame();
    EXPECT_EQ(a.layout_generation.settings, 1u);  // first key stored
    a.settings.font_size = 20.0f;
    frame();
    frame();
    EXPECT_EQ(a.layout_generation.settings, 2u);
    // Badges change the layout; alternate rows and pause-on-hover do not. A font-size change never
    // rebuilds the fonts, so the fonts generation stays 0 while the chat font size follows the
    // setting.
    a.settings.show_badges = false;
    frame();
    EXPECT_EQ(a.layout_generation.settings, 3u);
    a.settings.alternate_rows = true;
    a.settings.pause_on_hover = true;
    frame();
    EXPECT_EQ(a.layout_generation.settings, 3u);
    EXPECT_EQ(a.layout_generation.fonts, 0u);
    EXPECT_FLOAT_EQ(gui->chat_font_size, 20.0f);
}

TEST_F(AppTest, StatusToastLastsFiveSeconds) {
    App& a = start(settings_with({}));
    frame();
    // The second member of status is the expiry time, five seconds past the current frame time.
    a.show_status("Hello");
    const double expires = a.status->second;
    gui->repaint_delays.clear();
    frame(4.9);
    ASSERT_TRUE(a.status);
    ASSERT_FALSE(gui->repaint_delays.empty());
    // At 4.9 seconds a repaint is asked for when the toast is due, about 100 ms later, within 2
    // ms.
    EXPECT_NEAR(gui->repaint_delays.front().count(), (expires - a.frame_time()) * 1000.0, 2.0);
    frame(0.1);
    EXPECT_FALSE(a.status);
}

TEST_F(AppTest, SaveComesOnceOneAndAHalfSecondsAfterTheLastChange) {
    App& a = start(two_tabs());
    // Physical pixels at 2 pixels per point: 920 × 1440 at 200, 100.
    gui->geometry.inner_size_px = std::make_pair(920.0f, 1440.0f);
    gui->geometry.outer_pos_px = std::make_pair(200.0f, 100.0f);
    gui->ppp = 2.0f;
    gui->zoom_value = 1.25f;
    // The start-up's save is due 1.5 s later; a 1600 ms wake is asked for so a frame runs after
    // it.
    frame();  // the start-up's mark starts the timer
    EXPECT_NE(std::find(gui->repaint_delays.begin(), gui->repaint_delays.end(), std::chrono::milliseconds(1600)),
              gui->repaint_delays.end());
    frame(1.0);
    // A change at 1.0 s moves the save to 2.5 s. At 2.41 s it has not happened; at 2.61 s it has,
    // and save_at is cleared.
    a.mark_dirty();  // a second change 1 s later
    frame(0.01);
    frame(1.4);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    frame(0.2);
    ASSERT_TRUE(std::filesystem::exists(settings_file()));
    EXPECT_FALSE(a.save_at);

    SettingsLoad saved = load_settings_file(dir / "config");
    ASSERT_FALSE(saved.rejected) << saved.error;
    EXPECT_EQ(saved.settings.tabs, two_tabs().tabs);
    EXPECT_EQ(saved.settings.selected_tab, 0u);
    EXPECT_FLOAT_EQ(saved.settings.ui_scale, 1.25f);
    // In native points: pixels divided by the pixels per point, not by the zoom.
    EXPECT_EQ(saved.settings.window_size, std::make_optional(std::make_pair(460.0f, 720.0f)));
    EXPECT_EQ(saved.settings.window_pos, std::make_optional(std::make_pair(100.0f, 50.0f)));
}

// The Store holds the account for the run; every save writes what it holds
// then, and a saved login that could not be unlocked stays as it was read.
TEST_F(AppTest, ASaveWritesTheAccountTheStoreHoldsThen) {
    const Account me{"me", "1", "tok", "cid"};
    Settings s = settings_with({});
    s.account = me;
    // Start moves the account into the Store, so settings.account is empty from then on.
    App& a = start(s);
    EXPECT_FALSE(a.settings.account);
    a.on_exit();
    EXPECT_EQ(load_settings_file(dir / "config").settings.account, me);

    // After the Store drops the account, the next save writes none.
    ASSERT_TRUE(a.store->clear_account_if("me", "tok"));  // the chat server refused it
    a.on_exit();
    EXPECT_FALSE(load_settings_file(dir / "config").settings.account);

    Settings locked = settings_with({});
    // A locked account yields no usable account in the Store. Its protected token is written back
    // exactly as it was read.
    locked.locked_account = LockedAccount{Account{"me", "1", "", "cid"}, "c2VhbGVk", "cannot read user key"};
    App& b = start(locked);
    EXPECT_FALSE(b.store->account_copy());
    b.on_exit();
    EXPECT_NE(read_file(settings_file()).find("\"token_protected\": \"c2VhbGVk\""), std::string::npos);
}

TEST_F(AppTest, ARejectedSettingsFileIsKeptOnTheFirstSave) {
    std::filesystem::create_directories(dir / "config");
    { std::ofstream(settings_file()) << "{\"show_badges\": \"yes\"}"; }
    SettingsLoad load = load_settings_file(dir / "config");
    ASSERT_TRUE(load.rejected);
    AppOptions options;
    options.starters = log.starters();
    options.config_dir = dir / "config";
    options.image_dir = dir / "images";
    options.keep_rejected_settings = load.rejected;
    app = App::create(gui, load.settings, std::move(options));
    // The first save moves the rejected text to settings.json.bad. The second save must not
    // overwrite that copy with the good file.
    app->on_exit();
    app->on_exit();
    EXPECT_EQ(read_file(dir / "config" / "settings.json.bad"), "{\"show_badges\": \"yes\"}");
    // The new settings.json loads without rejection.
    EXPECT_FALSE(load_settings_file(dir / "config").rejected);
}

// Started as main starts it: a broken file beside a good copy.
TEST_F(AppTest, SettingsRestoredFromTheLastGoodCopyAreToldOnce) {
    const std::filesystem::path config = dir / "config";
    std::filesystem::create_directories(config);
    Settings kept = settings_with({TabConfig{"kept", {SplitConfig{{twitch("chan")}}}}});
    { std::ofstream(config / "settings.json.bak") << kept.to_json_pretty(); }
    { std::ofstream(settings_file()) << ""; }
    // The first round saves on exit, so the second round finds a good file, restores nothing and
    // shows no message.
    for (const bool restored : {true, false}) {
        SCOPED_TRACE(restored);
        SettingsLoad load = load_settings_file(config);
        ASSERT_EQ(load.restored_from_backup, restored);
        AppOptions options;
        options.starters = log.starters();
        options.config_dir = config;
        options.image_dir = dir / "images";
        options.keep_rejected_settings = load.rejected;
        options.settings_restored = load.restored_from_backup;
        app = App::create(gui, load.settings, std::move(options));
        frame();
        ASSERT_EQ(app->tabs.size(), 1u);
        EXPECT_EQ(app->tabs[0].title, "kept");
        if (restored) {
            ASSERT_TRUE(app->status);
            EXPECT_EQ(app->status->first, "Settings restored from the last good copy.");
        } else {
            EXPECT_FALSE(app->status);
        }
        app->on_exit();
    }
}

// Started as main starts it after the file could not be read: nothing in the
// run may take its place, and the user is told whenever a save would come.
TEST_F(AppTest, ASettingsFileThatCannotBeReadIsLeftAloneForTheRun) {
    const std::filesystem::path config = dir / "config";
    std::filesystem::create_directories(config);
    const std::string unread = "{\"tabs\": [{\"title\": \"the user's\"}]}";
    { std::ofstream(settings_file()) << unread; }
    AppOptions options;
    options.starters = log.starters();
    options.config_dir = config;
    options.image_dir = dir / "images";
    // Marks the file as unreadable, so every save in this run is skipped and the status is shown
    // instead.
    options.settings_unreadable = "Permission denied";
    app = App::create(gui, settings_with({TabConfig{"kept", {}}}), std::move(options));
    const std::string told = "settings.json could not be read (Permission denied); changes in this run are not saved.";
    frame();
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->first, told);

    // The start-up's save, skipped, shows the message again even though it was already on screen.
    frame(SAVE_DELAY_SECONDS + 0.1);  // the start-up's save
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->first, told);
    frame(STATUS_SECONDS + 0.1);
    EXPECT_FALSE(app->status);
    // The user's change leads to another skipped save and the same message after the save delay.
    app->mark_dirty();  // the user changes something
    frame();
    frame(SAVE_DELAY_SECONDS + 0.1);
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->first, told);
    app->on_exit();
    // Exit leaves the file byte for byte. No backup, rejected copy or temporary file appears
    // beside it.
    EXPECT_EQ(read_file(settings_file()), unread);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(AppTest, DebugReportEveryFiveSecondsWithTheTopFiveCauses) {
    start(settings_with({}));
    debug_report = true;
    // The first frame counts "g" once. The next four frames leave it out, so "a" to "f" reach 5
    // each and "g" 1.
    gui->causes = {"g", "a", "b", "c", "d", "e", "f"};
    frame(1.0);
    gui->causes = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 3; ++i) frame(1.0);
    EXPECT_TRUE(log.debug_lines.empty());
    // At frame time 5.0 one report is written. It lists the five causes with the most frames; with
    // all tied at 5 they appear from "f" down to "b", and "a" and "g" are left out.
    frame(1.0);  // frame time 5.0
    ASSERT_EQ(log.debug_lines.size(), 1u);
    EXPECT_EQ(log.debug_lines[0], "fps 0.8\n   5 f\n   5 e\n   5 d\n   5 c\n   5 b\n");
    // The next report is due five seconds later, so at 6.0 nothing more is written.
    frame(1.0);
    EXPECT_EQ(log.debug_lines.size(), 1u);
}

}  // namespace
}  // namespace wombly::test
