// The sources and rename dialogs and split removal, driven through the App's
// frames: shortcuts, the tab bar, split actions, typed text and Enter/Escape.
#include "app/app_fixture.hpp"
#include "imgui_internal.h"

namespace wombly::test {
namespace {

class Dialogs : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = ENTER_KEY;
        io.KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        io.KeyMap[ImGuiKey_Backspace] = BACKSPACE_KEY;
    }
    void type(const std::string& text) {
        frame(1.0 / 60.0, [&](ImGuiIO& io) { io.AddInputCharactersUTF8(text.c_str()); });
    }
    // Ctrl+T, then the frame in which the Twitch field takes the focus.
    void open_new_tab_dialog() {
        press('T');
        frame();
        ASSERT_TRUE(app->dialogs.sources);
    }
    ImGuiWindow* window_titled(const char* title) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string_view(w->Name).substr(0, std::strlen(title)) == title) return w;
        return nullptr;
    }
    std::vector<Source> sources_of(size_t tab, size_t split) { return app->tabs.at(tab).splits.at(split).sources; }
};

TEST(DialogSources, TwitchPartsAreNamesYouTubePartsStayAsTyped) {
    struct Case {
        std::string twitch, youtube;
        std::vector<Source> sources;
    };
    const Case cases[] = {
        {"https://www.twitch.tv/OrskWombly", "", {twitch("orskwombly")}},
        {"https://https://www.www.twitch.tv/twitch.tv/Mixed", "", {twitch("mixed")}},
        {"##hash  ,  Ünïcode", "", {twitch("hash"), twitch("ünïcode")}},
        {"a b", "two words, @Handle ", {twitch("a"), twitch("b"), youtube("two words"), youtube("@Handle")}},
        {"a a b a", "", {twitch("a"), twitch("b"), twitch("a")}},  // only adjacent repeats go
        {"", "x,x, y", {youtube("x"), youtube("y")}},
        // Nothing of a name left: skipped, so no "JOIN #" and no empty source.
        {"https:// , ### , www.", " , ,", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(dialog_sources(c.twitch, c.youtube), c.sources) << c.twitch << "|" << c.youtube;
}

TEST_F(Dialogs, CtrlTTypeAndEnterMakeANewTabAndJoin) {
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("old")}}}}}));
    a.tabs[0].splits[0].push_message(chat_line(twitch("alpha"), "bob", "seen before"), 100);
    log.commands();
    open_new_tab_dialog();
    EXPECT_TRUE(std::holds_alternative<DialogTarget::NewTab>(a.dialogs.sources->target.value));
    EXPECT_NE(window_titled("Add channels"), nullptr);
    type("#Alpha, beta");
    press(ENTER_KEY, false);
    EXPECT_FALSE(a.dialogs.sources);
    ASSERT_EQ(a.tabs.size(), 2u);
    EXPECT_EQ(a.active_tab, 1u);
    EXPECT_EQ(a.focused_split, 0u);
    EXPECT_EQ(a.tabs[1].title, "");
    EXPECT_EQ(sources_of(1, 0), (std::vector<Source>{twitch("alpha"), twitch("beta")}));
    EXPECT_EQ(a.tabs[1].splits[0].id, a.next_split_id);
    // Filled from the lines another split already holds for the same source.
    EXPECT_EQ(a.tabs[1].splits[0].rows.size(), 1u);
    auto commands = log.commands();
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"join alpha", "join beta"}));

    // The tab bar's "+" opens the same dialog; Escape discards it.
    float plus_x = 0.0f;
    for (const Tab& t : a.tabs) plus_x += measure_text({FontFamily::Proportional, 13.0f}, tab_label(t)).width + 24.0f;
    click(ImVec2(plus_x + 14.0f, 14.0f));
    ASSERT_TRUE(a.dialogs.sources);
    EXPECT_TRUE(std::holds_alternative<DialogTarget::NewTab>(a.dialogs.sources->target.value));
    frame();
    type("gamma");
    press(ESCAPE_KEY, false);
    EXPECT_FALSE(a.dialogs.sources);
    EXPECT_EQ(a.tabs.size(), 2u);
    EXPECT_TRUE(log.commands().empty());
}

TEST_F(Dialogs, ChangeChannelsFillsTheFieldsAndKeepsOrRefillsTheLines) {
    App& a = start(settings_with({TabConfig{
        "", {SplitConfig{{twitch("a"), twitch("b"), youtube("@yt")}}, SplitConfig{{twitch("c")}}}}}));
    frame();
    Split& first = a.tabs[0].splits[0];
    for (int i = 0; i < 60; ++i) first.push_message(chat_line(twitch("a"), "ann", "one"), 100);
    a.tabs[0].splits[1].push_message(chat_line(twitch("c"), "cid", "from c"), 100);
    frame();
    first.scroll_offset = 12.0f;

    a.apply_split_actions(0, {{0, SplitAction{SplitAction::ChangeChannels{}}}});
    ASSERT_TRUE(a.dialogs.sources);
    EXPECT_EQ(a.dialogs.sources->twitch_text, "a, b");
    EXPECT_EQ(a.dialogs.sources->youtube_text, "@yt");
    frame();
    EXPECT_NE(window_titled("Change channels"), nullptr);
    log.commands();
    press(ENTER_KEY, false);  // the same sources: lines and place kept
    EXPECT_FALSE(a.dialogs.sources);
    EXPECT_EQ(first.rows.size(), 60u);
    EXPECT_EQ(first.scroll_offset, 12.0f);
    EXPECT_TRUE(log.commands().empty());

    a.apply_split_actions(0, {{0, SplitAction{SplitAction::ChangeChannels{}}}});
    a.dialogs.sources->twitch_text = "c";
    a.dialogs.sources->youtube_text = "";
    frame();
    press(ENTER_KEY, false);
    EXPECT_EQ(sources_of(0, 0), std::vector<Source>{twitch("c")});
    ASSERT_EQ(first.rows.size(), 1u);  // cleared, then filled from the other split
    EXPECT_EQ(first.rows[0].message->text(), "from c");
    EXPECT_EQ(first.scroll_offset, 0.0f);
    auto commands = log.commands();
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"part a", "part b"}));
    ASSERT_FALSE(log.youtube.empty());
    EXPECT_TRUE(log.youtube[0].stop.stop_requested());

    // An empty list changes nothing; the dialog just closes.
    a.apply_split_actions(0, {{0, SplitAction{SplitAction::ChangeChannels{}}}});
    a.dialogs.sources->twitch_text = " , ";
    frame();
    press(ENTER_KEY, false);
    EXPECT_FALSE(a.dialogs.sources);
    EXPECT_EQ(sources_of(0, 0), std::vector<Source>{twitch("c")});
}

