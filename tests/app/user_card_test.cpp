// The user card: which lines it gathers, its body drawn on a headless
// context, the App opening it from a split, aiming "Mention" at the card's
// own split however the splits move, closing it with its split, and its
// moderation buttons sending their Helix requests through the real thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_fixture.hpp"
#include "app/user_card.hpp"
#include "support/deadline.hpp"
#include "support/view_fixture.hpp"
#include "twitch/api/services.hpp"
#include "twitch/web_services_env.hpp"

namespace wombly {
namespace {

using namespace testing_view;

// A one-line chat message by the given author. The display name defaults to the login, and two
// calls to next_message_seq give each line a distinct text and a larger seq.
ChatMessagePtr line_by(Platform platform, std::string channel, std::string login, std::string user_id,
                       std::string display_name = "") {
    ChatMessage m;
    m.source = Source{platform, std::move(channel)};
    // An empty display_name means the login is what the line shows.
    std::string shown = display_name.empty() ? login : std::move(display_name);
    m.set_author(std::move(login), std::move(user_id), std::move(shown));
    const std::string text = "line " + std::to_string(next_message_seq());
    m.set_text(text, {MessageSpan{MessageSpan::Text{text_range(0, text.size())}}});
    m.seq = next_message_seq();
    m.name_color = Rgba{255, 0, 0, 255};
    return std::make_shared<const ChatMessage>(std::move(m));
}

// Button frames drawn in the window with this identity, in drawing order
// (the dark style's buttons are square-cornered quads in the button colour).
std::vector<ImRect> buttons_in(const char* window_id) {
    // Collects runs of four consecutive vertices that all have the plain button colour, each run
    // taken as one button's quad. A hovered or held button draws in another colour and is not
    // counted, which is why the tests keep the mouse away unless clicking.
    std::vector<ImRect> out;
    ImGuiWindow* window = ImGui::FindWindowByName(window_id);
    // A window that was not found, or was not drawn this frame, has no buttons.
    if (!window || !window->Active) return out;
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Button);
    const auto& vtx = window->DrawList->VtxBuffer;
    // i + 3 < Size keeps the four reads of a run inside the buffer.
    for (int i = 0; i + 3 < vtx.Size;) {
        if (vtx[i].col == color && vtx[i + 1].col == color && vtx[i + 2].col == color && vtx[i + 3].col == color) {
            ImRect r(vtx[i].pos, vtx[i].pos);
            for (int k = 1; k < 4; ++k) r.Add(vtx[i + k].pos);
            out.push_back(r);
            // The whole quad is skipped, so none of its vertices can start a second match.
            i += 4;
        } else {
            ++i;
        }
    }
    return out;
}

TEST(UserCardLines, SameChannelAndPlatformThenUserIdOrLogin) {
    // Split id 3 merges two Twitch channels and a YouTube channel, one of them sharing the name
    // "chan".
    Split split{3, {Source{Platform::Twitch, "chan"}, Source{Platform::Twitch, "other"},
                    Source{Platform::YouTube, "chan"}}};
    const ChatMessagePtr clicked = line_by(Platform::Twitch, "chan", "kappa_fan", "1", "Kappa (kappa_fan)");
    struct Case {
        ChatMessagePtr line;
        bool shown;
        const char* why;
    };
    const std::vector<Case> cases{
        {line_by(Platform::Twitch, "chan", "someone", "2"), false, "another author"},
        {clicked, true, "the clicked line itself"},
        {line_by(Platform::Twitch, "chan", "kappa_fan", "1", "KAPPA (kappa_fan)"), true, "name case changed"},
        {line_by(Platform::Twitch, "chan", "kappa_fan", ""), true, "no user id: same login"},
        {line_by(Platform::Twitch, "chan", "renamed", "1"), true, "same user id, new login"},
        {line_by(Platform::Twitch, "other", "kappa_fan", "1"), false, "same login in another merged channel"},
        {line_by(Platform::YouTube, "chan", "kappa_fan", "1"), false, "same name on the other platform"},
    };
    for (const Case& c : cases) {
        split.push_message(c.line, 1000);
        // A height set on each of the split's rows lets the checks below show that the card builds
        // rows of its own.
        split.rows.back().height = 99.0f;  // as if the split had laid it out
    }
    const UserCard card = make_user_card(split, clicked);
    EXPECT_EQ(card.split, 3u);
    EXPECT_EQ(card.message, clicked);
    std::vector<ChatMessagePtr> expected;
    for (const Case& c : cases)
        if (c.shown) expected.push_back(c.line);
    ASSERT_EQ(card.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(card.rows[i].message, expected[i]);
        EXPECT_EQ(card.rows[i].seq, 0u);
        EXPECT_EQ(card.rows[i].height, 0.0f);  // a fresh row, not the split's
        EXPECT_FALSE(card.rows[i].built_generation);
    }

    // A YouTube author is found by the channel id in the user id.
    Split yt{4, {Source{Platform::YouTube, "@show"}}};
    // The YouTube login changes from "Bob" to "Bob B." while the user id stays UCbob, so both of
    // Bob's lines are found and Carol's is not.
    const ChatMessagePtr author = line_by(Platform::YouTube, "@show", "Bob", "UCbob");
    yt.push_message(author, 1000);
    yt.push_message(line_by(Platform::YouTube, "@show", "Bob B.", "UCbob"), 1000);
    yt.push_message(line_by(Platform::YouTube, "@show", "Carol", "UCcarol"), 1000);
    EXPECT_EQ(make_user_card(yt, author).rows.size(), 2u);
}

TEST(UserCardName, UpToTheLoginInParenthesesAndChannelPages) {
    // The display name is cut before its parenthesised login: "Kappa (kappa_fan)" gives "Kappa".
    EXPECT_EQ(user_card_name(*line_by(Platform::Twitch, "c", "kappa_fan", "1", "Kappa (kappa_fan)")), "Kappa");
    EXPECT_EQ(user_card_name(*line_by(Platform::Twitch, "c", "kappa", "1", "Kappa")), "Kappa");
    EXPECT_EQ(user_channel_page_url(*line_by(Platform::Twitch, "c", "kappa_fan", "1")),
              "https://www.twitch.tv/kappa_fan");
    EXPECT_EQ(user_channel_page_url(*line_by(Platform::YouTube, "c", "Bob", "UC_x-1")),
              "https://www.youtube.com/channel/UC_x-1");
    // Names and ids come from chat: they cannot leave their path segment.
    EXPECT_EQ(twitch_channel_page_url("a/../b?c"), "https://www.twitch.tv/a%2F..%2Fb%3Fc");
}

// The card's body in a window of its own on a headless context.
class CardUi : public ::testing::Test {
protected:
    HeadlessGui gui{{800.0f, 600.0f}};
    TestImages images;
    LayoutKey key;
    UserColors colors;
    Split target{9, {Source{Platform::Twitch, "chan"}}};
    UserCardContext card_context;

