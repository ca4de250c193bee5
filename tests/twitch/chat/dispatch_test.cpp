/*
 * Tests for the server-line dispatcher. The fixture wires `handle_server_line` to an in-memory
 * event channel, a fresh Store, a counting repainter and a channel-loader stub that records each
 * start, then feeds it raw lines parsed by `parse_irc_line`. Each test checks up to three effects:
 * the UiEvents drained from the receiver, the LineOutcome handed back to the connection loop, and
 * what changed in the session or the Store. The pure helpers `format_ban_duration` and
 * `privmsg_line` are tested on their own, without the fixture.
 */
#include "twitch/chat/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>

#include "support/counting_repainter.hpp"
#include "twitch/chat/irc.hpp"

namespace wombly {
namespace {

using test::CountingRepainter;

class DispatchTest : public ::testing::Test {
protected:
    // Splits a fresh channel: the sender goes into args so the dispatcher posts there, while the
    // receiver stays with the fixture for `drain`.
    DispatchTest() {
        auto [tx, rx] = make_channel<UiEvent>();
        args.events = std::move(tx);
        events = std::move(rx);
        args.store = std::make_shared<Store>();
        args.repainter = repainter;
        // The stub records "channel=room_id" for every start and answers by `loader_starts`. A
        // test can therefore make a start fail and see the outcome, which is EndThread in the
        // room-state test.
        args.start_channel_loader = [this](ChannelLoadArgs load) {
            loads.push_back(load.channel + "=" + load.room_id);
            return loader_starts ? StartResult::ok() : StartResult::refused("no thread");
        };
    }

    // Stores the raw text before parsing because the parsed line borrows its text. A deque leaves
    // earlier elements in place when it grows, so lines handled earlier keep pointing at live
    // text.
    LineOutcome handle(const std::string& raw) {
        raw_lines.push_back(raw);
        auto line = parse_irc_line(raw_lines.back());
        EXPECT_TRUE(line.has_value()) << raw;
        return handle_server_line(session, args, *line);
    }

    // Empties the receiver without blocking; the loop ends when `try_recv` returns nothing. Events
    // from several `handle` calls pile up until a drain.
    std::vector<UiEvent> drain() {
        std::vector<UiEvent> out;
        while (auto e = events.try_recv()) out.push_back(std::move(*e));
        return out;
    }

    // Drains everything and keeps only alternative T, so events of other kinds are discarded, not
    // left queued for a later drain.
    template <class T>
    std::vector<T> drain_of() {
        std::vector<T> out;
        for (auto& e : drain())
            if (auto* v = std::get_if<T>(&e.value)) out.push_back(std::move(*v));
        return out;
    }

    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    TwitchThreadArgs args;
    EventReceiver events;
    TwitchSession session;
    std::vector<std::string> loads;
    bool loader_starts = true;
    std::deque<std::string> raw_lines;  // parsed lines borrow their text
};

// The cases show the largest unit that fits at least once, rounded down: 3599 s gives 59m, 86399 s
// gives 23h and 14 * 86400 s gives 14d. No unit above days appears.
TEST(BanDuration, LargestWholeUnitRoundedDown) {
    struct Case {
        uint64_t secs;
        const char* text;
    };
    for (Case c : {Case{0, "0s"}, Case{59, "59s"}, Case{60, "1m"}, Case{600, "10m"}, Case{3599, "59m"}, Case{3600, "1h"},
                   Case{7200, "2h"}, Case{86399, "23h"}, Case{86400, "1d"}, Case{14 * 86400, "14d"}})
        EXPECT_EQ(format_ban_duration(c.secs), c.text) << c.secs;
}

// Every CLEARCHAT gives exactly one event and one immediate repaint. A ban-duration makes it a
// timeout: "+59" reads as 59 and the unreadable "soon" as 0. A target user without a duration is a
// permanent ban, and no trailing user clears the whole chat. "#Room" still yields the source name
// "room".
TEST_F(DispatchTest, ClearChatBecomesTimeoutBanOrChatClear) {
    struct Case {
        std::string line;
        const char* notice;  // null: ChatCleared
        const char* user_id;
    };
    const std::vector<Case> cases = {
        {"@ban-duration=600;target-user-id=77 :tmi.twitch.tv CLEARCHAT #Room :bob", "bob has been timed out for 10m.", "77"},
        {"@ban-duration=+59 :tmi.twitch.tv CLEARCHAT #room :bob", "bob has been timed out for 59s.", ""},
        {"@ban-duration=soon :tmi.twitch.tv CLEARCHAT #room :bob", "bob has been timed out for 0s.", ""},
        {"@ban-duration=1209600 :tmi.twitch.tv CLEARCHAT #room :bob", "bob has been timed out for 14d.", ""},
        {"@target-user-id=77 :tmi.twitch.tv CLEARCHAT #room :bob", "bob has been permanently banned.", "77"},
        {":tmi.twitch.tv CLEARCHAT #room", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Repaints pile up across cases in the one fixture, so each case compares against a
        // snapshot.
        const int repaints = repainter->now;
        EXPECT_EQ(handle(c.line), LineOutcome::Continue);
        auto got = drain();
        ASSERT_EQ(got.size(), 1u) << c.line;
        if (c.notice) {
            auto* cleared = std::get_if<UiEvent::UserCleared>(&got[0].value);
            ASSERT_NE(cleared, nullptr) << c.line;
            EXPECT_EQ(cleared->notice, c.notice);
            EXPECT_EQ(cleared->user_id, c.user_id);
            EXPECT_EQ(cleared->source, (Source{Platform::Twitch, "room"}));
        } else {
            ASSERT_NE(std::get_if<UiEvent::ChatCleared>(&got[0].value), nullptr);
        }
        EXPECT_EQ(repainter->now, repaints + 1) << c.line;
    }
}

// A CLEARMSG without target-msg-id posts nothing and asks no repaint, which the unchanged count of
// 1 shows.
TEST_F(DispatchTest, ClearMsgNeedsItsTarget) {
    handle("@target-msg-id=abc-1 :tmi.twitch.tv CLEARMSG #room :gone");
    auto deleted = drain_of<UiEvent::MessageDeleted>();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].message_id, "abc-1");
    EXPECT_EQ(repainter->now, 1);

