// The input row and reply bar driven in-process: key presses and typed text
// fed frame by frame through ImGuiIO, as the window host feeds them.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "imgui_internal.h"
#include "split/split_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

const ImU32 COUNTER_GREY = IM_COL32(140, 140, 140, 255);
const ImU32 COUNTER_WARNING = IM_COL32(224, 96, 64, 255);
const ImU32 REPLY_BACKGROUND = IM_COL32(30, 30, 30, 255);

class InputRow : public SplitViewTest {
protected:
    InputRow() : SplitViewTest({SPLIT_W, SPLIT_H}) {}

    // A YouTube source first: messages still go to the first Twitch source.
    Split split{7, {Source{Platform::YouTube, "@yt"}, CHAN, Source{Platform::Twitch, "other"}}};
    std::vector<std::string> emotes{"Kappa", "KEKW", "kekLUL", "PogChamp"};
    std::vector<std::string> asked_channels;

    void SetUp() override {
        ImGuiIO& io = ImGui::GetIO();
        const ImGuiKey keys[] = {ImGuiKey_Tab,   ImGuiKey_UpArrow,   ImGuiKey_DownArrow, ImGuiKey_Enter,
                                 ImGuiKey_Escape, ImGuiKey_Backspace, ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                                 ImGuiKey_Home,  ImGuiKey_End,       ImGuiKey_V};
        for (ImGuiKey k : keys) io.KeyMap[k] = 10 + k;
        split_context.logged_in = true;
        split_context.emote_names = [this](const std::string& channel) {
            asked_channels.push_back(channel);
            return emotes;
        };
        frame();
    }

    std::vector<SplitAction> frame(const std::function<void(ImGuiIO&)>& input = {}) {
        ImGuiIO& io = ImGui::GetIO();
        if (input) input(io);
        std::vector<SplitAction> actions =
            run_frame([&] { return split.ui({0, 0}, {SPLIT_W, SPLIT_H}, split_context); });
        for (bool& k : io.KeysDown) k = false;
        io.KeyCtrl = io.KeyShift = false;
        io.MouseDown[0] = false;
        return actions;
    }