    void SetUp() override {
        key.show_timestamps = false;
        key.show_platform_tags = false;  // as the App hands it to the card
        key.readable_colors = false;  // the card's name is made readable regardless
        card_context.layout = &key;
        card_context.images = images.cache.get();
        card_context.user_colors = &colors;
        // The split whose input "Mention" writes to; set to null in one test to show the card
        // without it.
        card_context.target = &target;
    }

    // Each call is a whole NewFrame to Render pass, so the draw lists buttons_in reads are
    // complete. The mouse defaults to far off-screen, so nothing is hovered.
    std::vector<SplitAction> frame(UserCard& card, ModerationChoice& choice, ImVec2 mouse = {-FLT_MAX, -FLT_MAX},
                                   bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(380, 420));
        std::vector<SplitAction> actions;
        ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        user_card_ui(card, card_context, actions, choice);
        ImGui::End();
        ImGui::Render();
        return actions;
    }
    // Press in one frame and release in the next, as a real click does; the actions of both frames
    // are returned together.
    std::vector<SplitAction> click(UserCard& card, ModerationChoice& choice, ImVec2 at) {
        std::vector<SplitAction> a = frame(card, choice, at, true);
        std::vector<SplitAction> b = frame(card, choice, at, false);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST_F(CardUi, NameTagLinesAndButtonsOfATwitchCard) {
    const ChatMessagePtr m = line_by(Platform::Twitch, "chan", "kappa_fan", "77", "Kappa (kappa_fan)");
    for (int i = 0; i < 3; ++i) target.push_message(i == 0 ? m : line_by(Platform::Twitch, "chan", "kappa_fan", "77"), 1000);
    UserCard card = make_user_card(target, m);
    ModerationChoice choice;
    card_context.may_moderate = true;
    frame(card, choice);
    // Draw lists are rebuilt on every frame, so the checks below see only this second frame's
    // drawing.
    frame(card, choice);

    // The name in its readable colour, the purple "TW" tag of 26 by 16.
    EXPECT_GT(vertices_of_color(to_imgui(readable_name_color(m->name_color))), 0u);
    // The tag is found by its colour alone.
    const auto tag = bounds_of_color(to_imgui(TWITCH_TAG_COLOR));
    ASSERT_TRUE(tag);
    EXPECT_NEAR(tag->GetWidth(), 26.0f, 1.0f);
    EXPECT_NEAR(tag->GetHeight(), 16.0f, 1.0f);
    EXPECT_FALSE(bounds_of_color(to_imgui(YOUTUBE_TAG_COLOR)));
    // Every line of the author, laid out at the card's width.
    for (const MessageRow& row : card.rows) {
        EXPECT_TRUE(row.built_generation);
        EXPECT_GT(row.height, 0.0f);
    }
    // "Open channel", "Copy name", "Mention", then "1m" .. "1d", "Ban", "Unban".
    ASSERT_EQ(buttons_in("card").size(), 9u);
}

TEST_F(CardUi, MentionAppendsToTheTypedTextCopyNameAndModerationReportOnly) {
    const ChatMessagePtr m = line_by(Platform::Twitch, "chan", "kappa_fan", "77", "Kappa (kappa_fan)");
    UserCard card = make_user_card(target, m);
    card_context.may_moderate = true;
    ModerationChoice choice;
    // One frame for the button positions; the rects are reused for every click below.
    frame(card, choice);
    const std::vector<ImRect> buttons = buttons_in("card");
    ASSERT_EQ(buttons.size(), 9u);

    target.input = "hi ";
    // buttons[2] is "Mention". It appends the name without the parenthesised login, after the text
    // already typed.
    std::vector<SplitAction> actions = click(card, choice, buttons[2].GetCenter());
    EXPECT_EQ(target.input, "hi @Kappa ");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SplitAction::FocusSplit>(actions[0].value));

    // "Copy name" returns no actions and chooses no moderation; it only sets the clipboard.
    EXPECT_TRUE(click(card, choice, buttons[1].GetCenter()).empty());
    EXPECT_STREQ(ImGui::GetClipboardText(), "Kappa");
    EXPECT_FALSE(choice.any());

    // What a choice reads as: "timeout 60", "ban", "unban" or "".
    auto described = [](const ModerationChoice& c) -> std::string {
        if (c.unban) return c.action ? "unban and action" : "unban";
        if (!c.action) return "";
        if (auto* t = std::get_if<ModAction::Timeout>(&c.action->value)) return "timeout " + std::to_string(t->seconds);
        return "ban";
    };
    // Buttons 3 to 8 in drawing order: timeouts of 60, 600, 3600 and 86400 seconds, then Ban, then
    // Unban.
    const std::vector<std::string> expected{"timeout 60", "timeout 600", "timeout 3600", "timeout 86400", "ban",
                                            "unban"};
    for (size_t k = 0; k < expected.size(); ++k) {
        // A fresh choice for each button, so one click's choice cannot carry into the next check.
        ModerationChoice chosen;
        click(card, chosen, buttons[3 + k].GetCenter());
        EXPECT_EQ(described(chosen), expected[k]) << "button " << 3 + k;
    }
    EXPECT_EQ(target.input, "hi @Kappa ");  // moderation never writes into the input

    // Without its split, "Mention" only asks for the focus.
    card_context.target = nullptr;
    // The one action is the focus request; there is no input to append to.
    actions = click(card, choice, buttons[2].GetCenter());
    EXPECT_EQ(actions.size(), 1u);
}

TEST_F(CardUi, AYouTubeCardHasNoMentionAndTheRedTag) {
    Split yt{5, {Source{Platform::YouTube, "@show"}}};
    const ChatMessagePtr m = line_by(Platform::YouTube, "@show", "Bob", "UCbob");
    UserCard card = make_user_card(yt, m);
    card_context.target = &yt;
    ModerationChoice choice;
    frame(card, choice);
    frame(card, choice);
    EXPECT_EQ(buttons_in("card").size(), 2u);  // "Open channel", "Copy name"
    EXPECT_TRUE(bounds_of_color(to_imgui(YOUTUBE_TAG_COLOR)));
}

// ---- The App's card window.

using test::AppTest;
using test::twitch;
using test::youtube;

class AppCard : public AppTest {
protected:
    App& start_two_splits() {
        // Three splits in one tab: two Twitch channels and a YouTube channel.
        Settings s = test::settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}, SplitConfig{{twitch("beta")}},
                                                         SplitConfig{{youtube("@show")}}}}});
        s.show_timestamps = false;
        s.show_badges = false;
        App& a = start(std::move(s));
        frame();
        return a;
    }
    // The centre of the author's name on row `row` of split `index` of the current tab.
    ImVec2 name_of_row(size_t index, size_t row) {
        // split_columns gives each split's x range across the window. The row's top starts under
        // the 28-point tab row and the split header, then adds the heights of the rows above it;
        // row 2's top is 28 + HEADER_HEIGHT + rows[0].height + rows[1].height.
        const Split& split = app->tabs[app->active_tab].splits[index];
        const auto columns = split_columns(0.0f, ImGui::GetIO().DisplaySize.x, app->tabs[app->active_tab].splits.size());
        float top = 28.0f + HEADER_HEIGHT;
        for (size_t r = 0; r < row; ++r) top += split.rows[r].height;
        const MessageRow& m = split.rows[row];
        for (size_t k = 0; k < m.items.size(); ++k) {
            // The first item whose action is a Name is the author's name.
            if (std::holds_alternative<ItemAction::Name>(m.items[k].action.value)) {
                const RectF& rect = m.items[k].rect;
                // The item's rect is relative to its row, so the column's left edge and the row's
                // top are added.
                return ImVec2(columns[index].first + (rect.min_x + rect.max_x) / 2.0f, top + (rect.min_y + rect.max_y) / 2.0f);
            }
        }
        // ADD_FAILURE is not fatal; the test goes on with a click at the origin and fails on its
        // own checks.
        ADD_FAILURE() << "no name on that row";
        return {};
    }
};