    handle("@login=x :tmi.twitch.tv CLEARMSG #room :gone");
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(repainter->now, 1);
}

// Both auth-failure texts always return ReconnectNow. The account is cleared and LoginExpired
// posted only when the Store still holds the login and token this connection used. A newer token,
// another user, a logout or an anonymous connection leave the Store as it was.
TEST_F(DispatchTest, RejectedLoginClearsOnlyTheAccountThatConnectionUsed) {
    const Account bob{"bob", "1", "tok", "cid"};
    struct Case {
        const char* name;
        std::optional<std::string> own_login;  // the connection's login; none: anonymous
        std::string own_token;
        std::optional<Account> now;  // the Store's account when the notice arrives
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"the account it logged in with", "bob", "tok", bob, true},
        {"a fresh login arrived meanwhile", "bob", "oldtok", bob, false},
        {"another user logged in meanwhile", "ann", "tok", bob, false},
        {"logged out meanwhile", "bob", "tok", std::nullopt, false},
        {"an anonymous connection", std::nullopt, "", bob, false},
    };
    for (const char* line : {":tmi.twitch.tv NOTICE * :Login authentication failed",
                             ":tmi.twitch.tv NOTICE :Improperly formatted auth"}) {
        for (const Case& c : cases) {
            // The session fields stand for what the connection logged in with; `set_account`
            // stands for what the user holds by the time the notice arrives.
            session.own_login = c.own_login;
            session.own_token = c.own_token;
            args.store->set_account(c.now);
            EXPECT_EQ(handle(line), LineOutcome::ReconnectNow) << line << ", " << c.name;
            auto got = drain();
            EXPECT_EQ(got.size(), c.cleared ? 1u : 0u) << line << ", " << c.name;
            if (c.cleared) {
                EXPECT_TRUE(std::holds_alternative<UiEvent::LoginExpired>(got.at(0).value)) << line;
                EXPECT_FALSE(args.store->account_copy().has_value()) << line;
            } else {
                EXPECT_EQ(args.store->account_copy(), c.now) << line << ", " << c.name;
            }
        }
    }
}