TEST_F(Dialogs, AddSplitAppendsToItsTabOrIsDroppedWhenTheTabWentAway) {
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}}}, TabConfig{"", {}}}));
    frame();
    a.apply_split_actions(0, {{0, SplitAction{SplitAction::AddSplit{}}}});
    ASSERT_TRUE(a.dialogs.sources);
    a.dialogs.sources->twitch_text = "b";
    frame();
    press(ENTER_KEY, false);
    ASSERT_EQ(a.tabs[0].splits.size(), 2u);
    EXPECT_EQ(a.focused_split, 1u);
    EXPECT_EQ(a.active_tab, 0u);

    // Opened for the second tab, which is closed before OK.
    a.open_sources_dialog(DialogTarget{DialogTarget::AddSplit{1}});
    a.dialogs.sources->twitch_text = "z";
    a.tabs.pop_back();
    log.commands();
    frame();
    press(ENTER_KEY, false);
    EXPECT_EQ(a.tabs.size(), 1u);
    EXPECT_TRUE(log.commands().empty());

    // An empty tab is one big "add a channel" button for the current tab.
    a.tabs[0].splits.clear();
    frame();
    click(ImVec2(450.0f, 300.0f));
    ASSERT_TRUE(a.dialogs.sources);
    auto* add = std::get_if<DialogTarget::AddSplit>(&a.dialogs.sources->target.value);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->tab, 0u);
}

TEST_F(Dialogs, RenameFromTheTabMenuEnterSetsEscapeKeeps) {
    App& a = start(settings_with({TabConfig{"Old", {SplitConfig{{twitch("a")}}}}}));
    frame();
    click(ImVec2(10.0f, 14.0f), 1);
    frame();
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
    ASSERT_NE(popup, nullptr);
    click(ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + popup->WindowPadding.y + 6.0f));
    ASSERT_TRUE(a.dialogs.rename_tab);
    EXPECT_EQ(a.dialogs.rename_tab->text, "Old");
    frame();
    EXPECT_NE(window_titled("Rename tab"), nullptr);
    type("er");
    a.save_at.reset();
    press(ENTER_KEY, false);
    EXPECT_FALSE(a.dialogs.rename_tab);
    EXPECT_EQ(a.tabs[0].title, "Older");
    EXPECT_TRUE(a.save_at);

    a.dialogs.rename_tab = RenameDialog{0, "ignored"};
    frame();
    press(ESCAPE_KEY, false);
    EXPECT_FALSE(a.dialogs.rename_tab);
    EXPECT_EQ(a.tabs[0].title, "Older");

    // Not trimmed; empty gives the channel names back.
    a.dialogs.rename_tab = RenameDialog{0, ""};
    frame();
    press(ENTER_KEY, false);
    EXPECT_EQ(a.tabs[0].title, "");
    EXPECT_EQ(tab_label(a.tabs[0]), "a");
}

TEST_F(Dialogs, ClosingSplitsAndTabs) {
    App& a = start(settings_with({TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}}},
                                  TabConfig{"", {SplitConfig{{twitch("c")}}}}}));
    frame();
    log.commands();
    // Ctrl+W closes the focused split of the current tab, and any user card with it.
    a.tabs[0].splits[0].push_message(chat_line(twitch("a"), "ann", "hi"), 100);
    a.open_user_card(0, 0, a.tabs[0].splits[0].rows[0].message);
    ASSERT_TRUE(a.user_card);
    a.focused_split = 1;
    press('W');
    EXPECT_FALSE(a.user_card);
    ASSERT_EQ(a.tabs[0].splits.size(), 1u);
    EXPECT_EQ(sources_of(0, 0), std::vector<Source>{twitch("a")});
    EXPECT_EQ(a.focused_split, 0u);
    EXPECT_EQ(log.commands(), std::vector<std::string>{"part b"});

    // The last split of one of several tabs takes its tab along; the index stays in range.
    a.active_tab = 1;
    a.apply_split_actions(1, {{0, SplitAction{SplitAction::CloseSplit{}}}, {0, SplitAction{SplitAction::FocusSplit{}}}});
    ASSERT_EQ(a.tabs.size(), 1u);
    EXPECT_EQ(a.active_tab, 0u);
    EXPECT_EQ(log.commands(), std::vector<std::string>{"part c"});

    // The only tab stays, empty.
    a.close_split(0, 0);
    ASSERT_EQ(a.tabs.size(), 1u);
    EXPECT_TRUE(a.tabs[0].splits.empty());
    a.close_split(5, 0);  // no such tab: nothing at all
    EXPECT_EQ(a.tabs.size(), 1u);
}

}  // namespace
}  // namespace wombly::test