TEST_F(AppCard, ANameClickOpensTheCardOfThatAuthorsLinesInTheSplit) {
    start_two_splits();
    const Source alpha = twitch("alpha");
    post(UiEvent::Message{test::chat_line(alpha, "kappa_fan", "one")});
    post(UiEvent::Message{test::chat_line(alpha, "other", "between")});
    post(UiEvent::Message{test::chat_line(alpha, "kappa_fan", "two")});
    // The same login in beta must not count toward alpha's card.
    post(UiEvent::Message{test::chat_line(twitch("beta"), "kappa_fan", "elsewhere")});
    post(UiEvent::Message{test::chat_line(alpha, "kappa_fan", "three")});
    frame();
    frame();
    // Row 2 of alpha is "two" by kappa_fan.
    click(name_of_row(0, 2));
    ASSERT_TRUE(app->user_card);
    EXPECT_EQ(app->user_card->message, app->tabs[0].splits[0].rows[2].message);
    // "one", "two" and "three"; the line by "other" and the one in beta are left out.
    EXPECT_EQ(app->user_card->rows.size(), 3u);
    EXPECT_EQ(app->user_card->split, app->tabs[0].splits[0].id);
    frame();
    EXPECT_EQ(buttons_in("###user card").size(), 3u);  // not a moderator here

    // A mention of a login the split holds opens that author's card.
    app->apply_split_actions(0, {{1, SplitAction{SplitAction::OpenUserByLogin{"kappa_fan"}}}});
    ASSERT_TRUE(app->user_card);
    // The card belongs to split 1, beta, where kappa_fan has one line.
    EXPECT_EQ(app->user_card->split, app->tabs[0].splits[1].id);
    EXPECT_EQ(app->user_card->rows.size(), 1u);

    // The close button closes it.
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName("###user card");
    ASSERT_NE(window, nullptr);
    const ImRect close = window->TitleBarRect();
    // The close button sits at the title bar's right end: its centre is FramePadding.x plus half a
    // font size in from the edge.
    click(ImVec2(close.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2.0f, close.GetCenter().y));
    EXPECT_FALSE(app->user_card);
}