// A notice addressed to a channel is shown there as a System line and leaves the account alone,
// even with the auth-failure text. A "*" notice goes to each joined channel, and each source name
// comes out lower-cased ("Alpha" becomes "alpha").
TEST_F(DispatchTest, NoticesGoToTheirChannelOrToEveryJoinedOne) {
    args.store->set_account(Account{"bob", "1", "tok", "cid"});
    session.joined_channels = {"Alpha", "beta"};
    EXPECT_EQ(handle(":tmi.twitch.tv NOTICE #room :Login authentication failed"), LineOutcome::Continue);
    auto lines = drain_of<UiEvent::Message>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message->text(), "Login authentication failed");
    EXPECT_EQ(lines[0].message->style, MessageStyle::System);
    EXPECT_TRUE(args.store->account_copy().has_value());

    handle(":tmi.twitch.tv NOTICE * :Server maintenance soon");
    std::set<std::string> channels;
    for (auto& m : drain_of<UiEvent::Message>()) {
        EXPECT_EQ(m.message->text(), "Server maintenance soon");
        channels.insert(m.message->source->name);
    }
    EXPECT_EQ(channels, (std::set<std::string>{"alpha", "beta"}));
}

// The first ROOMSTATE with a room-id on a connection posts RoomJoined, then a "Connected"
// SourceStatus, in that order. It keeps the id under the server spelling "Chan" and starts one
// loader. Repeats post nothing, a line without room-id is ignored, and a refused loader start ends
// the thread.
TEST_F(DispatchTest, FirstRoomStatePerConnectionAnnouncesAndLoads) {
    handle("@room-id=111;slow=0 :tmi.twitch.tv ROOMSTATE #Chan");
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    auto* joined = std::get_if<UiEvent::RoomJoined>(&got[0].value);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->channel, "Chan");
    EXPECT_EQ(joined->room_id, "111");
    auto* status = std::get_if<UiEvent::SourceStatus>(&got[1].value);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text, "Connected");
    EXPECT_EQ(status->connection, SourceConnection::Fine);
    EXPECT_EQ(status->source, (Source{Platform::Twitch, "chan"}));
    EXPECT_EQ(args.store->room_id("Chan"), "111");
    EXPECT_EQ(loads, (std::vector<std::string>{"Chan=111"}));

    handle("@room-id=111;slow=10 :tmi.twitch.tv ROOMSTATE #Chan");
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(loads.size(), 1u);

    // A dropped connection forgets the room, so it is announced again.
    session.rooms.erase("Chan");
    handle("@room-id=111 :tmi.twitch.tv ROOMSTATE #Chan");
    EXPECT_EQ(drain_of<UiEvent::RoomJoined>().size(), 1u);
    EXPECT_EQ(loads.size(), 2u);

    handle(":tmi.twitch.tv ROOMSTATE #nothing");
    EXPECT_TRUE(drain().empty());

    loader_starts = false;
    EXPECT_EQ(handle("@room-id=222 :tmi.twitch.tv ROOMSTATE #other"), LineOutcome::EndThread);
}