    // A press of `k` in one frame, released in the next.
    std::vector<SplitAction> press(ImGuiKey k, bool shift = false, bool ctrl = false) {
        std::vector<SplitAction> a = frame([&](ImGuiIO& io) {
            io.KeysDown[io.KeyMap[k]] = true;
            io.KeyShift = shift;
            io.KeyCtrl = ctrl;
        });
        std::vector<SplitAction> b = frame();
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    void type(const std::string& text) {
        frame([&](ImGuiIO& io) { io.AddInputCharactersUTF8(text.c_str()); });
    }
    void click(ImVec2 at) {
        frame([&](ImGuiIO& io) {
            io.MousePos = at;
            io.MouseDown[0] = true;
        });
        frame([&](ImGuiIO& io) { io.MousePos = at; });
    }

    ImGuiID field_id() const { return widget_id_in("central", "##input7"); }
    bool editing() const { return ImGui::GetActiveID() == field_id(); }
    // Puts the keyboard focus into the field, as "Reply" does.
    void focus() {
        split.focus_input = true;
        frame();
        frame();
        ASSERT_TRUE(editing());
    }
    // The reply bar's fill (the header above shares its colour).
    std::optional<ImRect> reply_bar() {
        std::optional<ImRect> out;
        for (const ImRect& r : shapes_of_color(REPLY_BACKGROUND)) {
            if (r.Min.y < 100.0f) continue;
            if (!out) out = r;
            else out->Add(r);
        }
        return out;
    }
    void chatters(std::initializer_list<const char*> most_recent_first) {
        split.recent_chatters.assign(most_recent_first.begin(), most_recent_first.end());
    }
};

template <class T>
std::vector<T> all_of(const std::vector<SplitAction>& actions) {
    std::vector<T> out;
    for (const SplitAction& a : actions)
        if (auto* p = std::get_if<T>(&a.value)) out.push_back(*p);
    return out;
}

TEST_F(InputRow, TabCyclesAuthorsThenEmotesAndShiftTabGoesBack) {
    chatters({"Kevin", "alice", "KEKW"});
    focus();
    type("hi ke");
    press(ImGuiKey_Tab);
    EXPECT_EQ(split.input, "hi Kevin ");  // any letter case, written as the author writes it
    EXPECT_EQ(asked_channels, std::vector<std::string>{"chan"});
    // Then the emote codes of the channel; the author "KEKW" and the emote
    // "KEKW" follow each other and are offered once.
    for (const char* expected : {"hi KEKW ", "hi kekLUL ", "hi Kevin "}) {
        press(ImGuiKey_Tab);
        EXPECT_EQ(split.input, expected);
    }
    press(ImGuiKey_Tab, /*shift=*/true);
    EXPECT_EQ(split.input, "hi kekLUL ");
    // Ctrl+Tab belongs to the tab shortcuts, never to the completion.
    press(ImGuiKey_Tab, false, /*ctrl=*/true);
    EXPECT_EQ(split.input, "hi kekLUL ");
    EXPECT_TRUE(editing());

    // Typing after a completion ends the cycling: the next Tab completes the edited text.
    type("po");
    EXPECT_FALSE(split.completion);
    press(ImGuiKey_Tab);
    EXPECT_EQ(split.input, "hi kekLUL PogChamp ");
}

TEST_F(InputRow, CompletionRules) {
    struct Case {
        std::string input;
        bool forward;
        std::string expected;  // unchanged input when nothing completes
    };
    const Case cases[] = {
        {"@ke", true, "@Kevin "},           // "@" offers only authors, written with "@"
        {"@ke", false, "@KEKW "},           // backward starts with the last candidate
        {"k", false, "kekLUL "},            // the last of the matching emotes
        {"ÉM", true, "émile "},             // full Unicode lower-casing
        {"hi ", true, "hi "},               // ends with a space: no word
        {"", true, ""},
        {"zz", true, "zz"},                 // no candidate
        {"@pog", true, "@pog"},             // emotes are not offered after "@"
    };
    for (const Case& c : cases) {
        Split s{1, {CHAN}};
        s.recent_chatters = {"Kevin", "émile", "KEKW"};
        std::string text = c.input;
        const bool changed = s.complete(text, c.forward, [&] { return emotes; });
        EXPECT_EQ(text, c.expected) << c.input;
        EXPECT_EQ(changed, c.expected != c.input) << c.input;
        EXPECT_EQ(s.completion.has_value(), changed) << c.input;
    }
}

TEST_F(InputRow, UpAndDownBrowseTheSentHistory) {
    focus();
    press(ImGuiKey_UpArrow);  // empty history: nothing
    EXPECT_EQ(split.input, "");
    EXPECT_FALSE(split.history_pos);

    for (const char* line : {"one", "two", "three"}) {
        type(line);
        press(ImGuiKey_Enter);
        frame();
    }
    ASSERT_TRUE(editing());
    type("draft");
    const struct {
        ImGuiKey key;
        const char* input;
    } steps[] = {
        {ImGuiKey_UpArrow, "three"}, {ImGuiKey_UpArrow, "two"},   {ImGuiKey_UpArrow, "one"},
        {ImGuiKey_UpArrow, "one"},  // the oldest stays
        {ImGuiKey_DownArrow, "two"}, {ImGuiKey_DownArrow, "three"},
        {ImGuiKey_DownArrow, ""},   // past the newest: emptied
        {ImGuiKey_DownArrow, ""},
    };
    for (const auto& step : steps) {
        press(step.key);
        EXPECT_EQ(split.input, step.input);
    }
    EXPECT_FALSE(split.history_pos);
}

TEST_F(InputRow, EnterSendsTrimmedTextToTheFirstTwitchChannelAndKeepsTheFocus) {
    focus();
    type("   ");
    std::vector<SplitAction> a = press(ImGuiKey_Enter);
    EXPECT_TRUE(all_of<SplitAction::Send>(a).empty());  // only spaces: nothing goes out
    EXPECT_EQ(split.input, "   ");
    frame();

    split.input.clear();
    split.scroll_offset = 80.0f;
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Backspace);
    type(" hello  there \xE2\x80\x83");  // an em space at the end is white space too
    a = press(ImGuiKey_Enter);
    auto sent = all_of<SplitAction::Send>(a);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, "chan");
    EXPECT_EQ(sent[0].text, "hello  there");
    EXPECT_FALSE(sent[0].reply_to);
    EXPECT_EQ(split.input, "");
    EXPECT_EQ(split.scroll_offset, 0.0f);
    EXPECT_EQ(split.sent_history, std::vector<std::string>{"hello  there"});
    // The field has the focus again: typing goes on without a click.
    frame();
    type("next");
    EXPECT_EQ(split.input, "next");
    EXPECT_FALSE(all_of<SplitAction::FocusSplit>(frame()).empty());
}

TEST_F(InputRow, AHistoryOfOneHundred) {
    focus();
    for (int i = 0; i < 101; ++i) {
        type("m" + std::to_string(i));
        press(ImGuiKey_Enter);
        frame();
    }
    ASSERT_EQ(split.sent_history.size(), 100u);
    EXPECT_EQ(split.sent_history.front(), "m1");
    EXPECT_EQ(split.sent_history.back(), "m100");
}

TEST_F(InputRow, AReplyIsSentOnceAndEscapeCancelsItWithoutLosingTheText) {
    split.reply_to = ReplyTarget{"msg-1", "Alice"};
    focus();
    frame();
    // The bar above the input row.
    auto bar = reply_bar();
    ASSERT_TRUE(bar);
    EXPECT_FLOAT_EQ(bar->Min.y, SPLIT_H - 34 - 22);
    EXPECT_FLOAT_EQ(bar->Max.y, SPLIT_H - 34);
    type("thanks");
    auto sent = all_of<SplitAction::Send>(press(ImGuiKey_Enter));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].reply_to, std::optional<std::string>("msg-1"));
    EXPECT_FALSE(split.reply_to);
    frame();
    EXPECT_FALSE(reply_bar());
    frame();
    type("again");
    sent = all_of<SplitAction::Send>(press(ImGuiKey_Enter));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].reply_to);

    // Escape while typing a reply: the reply goes, the typed text stays.
    split.reply_to = ReplyTarget{"msg-2", "Bob"};
    frame();
    frame();
    type("half a thought");
    press(ImGuiKey_Escape);
    EXPECT_FALSE(split.reply_to);
    EXPECT_EQ(split.input, "half a thought");
    frame();
    EXPECT_EQ(split.input, "half a thought");
}