TEST_F(AppCard, ModerationButtonsOnlyForTwitchChannelsTheUserModerates) {
    start_two_splits();
    // "@show" is listed as moderated, yet its YouTube card must still show no moderation buttons.
    app->moderated_channels = {"alpha", "@show"};
    post(UiEvent::Message{test::chat_line(twitch("alpha"), "kappa_fan", "one")});
    post(UiEvent::Message{test::chat_line(youtube("@show"), "Bob", "hello")});
    frame();
    app->open_user_card(0, 0, app->tabs[0].splits[0].rows[0].message);
    frame();
    EXPECT_EQ(buttons_in("###user card").size(), 9u);
    app->open_user_card(0, 2, app->tabs[0].splits[2].rows[0].message);
    frame();
    EXPECT_EQ(buttons_in("###user card").size(), 2u);  // YouTube: no Mention, never moderation
}

TEST_F(AppCard, TheCardFollowsItsSplitWhenSplitsMoveAndClosesWithIt) {
    start_two_splits();
    post(UiEvent::Message{test::chat_line(twitch("alpha"), "kappa_fan", "one")});
    frame();
    frame();
    click(name_of_row(0, 0));
    ASSERT_TRUE(app->user_card);
    // The id, not the index, identifies alpha once the splits move.
    const uint64_t alpha_id = app->tabs[0].splits[0].id;

    // alpha moves right: beta is now where alpha was.
    app->apply_split_actions(0, {{0, SplitAction{SplitAction::MoveRight{}}}});
    ASSERT_EQ(app->tabs[0].splits[1].id, alpha_id);
    app->tabs[0].splits[0].input = "for beta";
    app->tabs[0].splits[1].input = "hi ";
    // Focus starts on beta, now at index 0, so the checks below show "Mention" moving focus to the
    // card's own split.
    app->focused_split = 0;
    frame();
    const std::vector<ImRect> buttons = buttons_in("###user card");
    ASSERT_EQ(buttons.size(), 3u);
    // buttons[2] is "Mention"; it writes into alpha, now at index 1, not into the focused beta.
    click(buttons[2].GetCenter());
    EXPECT_EQ(app->tabs[0].splits[1].input, "hi @kappa_fan ");
    EXPECT_EQ(app->tabs[0].splits[0].input, "for beta");
    EXPECT_EQ(app->focused_split, 1u);

    // The split goes: so does its card.
    app->tabs[0].splits.erase(app->tabs[0].splits.begin() + 1);
    // The frame after its split goes closes the card.
    frame();
    EXPECT_FALSE(app->user_card);
}