// A broadcaster badge counts as mod even with mod=0. With no color tag the event carries no
// colour, but the session keeps `palette_color` of its own login so its own echoed lines get a
// colour. USERSTATE never asks a repaint.
TEST_F(DispatchTest, UserStateReportsModAndKeepsAColourForTheEcho) {
    session.own_login = "me";
    handle("@badges=broadcaster/1;mod=0;display-name=Me :tmi.twitch.tv USERSTATE #chan");
    auto states = drain_of<UiEvent::UserState>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].is_mod);
    EXPECT_FALSE(states[0].color.has_value());
    EXPECT_EQ(session.user_states.at("chan").color, palette_color("me"));
    EXPECT_EQ(session.user_states.at("chan").display_name, "Me");

    handle("@badges=;mod=1;color=#FF0000 :tmi.twitch.tv USERSTATE #chan");
    states = drain_of<UiEvent::UserState>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].is_mod);
    EXPECT_EQ(states[0].color, (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(session.user_states.at("chan").color, (Rgba{255, 0, 0, 255}));
    // The second line has no display-name tag, so the kept name becomes empty instead of staying
    // "Me".
    EXPECT_EQ(session.user_states.at("chan").display_name, "");

    handle("@mod=0 :tmi.twitch.tv USERSTATE #chan");
    EXPECT_FALSE(drain_of<UiEvent::UserState>().at(0).is_mod);
    EXPECT_EQ(repainter->now, 0);
}

// Every USERNOTICE gets the UserNotice highlight. An announcement is labelled and keeps its
// author. A sub uses its unescaped system-msg as the label and shows neither author nor badges. A
// raid gets no label but shows the author.
TEST_F(DispatchTest, UserNoticesAreLabelledHighlights) {
    struct Case {
        std::string line;
        std::optional<std::string> label;
        bool shows_author;
    };
    const std::vector<Case> cases = {
        {"@msg-id=announcement;display-name=Ann;login=ann :tmi.twitch.tv USERNOTICE #chan :hello all", "Announcement", true},
        {"@msg-id=sub;system-msg=ann\\ssubscribed\\sfor\\s3\\smonths;login=ann;display-name=Ann;badges=subscriber/3 "
         ":tmi.twitch.tv USERNOTICE #chan",
         "ann subscribed for 3 months", false},
        {"@msg-id=raid;login=ann :tmi.twitch.tv USERNOTICE #chan :x", std::nullopt, true},
    };
    for (const Case& c : cases) {
        handle(c.line);
        auto lines = drain_of<UiEvent::Message>();
        ASSERT_EQ(lines.size(), 1u) << c.line;
        const ChatMessage& m = *lines[0].message;
        EXPECT_EQ(m.label(), c.label) << c.line;
        EXPECT_EQ(m.highlight.kind, Highlight::Kind::UserNotice);
        EXPECT_EQ(!m.display_name().empty(), c.shows_author) << c.line;
        if (!c.shows_author) {
            EXPECT_TRUE(m.badges.empty());
        }
    }
}

// RECONNECT returns SkipRest. 001 sets `welcomed_at` but keeps the back-off. HOSTTARGET and the
// lower-case "privmsg" post nothing, so commands compare exactly. A PRIVMSG from a channel that
// was never joined is still delivered, with a lower-cased source and a paced repaint.
TEST_F(DispatchTest, PingPrivmsgReconnectWelcomeAndUnknownCommands) {
    EXPECT_EQ(handle("PING :tmi.twitch.tv"), LineOutcome::Continue);  // no socket: nothing to answer on
    EXPECT_EQ(handle(":tmi.twitch.tv RECONNECT"), LineOutcome::SkipRest);
    // The welcome alone resets no back-off: only a connection that lasts does.
    session.backoff_secs = 16;
    handle(":tmi.twitch.tv 001 me :Welcome, GLHF!");
    EXPECT_EQ(session.backoff_secs, 16u);
    EXPECT_TRUE(session.welcomed_at.has_value());
    EXPECT_EQ(handle(":tmi.twitch.tv HOSTTARGET #chan :x"), LineOutcome::Continue);
    EXPECT_EQ(handle(":tmi.twitch.tv privmsg #chan :lower-case command"), LineOutcome::Continue);
    EXPECT_TRUE(drain().empty());

    handle("@id=m1;display-name=Ann :ann!ann@ann PRIVMSG #NeverJoined :hi there");
    auto lines = drain_of<UiEvent::Message>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message->source, (Source{Platform::Twitch, "neverjoined"}));
    EXPECT_EQ(lines[0].message->text(), "hi there");
    EXPECT_EQ(lines[0].message->msg_id, "m1");
    EXPECT_GT(repainter->later, 0) << "chat lines ask for a paced repaint";
}

// In the text, CR and LF each become one space, so "two\r\nlines\n" gives "two  lines ". The reply
// id uses IRC tag escapes: space as \s, ';' as \:, backslash as \\, and CR and LF as \r and \n. A
// crafted id therefore cannot end the line and start a second command.
TEST(PrivmsgLine, ReplyIdIsEscapedSoItCannotAddLines) {
    struct Case {
        std::optional<std::string> reply;
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "hello", "PRIVMSG #chan :hello"},
        {std::nullopt, "two\r\nlines\n", "PRIVMSG #chan :two  lines "},
        {"abc-123", "hi", "@reply-parent-msg-id=abc-123 PRIVMSG #chan :hi"},
        {"x y;z\\w\r\nPRIVMSG #other :pwned", "hi",
         "@reply-parent-msg-id=x\\sy\\:z\\\\w\\r\\nPRIVMSG\\s#other\\s:pwned PRIVMSG #chan :hi"},
    };
    for (const Case& c : cases) {
        const std::string line = privmsg_line("chan", c.text, c.reply);
        EXPECT_EQ(line, c.line);
        // No produced line may hold a raw CR or LF anywhere.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // What the server would read back from the tag is the original id.
        if (c.reply) {
            auto parsed = parse_irc_line(line);
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->tags.value_or("reply-parent-msg-id"), *c.reply);
            EXPECT_EQ(parsed->command, "PRIVMSG");
            EXPECT_EQ(parsed->params.at(0), "#chan");
        }
    }
}

}  // namespace
}  // namespace wombly