TEST_F(InputRow, TheCancelButtonEndsTheReply) {
    split.reply_to = ReplyTarget{"msg-1", "Alice"};
    frame();
    click({SPLIT_W - 14, SPLIT_H - 34 - 11});
    EXPECT_FALSE(split.reply_to);
}

TEST_F(InputRow, FiveHundredCharactersWithTheCounterWarningFrom451) {
    focus();
    const std::string face = "\xF0\x9F\x98\x80";  // four bytes, one character
    std::string text;
    for (int i = 0; i < 450; ++i) text += face;
    type(text);
    frame();
    EXPECT_EQ(utf8_char_count(split.input), 450u);
    EXPECT_EQ(vertices_of_color(COUNTER_WARNING), 0u);
    EXPECT_GT(vertices_of_color(COUNTER_GREY), 0u);
    type(face);
    frame();
    EXPECT_GT(vertices_of_color(COUNTER_WARNING), 0u);
    type(std::string(49, 'x'));
    EXPECT_EQ(utf8_char_count(split.input), 500u);
    type(face);  // the 501st is refused
    EXPECT_EQ(utf8_char_count(split.input), 500u);
    EXPECT_EQ(split.input.substr(split.input.size() - 1), "x");

    // Typed in the middle, the new character is what goes.
    press(ImGuiKey_Home);
    type("y");
    EXPECT_EQ(utf8_char_count(split.input), 500u);
    EXPECT_EQ(split.input.substr(0, 4), face);

    // A paste that overflows keeps what fits.
    press(ImGuiKey_Escape);
    split.input = "ab";
    focus();
    ImGui::SetClipboardText(std::string(600, 'p').c_str());
    press(ImGuiKey_V, false, true);
    EXPECT_EQ(split.input, "ab" + std::string(498, 'p'));
}

TEST_F(InputRow, TextFromOutsideGoesInAtTheCaretOrAtTheEnd) {
    // Not being edited: the input changes at once.
    split.input = "hi";
    split.insert_into_input("Kappa", InputInsert::WordAtEnd);
    EXPECT_EQ(split.input, "hi Kappa ");
    split.insert_into_input("@Bob ", InputInsert::AtEnd);
    EXPECT_EQ(split.input, "hi Kappa @Bob ");

    // Being edited: through the field, at its caret.
    focus();  // the caret starts after the text
    type("ab");
    press(ImGuiKey_LeftArrow);
    split.insert_into_input("XY");
    frame();
    EXPECT_EQ(split.input, "hi Kappa @Bob aXYb");
    split.insert_into_input("LUL", InputInsert::WordAtEnd);
    frame();
    EXPECT_EQ(split.input, "hi Kappa @Bob aXYb LUL ");
    type("!");  // the caret follows the inserted word
    EXPECT_EQ(split.input, "hi Kappa @Bob aXYb LUL !");
    EXPECT_TRUE(editing());
}

TEST_F(InputRow, TheEmoteButtonAsksForThePicker) {
    // Content area: inset 6, the field is the width minus 62, then 6 of space.
    const float button_centre_x = 6.0f + (SPLIT_W - 12.0f - 62.0f) + 6.0f + 12.0f;
    frame([&](ImGuiIO& io) { io.MousePos = {button_centre_x, SPLIT_H - 17}; });
    std::vector<SplitAction> a = frame([&](ImGuiIO& io) {
        io.MousePos = {button_centre_x, SPLIT_H - 17};
        io.MouseDown[0] = true;
    });
    std::vector<SplitAction> b = frame([&](ImGuiIO& io) { io.MousePos = {button_centre_x, SPLIT_H - 17}; });
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(all_of<SplitAction::ToggleEmotePicker>(a).size(), 1u);
}

TEST_F(InputRow, OnlySplitsWithATwitchSourceHaveTheRow) {
    split.sources = {Source{Platform::YouTube, "@yt"}};
    split.reply_to = ReplyTarget{"msg-1", "Alice"};
    frame();
    EXPECT_FALSE(reply_bar());
    EXPECT_EQ(vertices_of_color(IM_COL32(26, 26, 26, 255)), 0u);
}

TEST(InputText, CutsTheCharactersBeforeTheCaret) {
    std::string s = "abc\xC3\xA9" "def";
    size_t caret = 5;  // after the é
    EXPECT_TRUE(cut_to_char_limit(s, caret, 5));
    EXPECT_EQ(s, "abdef");
    EXPECT_EQ(caret, 2u);
    EXPECT_FALSE(cut_to_char_limit(s, caret, 5));
}

}  // namespace
}  // namespace wombly
