// A split or tab made from the sources dialog starts with the lines its
// channel already has elsewhere, each once, however many splits show them.
#include "app/app_fixture.hpp"

namespace wombly::test {
namespace backfill {

class Backfill : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = ENTER_KEY;
    }
    static std::vector<std::string> texts(const Split& split) {
        std::vector<std::string> out;
        for (const MessageRow& row : split.rows) out.emplace_back(row.message->text());
        return out;
    }
};

TEST_F(Backfill, ANewSplitOfAChannelTwoSplitsShowTakesEachLineOnce) {
    struct Case {
        const char* what;
        DialogTarget target;
        size_t tab;  // where the new split is
        size_t split;
    };
    const Case cases[] = {
        {"a split added to the tab", DialogTarget{DialogTarget::AddSplit{0}}, 0, 2},
        {"a new tab", DialogTarget{DialogTarget::NewTab{}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        App& a =
            start(settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}, SplitConfig{{twitch("alpha")}}}}}));
        // A line of another channel, and one the two splits share with it.
        post(UiEvent::Message{chat_line(twitch("beta"), "carol", "other channel")});
        std::vector<std::string> expected;
        for (int i = 0; i < 5; ++i) {
            expected.push_back("msg-" + std::to_string(i));
            post(UiEvent::Message{chat_line(twitch("alpha"), "bob", expected.back())});
        }
        frame();
        ASSERT_EQ(texts(a.tabs[0].splits[0]), expected);
        ASSERT_EQ(texts(a.tabs[0].splits[1]), expected);

        a.open_sources_dialog(c.target);
        ASSERT_TRUE(a.dialogs.sources);
        a.dialogs.sources->twitch_text = "alpha";
        frame();
        press(ENTER_KEY, false);
        ASSERT_FALSE(a.dialogs.sources);
        ASSERT_GT(a.tabs.size(), c.tab);
        ASSERT_GT(a.tabs[c.tab].splits.size(), c.split);
        const Split& made = a.tabs[c.tab].splits[c.split];
        EXPECT_EQ(made.sources, std::vector<Source>{twitch("alpha")});
        EXPECT_EQ(texts(made), expected);

        // A live line after it arrives once more in every one of them.
        post(UiEvent::Message{chat_line(twitch("alpha"), "bob", "live")});
        frame();
        expected.push_back("live");
        EXPECT_EQ(texts(a.tabs[c.tab].splits[c.split]), expected);
        EXPECT_EQ(texts(a.tabs[0].splits[0]), expected);
    }
}

}  // namespace backfill
}  // namespace wombly::test