// ---- Moderation through the real thread and a loopback Helix peer.

using namespace std::chrono_literals;

class CardModeration : public AppTest {
protected:
    // The loopback Helix peer that HELIX_URL_ENV points the requests at.
    test::ServicePeer helix{HELIX_URL_ENV};

    // Frames until the toast shows a text, for at most `deadline`.
    std::optional<std::string> wait_for_status(std::chrono::milliseconds deadline = test::WAIT_DEADLINE) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            frame();
            // The first status text that appears is returned; the caller resets it before each
            // click.
            if (app->status) return app->status->first;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
};

TEST_F(CardModeration, EachButtonSendsItsHelixRequestAndTheReplyIsTheToast) {
    // Any method on the bans path. A body naming 86400 seconds, the one-day timeout, gets a 400
    // reply with a message; otherwise DELETE answers 204 and POST 200 with an empty body.
    helix->route("*", "/helix/moderation/bans", [](const test::RecordedRequest& r) {
        if (r.body.find("86400") != std::string::npos)
            return test::HttpReply::json(R"({"error":"Bad Request","status":400,"message":"user is already banned"})", 400);
        return test::HttpReply::text("", r.method == "DELETE" ? 204 : 200);
    });
    Settings s = test::settings_with({TabConfig{"", {SplitConfig{{twitch("alpha")}}}}});
    s.account = test::test_account();
    start(std::move(s));
    // The real moderation thread replaces the recorded starter after start, so the buttons send
    // real requests to the peer.
    app->options.starters.moderation = ThreadStarters::real().moderation;
    // Room id 123 is what shows up as broadcaster_id in the query.
    app->store->set_room_id("alpha", "123");
    app->moderated_channels = {"alpha"};
    ChatMessage m = *test::chat_line(twitch("alpha"), "kappa_fan", "hello");
    // The author's user id, 55, is the user_id each request names.
    m.set_author(m.login(), "55", m.display_name());
    post(UiEvent::Message{std::make_shared<const ChatMessage>(std::move(m))});
    frame();
    app->open_user_card(0, 0, app->tabs[0].splits[0].rows[0].message);
    frame();
    const std::vector<ImRect> buttons = buttons_in("###user card");
    ASSERT_EQ(buttons.size(), 9u);

    // The query every POST carries; Unban adds user_id to it and sends no body.
    const std::string bans = "broadcaster_id=123&moderator_id=777";
    struct Case {
        size_t button;
        std::string method, query, body, toast;
    };
    for (const Case& c : std::vector<Case>{
             {3, "POST", bans, R"({"data":{"duration":60,"user_id":"55"}})", "Done"},
             {4, "POST", bans, R"({"data":{"duration":600,"user_id":"55"}})", "Done"},
             {5, "POST", bans, R"({"data":{"duration":3600,"user_id":"55"}})", "Done"},
             {6, "POST", bans, R"({"data":{"duration":86400,"user_id":"55"}})",
              "Moderation failed: user is already banned"},
             {7, "POST", bans, R"({"data":{"user_id":"55"}})", "Done"},
             {8, "DELETE", bans + "&user_id=55", "", "Done"},
         }) {
        // Cleared before each click, so exactly one recorded request belongs to this button.
        helix->clear();
        app->status.reset();
        click(buttons[c.button].GetCenter());
        ASSERT_TRUE(helix->wait_for("/helix/moderation/bans", 1)) << c.button;
        const std::vector<test::RecordedRequest> requests = helix->requests();
        ASSERT_EQ(requests.size(), 1u) << c.button;
        const test::RecordedRequest& r = requests[0];
        EXPECT_EQ(r.method, c.method) << c.button;
        EXPECT_EQ(r.query, c.query) << c.button;
        EXPECT_EQ(r.body, c.body) << c.button;
        EXPECT_EQ(r.header("Authorization"), std::optional<std::string>(std::string("Bearer ") + test::SECRET_TOKEN));
        EXPECT_EQ(r.header("Client-Id"), std::optional<std::string>(test::CLIENT_ID));
        if (c.method == "POST") {
            EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
        }
        // A success reads "Done"; the failing reply's message follows "Moderation failed: ".
        EXPECT_EQ(wait_for_status(), std::optional<std::string>(c.toast)) << c.button;
    }
}

}  // namespace
}  // namespace wombly
