/*
 * Runs twitch_chat_thread against a local WsChatServer and checks what it sends and what it
 * reports. The Worker fixture wires a command channel in and an event channel out, records
 * channel-loader starts, and shortens the back-off to 10 ms units. start runs the thread with
 * std::async, and start_in runs it inside a WorkerThreads group. Tests mostly queue commands
 * first, then read the lines each server connection recorded and poll events with until. They
 * cover join batching, echoes, pings, reconnects and their back-off, rejected logins, each stop
 * path, ordering under load, and keeping the token out of output.
 */
#include "twitch/chat/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "peers/ws_chat_server.hpp"
#include "support/counting_repainter.hpp"
#include "support/deadline.hpp"
#include "support/loopback.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::WsChatServer;
using test::WsChatServerOptions;
using test::WsConnectPlan;

// The last two tests search statuses and standard error output for this token and must not find
// it.
constexpr const char* TOKEN = "oauthtokenthatmuststayhidden";

using test::CountingRepainter;

// Runs the worker on its own thread against a chat URL and collects its events.
class Worker {
public:
    // Only builds the arguments. Nothing runs until start or start_in, so commands sent before
    // then wait in the channel.
    explicit Worker(std::string url, std::optional<Account> account = std::nullopt,
                    std::function<void(TwitchThreadArgs&)> tweak = {}) {
        test::prepare_chat_tests();
        // std::nullopt leaves the worker without an account.
        store->set_account(std::move(account));
        auto [command_tx, command_rx] = make_channel<TwitchCommand>();
        auto [ev_tx, ev_rx] = make_channel<UiEvent>();
        commands = std::move(command_tx);
        events = std::move(ev_rx);
        TwitchThreadArgs args;
        args.commands = std::move(command_rx);
        args.events = std::move(ev_tx);
        args.store = store;
        args.repainter = repainter;
        // Runs on the worker's thread, hence the lock. It records the channel and reports success
        // without loading anything.
        args.start_channel_loader = [this](ChannelLoadArgs load) {
            std::lock_guard lock(mutex);
            loads.push_back(load.channel);
            return StartResult::ok();
        };
        // With a 10 ms unit, a wait of 2 to 30 units lasts 20 to 300 ms.
        args.timings.backoff_unit = 10ms;
        args.timings.retry_slice = 10ms;
        // 600 ms is how long a welcomed connection must last before the back-off resets.
        args.timings.stable_connection = 60 * args.timings.backoff_unit;  // a minute in back-off units
        args.connect.url = std::move(url);
        args.connect.timing.handshake_timeout = test::WAIT_DEADLINE;
        args.connect.timing.connect_timeout = test::WAIT_DEADLINE;
        args.connect.timing.handshake_deadline = test::WAIT_DEADLINE;
        // The tweak runs last, so it can override any value set above.
        if (tweak) tweak(args);
        pending_args = std::move(args);
    }
    void start() {
        // Moves the arguments into the thread. An exception the thread throws comes back at
        // finished.get in stop.
        finished = std::async(std::launch::async, [a = std::move(pending_args)]() mutable { twitch_chat_thread(std::move(a)); });
    }
    // Started as the program starts it; the commands stay open, so only the
    // group's stop ends it.
    void start_in(WorkerThreads& threads) { ASSERT_TRUE(start_twitch_chat(threads, std::move(pending_args))); }
    ~Worker() { stop(); }

    // Closes the command channel and waits for the thread; true when it ended in time.
    bool stop(std::chrono::milliseconds bound = test::WAIT_DEADLINE) {
        // Dropping the sender closes the channel. After start_in, finished holds no future, so
        // stop returns true at once and only the group's stop ends the thread.
        commands = CommandSender();
        if (!finished.valid()) return true;
        // On a time-out the future stays pending, and its destructor, like that of any std::async
        // future, then waits for the thread.
        bool ended = finished.wait_for(bound) == std::future_status::ready;
        if (ended) finished.get();
        return ended;
    }

    void send(TwitchCommand::Join c) { commands.send(TwitchCommand{c}); }
    void send(TwitchCommand::Part c) { commands.send(TwitchCommand{c}); }
    void send(TwitchCommand::Send c) { commands.send(TwitchCommand{c}); }
    void reconnect() { commands.send(TwitchCommand{TwitchCommand::Reconnect{}}); }

    // Pulls events until `done` holds for everything seen so far. Every event
    // already queued is taken before `done` looks again, so a burst of
    // thousands costs one look rather than one per event.
    bool until(const std::function<bool(const std::vector<UiEvent>&)>& done,
               std::chrono::milliseconds bound = test::WAIT_DEADLINE) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done(seen)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            UiEvent e;
            // Waits in 20 ms slices so the deadline is checked even when no events come; any
            // result other than an item just loops.
            if (events.recv_timeout(e, 20ms) != RecvStatus::Item) continue;
            seen.push_back(std::move(e));
            while (auto more = events.try_recv()) seen.push_back(std::move(*more));
        }
        return true;
    }
    // An empty source takes the statuses of every source.
    std::vector<std::string> statuses(std::string_view source = {}) const {
        std::vector<std::string> out;
        for (const UiEvent& e : seen)
            if (auto* s = std::get_if<UiEvent::SourceStatus>(&e.value); s && (source.empty() || s->source.name == source))
                out.push_back(s->text);
        return out;
    }
    std::vector<ChatMessagePtr> messages() const {
        std::vector<ChatMessagePtr> out;
        for (const UiEvent& e : seen)
            if (auto* m = std::get_if<UiEvent::Message>(&e.value)) out.push_back(m->message);
        return out;
    }
    static bool has_status(const std::vector<UiEvent>& seen, std::string_view text) {
        return std::any_of(seen.begin(), seen.end(), [&](const UiEvent& e) {
            auto* s = std::get_if<UiEvent::SourceStatus>(&e.value);
            return s && s->text == text;
        });
    }
    // What every status starting with `start` says of the connection, in order.
    static std::vector<SourceConnection> connections(const std::vector<UiEvent>& seen, std::string_view start) {
        std::vector<SourceConnection> out;
        for (const UiEvent& e : seen)
            if (auto* s = std::get_if<UiEvent::SourceStatus>(&e.value); s && s->text.starts_with(start))
                out.push_back(s->connection);
        return out;
    }
    static bool has_message(const std::vector<UiEvent>& seen, std::string_view text) {
        return std::any_of(seen.begin(), seen.end(), [&](const UiEvent& e) {
            auto* m = std::get_if<UiEvent::Message>(&e.value);
            return m && m->message->text() == text;
        });
    }

    StorePtr store = std::make_shared<Store>();
    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    CommandSender commands;
    EventReceiver events;
    std::vector<UiEvent> seen;
    std::mutex mutex;
    std::vector<std::string> loads;

private:
    TwitchThreadArgs pending_args;
    std::future<void> finished;
};

Account account() { return Account{"me", "42", TOKEN, "cid"}; }

// Splits the channels of a JOIN line. The five characters of "JOIN " are dropped and the rest is
// cut at commas, so "JOIN #a,#b" gives #a and #b. On the last piece find returns npos, and substr
// takes everything left.
std::vector<std::string> split_join(const std::string& line) {
    std::vector<std::string> out;
    std::string rest = line.substr(5);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t comma = rest.find(',', pos);
        out.push_back(rest.substr(pos, comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

TEST(TwitchWorker, JoinsGoOutInBatchesOfTenWithJoiningStatuses) {
    WsChatServer server;
    Worker w(server.url());
    for (int i = 0; i < 25; ++i) w.send(TwitchCommand::Join{"chan" + std::to_string(i)});
    w.start();
    // Three login lines plus three JOIN lines.
    ASSERT_TRUE(server.wait_for_texts(0, 6));
    auto texts = server.texts(0);
    std::vector<size_t> sizes;
    std::set<std::string> joined;
    for (const std::string& t : texts) {
        // rfind at position 0 works as a starts-with test.
        if (t.rfind("JOIN ", 0) != 0) continue;
        auto channels = split_join(t);
        sizes.push_back(channels.size());
        for (auto& c : channels) joined.insert(c);
    }
    // 25 queued joins go out in batches of 10, 10 and 5.
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
    EXPECT_EQ(joined.size(), 25u);
    EXPECT_TRUE(joined.count("#chan0") && joined.count("#chan24"));
    // One "Joining..." status for each of the 25 channels.
    ASSERT_TRUE(w.until([](auto& seen) {
        return std::count_if(seen.begin(), seen.end(), [](const UiEvent& e) {
                   auto* s = std::get_if<UiEvent::SourceStatus>(&e.value);
                   return s && s->text == "Joining...";
               }) == 25;
    }));
    EXPECT_EQ(w.repainter->now, 0) << "\"Joining...\" asks for no repaint";
}

TEST(TwitchWorker, RepeatedJoinsAndUnknownPartsSendNothing) {
    WsChatServer server;
    Worker w(server.url());
    // Queued before the start, so the first turn of the session serves them all.
    w.send(TwitchCommand::Join{"a"});
    w.send(TwitchCommand::Join{"a"});
    w.send(TwitchCommand::Part{"b"});
    w.send(TwitchCommand::Part{"a"});
    // The marker goes last, so once the server has it every earlier command has been served.
    w.send(TwitchCommand::Join{"marker"});
    w.start();
    ASSERT_TRUE(server.wait_for_text(0, "JOIN #marker"));
    auto texts = server.texts(0);
    // The first three texts are the login lines.
    std::vector<std::string> after_login(texts.begin() + 3, texts.end());
    EXPECT_EQ(after_login, (std::vector<std::string>{"PART #a", "JOIN #marker"}))
        << "a channel parted before its JOIN went out is not joined";
}

TEST(TwitchWorker, SendingEchoesWithTheLastUserStateAndSkipsServerCommands) {
    WsChatServer server;
    // Answers the join with a USERSTATE whose colour and display name the echo must carry.
    server.on_text([&](size_t conn, const std::string& text) {
        if (text == "JOIN #chan")
            server.send_text(conn, "@badges=moderator/1;color=#00FF00;display-name=Me;mod=1 :tmi.twitch.tv USERSTATE #chan");
    });
    Worker w(server.url(), account());
    w.send(TwitchCommand::Join{"chan"});
    w.start();
    ASSERT_TRUE(w.until([](auto& seen) {
        return std::any_of(seen.begin(), seen.end(), [](const UiEvent& e) { return std::holds_alternative<UiEvent::UserState>(e.value); });
    }));
    // Texts starting with / or . reach the server unchanged, but the count below shows they are
    // not echoed.
    w.send(TwitchCommand::Send{"chan", "/ban someone", std::nullopt});
    w.send(TwitchCommand::Send{"chan", ".me waves", std::nullopt});
    // The newline reaches the server as a space.
    w.send(TwitchCommand::Send{"chan", "two\nlines", std::nullopt});
    // The parent id goes out as a tag, escaped: a space becomes \s and ; becomes \:, so p 1;x
    // reads p\s1\:x.
    w.send(TwitchCommand::Send{"chan", "a reply", std::string("p 1;x")});
    // This is the last of the four sends, so the other three are recorded by now.
    ASSERT_TRUE(server.wait_for_text(0, "@reply-parent-msg-id=p\\s1\\:x PRIVMSG #chan :a reply"));
    auto texts = server.texts(0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "PRIVMSG #chan :/ban someone"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "PRIVMSG #chan :.me waves"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "PRIVMSG #chan :two lines"), texts.end());

    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "a reply"); }));
    auto lines = w.messages();
    ASSERT_EQ(lines.size(), 2u) << "only the two plain texts are echoed";
    const ChatMessage& echo = *lines[0];
    EXPECT_EQ(echo.text(), "two lines");
    EXPECT_EQ(echo.login(), "me");
    EXPECT_EQ(echo.display_name(), "Me");
    EXPECT_EQ(echo.name_color, (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(echo.source, (Source{Platform::Twitch, "chan"}));
    // The echo carries no message id, since no server gave it one.
    EXPECT_TRUE(echo.msg_id.empty());
    EXPECT_EQ(echo.highlight.kind, Highlight::Kind::None);
}

TEST(TwitchWorker, AnonymousSendPutsTheLoginHintIntoThatChannelOnly) {
    WsChatServer server;
    Worker w(server.url());
    w.send(TwitchCommand::Join{"chan"});
    w.start();
    ASSERT_TRUE(server.wait_for_text(0, "JOIN #chan"));
    // Sent to Chan, yet the hint lands in chan, so the channel name is matched without regard to
    // case.
    w.send(TwitchCommand::Send{"Chan", "hello", std::nullopt});
    ASSERT_TRUE(w.until([](auto& seen) {
        return Worker::has_message(seen, "You need to log in to Twitch to send messages (Settings > Accounts).");
    }));
    auto lines = w.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->source, (Source{Platform::Twitch, "chan"}));
    EXPECT_EQ(lines[0]->style, MessageStyle::System);
    w.send(TwitchCommand::Join{"marker"});
    ASSERT_TRUE(server.wait_for_text(0, "JOIN #marker"));
    // Checked after the marker join, so the anonymous send has been handled, and no PRIVMSG went
    // out.
    for (const std::string& t : server.texts(0)) EXPECT_EQ(t.find("PRIVMSG"), std::string::npos) << t;
}

TEST(TwitchWorker, ServerPingsAreAnsweredAndLinesOfOneMessageAreAllHandled) {
    WsChatServer server;
    Worker w(server.url());
    w.start();
    // Three login lines mean the session is up.
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    // The answer carries the ping's own text; without one, the server's name.
    server.send_text(0, "PING :edge-7.chat.example");
    ASSERT_TRUE(server.wait_for_text(0, "PONG :edge-7.chat.example"));
    server.send_text(0, "PING");
    ASSERT_TRUE(server.wait_for_text(0, "PONG :tmi.twitch.tv"));
    // Three lines and an empty one in a single WebSocket message. The empty line yields no
    // message, and the order holds.
    server.send_text(0, ":a!a@a PRIVMSG #x :one\r\n:b!b@b PRIVMSG #x :two\r\n\r\n:c!c@c PRIVMSG #x :three\r\n");
    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "three"); }));
    std::vector<std::string> texts;
    for (auto& m : w.messages()) texts.emplace_back(m->text());
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));

    // RECONNECT ends the handling of its message only; the connection stays.
    server.send_text(0, ":tmi.twitch.tv RECONNECT\r\n:a!a@a PRIVMSG #x :hidden");
    // This arrives on the same connection, so RECONNECT dropped only the rest of its own message.
    server.send_text(0, ":a!a@a PRIVMSG #x :after");
    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "after"); }));
    EXPECT_FALSE(Worker::has_message(w.seen, "hidden"));
    EXPECT_EQ(server.connections(), 1u);
}

TEST(TwitchWorker, IdleConnectionIsPingedAndAMissingPongReconnects) {
    for (bool answered : {true, false}) {
        // answer_irc_pings decides whether the server answers the worker's PING.
        WsChatServer server({.answer_irc_pings = answered});
        Worker w(server.url(), std::nullopt, [answered](TwitchThreadArgs& a) {
            // 200 ms without traffic makes the worker send a PING.
            a.timings.keepalive_idle = 200ms;
            // Generous when answered, so a slow machine cannot turn the answer into a time-out.
            a.timings.pong_timeout = answered ? test::WAIT_DEADLINE : 200ms;
        });
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        ASSERT_TRUE(server.wait_for_text(0, "PING :tmi.twitch.tv", 200ms + test::WAIT_DEADLINE)) << answered;
        if (answered) {
            // While a PING is pending no other goes out; the PONG ends it, so a
            // second PING follows the next idle spell on the same connection.
            const auto pings = [&] {
                auto texts = server.texts(0);
                return std::count(texts.begin(), texts.end(), "PING :tmi.twitch.tv");
            };
            ASSERT_TRUE(w.until([&](auto&) { return pings() >= 2; }, 200ms + test::WAIT_DEADLINE));
            EXPECT_FALSE(Worker::has_status(w.seen, "Reconnecting..."));
            EXPECT_EQ(server.connections(), 1u);
        } else {
            ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_status(seen, "Reconnecting..."); },
                                200ms + test::WAIT_DEADLINE));
            // Exactly one "Reconnecting..." status, marked as a lost connection.
            EXPECT_EQ(Worker::connections(w.seen, "Reconnecting..."), std::vector<SourceConnection>{SourceConnection::Lost});
            // A second connection gets as far as the upgrade.
            EXPECT_TRUE(server.wait_for_upgraded(2));
            // The lost connection asks for a repaint.
            EXPECT_GT(w.repainter->now, 0);
        }
    }
}

TEST(TwitchWorker, ReconnectCommandClosesAndConnectsAgainAnnouncingRoomsAgain) {
    WsChatServer server;
    server.on_text([&](size_t conn, const std::string& text) {
        // The ROOMSTATE is what makes the worker announce the room.
        if (text == "JOIN #chan") server.send_text(conn, "@room-id=5 :tmi.twitch.tv ROOMSTATE #chan");
    });
    Worker w(server.url());
    w.send(TwitchCommand::Join{"chan"});
    w.start();
    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_status(seen, "Connected"); }));
    w.reconnect();
    ASSERT_TRUE(server.wait_for_upgraded(2));
    ASSERT_TRUE(w.until([](auto& seen) {
        return std::count_if(seen.begin(), seen.end(),
                             [](const UiEvent& e) { return std::holds_alternative<UiEvent::RoomJoined>(e.value); }) == 2;
    }));
    // The server's reader of the first connection may record its close frame
    // after the second connection is already in use.
    EXPECT_TRUE(test::eventually([&] {
        const auto frames = server.frames(0);
        // Opcode 0x8 is a close frame.
        return !frames.empty() && frames.back().opcode == 0x8;
    })) << "the first connection ends with a close frame";
    auto first = server.frames(0);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.back().payload.empty()) << "a close frame without a status code";
    // A reconnect asked for by command shows no "Reconnecting..." status.
    EXPECT_FALSE(Worker::has_status(w.seen, "Reconnecting..."));
    // The loader starts right after the event is posted, on the worker's thread.
    test::eventually([&] {
        std::lock_guard lock(w.mutex);
        return w.loads.size() >= 2;
    });
    std::lock_guard lock(w.mutex);
    // One loader start for each connection's announced join.
    EXPECT_EQ(w.loads, (std::vector<std::string>{"chan", "chan"}));
}

// A channel parted and joined again on the same connection is entered as on
// its first join; a room state repeated for changed room settings is not.
TEST(TwitchWorker, AChannelJoinedAgainIsJoinedAfresh) {
    struct Case {
        const char* name;
        bool part_and_join;
        int announced;         // "Connected" statuses, RoomJoined events and loader starts
        bool echo_keeps_state;  // the echo still carries the first USERSTATE's colour
    };
    const Case cases[] = {
        {"room settings changed", false, 1, true},
        {"parted and joined again", true, 2, false},
    };
    for (const Case& c : cases) {
        std::atomic<int> joins{0};  // before the server, whose threads count into it until it ends
        WsChatServer server;
        server.on_text([&](size_t conn, const std::string& text) {
            if (text != "JOIN #chan") return;
            // The user state comes with the first join only, so the echo shows whether it was kept.
            const int n = ++joins;
            const std::string user_state =
                n == 1 ? "@badges=;color=#00FF00;display-name=Me;mod=0 :tmi.twitch.tv USERSTATE #chan\r\n" : "";
            // A single message carrying the optional USERSTATE, the ROOMSTATE that announces the
            // room, and a line numbered by the join, so the test knows which join was answered.
            server.send_text(conn, user_state + "@room-id=5 :tmi.twitch.tv ROOMSTATE #chan\r\n:a!a@a PRIVMSG #chan :joined " +
                                       std::to_string(n));
        });
        Worker w(server.url(), account());
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "joined 1"); })) << c.name;
        if (c.part_and_join) {
            w.send(TwitchCommand::Part{"chan"});
            w.send(TwitchCommand::Join{"chan"});
            ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "joined 2"); })) << c.name;
        } else {
            // A second ROOMSTATE on the same connection, with a changed setting and no part before
            // it.
            server.send_text(0, "@room-id=5;slow=10 :tmi.twitch.tv ROOMSTATE #chan\r\n:a!a@a PRIVMSG #chan :changed");
            ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "changed"); })) << c.name;
        }
        // After a part the first join's user state is gone, so the echo's display name falls back
        // to the login, me, and the colour changes.
        w.send(TwitchCommand::Send{"chan", "echo", std::nullopt});
        ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "echo"); })) << c.name;

        const auto statuses = w.statuses("chan");
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connected"), c.announced) << c.name;
        EXPECT_EQ(std::count_if(w.seen.begin(), w.seen.end(),
                                [](const UiEvent& e) { return std::holds_alternative<UiEvent::RoomJoined>(e.value); }),
                  c.announced)
            << c.name;
        {
            // Each start loads the channel's emotes, badges and recent messages.
            std::lock_guard lock(w.mutex);
            // One loader start per announcement.
            EXPECT_EQ(w.loads, std::vector<std::string>(c.announced, "chan")) << c.name;
        }
        const ChatMessage& echo = *w.messages().back();
        EXPECT_EQ(echo.name_color == (Rgba{0, 255, 0, 255}), c.echo_keeps_state) << c.name;
        EXPECT_EQ(echo.display_name(), c.echo_keeps_state ? "Me" : "me") << c.name;
    }
}

TEST(TwitchWorker, RejectedLoginReconnectsAnonymously) {
    WsChatServer server;
    server.on_text([&](size_t conn, const std::string& text) {
        // Only the first connection refuses the login.
        if (conn == 0 && text.rfind("NICK ", 0) == 0) server.send_text(conn, ":tmi.twitch.tv NOTICE * :Login authentication failed");
    });
    Worker w(server.url(), account());
    w.start();
    ASSERT_TRUE(server.wait_for_texts(1, 3));
    // The second line of the second connection is the PASS the worker sends without an account,
    // not the token.
    EXPECT_EQ(server.texts(1)[1], "PASS QUARTZMILE");
    // The refused account is removed from the store.
    EXPECT_FALSE(w.store->account_copy().has_value());
    // The refused connection ends without a close frame.
    for (const auto& f : server.frames(0)) EXPECT_NE(f.opcode, 0x8) << "dropped without a close frame";
    ASSERT_TRUE(w.until([](auto& seen) {
        return std::any_of(seen.begin(), seen.end(),
                           [](const UiEvent& e) { return std::holds_alternative<UiEvent::LoginExpired>(e.value); });
    }));
}

// The waits a channel's statuses announce: "{n}s" of each failed connect, and
// each "Reconnecting...".
std::vector<std::string> waits_of(const Worker& w) {
    // The wait is the text after the last space, so "Disconnected: x. Retrying in 4s" gives "4s".
    std::vector<std::string> waits;
    for (const std::string& s : w.statuses("chan"))
        if (s.rfind("Disconnected:", 0) == 0) waits.push_back(s.substr(s.rfind(' ') + 1));
        else if (s == "Reconnecting...") waits.push_back(s);
    return waits;
}

TEST(TwitchWorker, BackoffDoublesToThirtyAndResetsOnlyWhenAWelcomedConnectionLasts) {
    // Failed connects show the wait; the channel is joined during the first wait.
    {
        // Nothing listens on this port, so every connect fails.
        Worker w("wss://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/");
        w.send(TwitchCommand::Join{"chan"});
        // A send during the retry waits is dropped, which the empty message list below checks.
        w.send(TwitchCommand::Send{"chan", "dropped while retrying", std::nullopt});
        w.start();
        // The program waits 2, 4, 8, 16 and 30 back-off units between the seven connects.
        const auto backoffs = (2 + 4 + 8 + 16 + 30 + 30) * 10ms;
        // The bound covers the six waits plus the deadline.
        ASSERT_TRUE(w.until([](auto& seen) { return seen.size() >= 7; }, backoffs + test::WAIT_DEADLINE));
        std::vector<std::string> expected;
        // The doubling stops at 30.
        for (int secs : {2, 4, 8, 16, 30, 30, 30}) expected.push_back("Retrying in " + std::to_string(secs) + "s");
        auto statuses = w.statuses("chan");
        ASSERT_GE(statuses.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(statuses[i].rfind("Disconnected: ", 0), 0u) << statuses[i];
            EXPECT_TRUE(statuses[i].ends_with(". " + expected[i])) << statuses[i];
        }
        for (SourceConnection c : Worker::connections(w.seen, "Disconnected: ")) EXPECT_EQ(c, SourceConnection::Lost);
        EXPECT_TRUE(w.messages().empty());
        // The bound covers one full 30-unit wait plus the deadline.
        EXPECT_TRUE(w.stop(30 * 10ms + test::WAIT_DEADLINE)) << "closing the commands ends a retrying thread";
    }
    // Three refused handshakes, a welcome, a dropped connection: the next wait
    // is 2 again once the welcomed connection lasted long enough, else the
    // back-off goes on doubling.
    struct Lasting {
        std::chrono::milliseconds stable_connection;
        const char* wait_after;
    };
    // With 0 ms, any welcomed connection counts as lasting. With WAIT_DEADLINE, connection 3 is
    // dropped as soon as its JOIN arrives, well before that time, so the back-off goes on
    // doubling.
    for (const Lasting& c : {Lasting{0ms, "2s"}, Lasting{test::WAIT_DEADLINE, "16s"}}) {
        WsChatServer server;
        // Connections 0 to 2 close at once, 3 is welcomed and then dropped by the test, and 4
        // closes at once.
        server.plan_connections({WsConnectPlan::CloseAtOnce, WsConnectPlan::CloseAtOnce, WsConnectPlan::CloseAtOnce,
                                 WsConnectPlan::Normal, WsConnectPlan::CloseAtOnce});
        Worker w(server.url(), std::nullopt, [&](TwitchThreadArgs& a) { a.timings.stable_connection = c.stable_connection; });
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        ASSERT_TRUE(server.wait_for_upgraded(1));
        ASSERT_TRUE(server.wait_for_text(3, "JOIN #chan"));
        server.drop(3);
        ASSERT_TRUE(w.until([](auto& seen) {
            return std::count_if(seen.begin(), seen.end(), [](const UiEvent& e) {
                       auto* s = std::get_if<UiEvent::SourceStatus>(&e.value);
                       return s && s->text.rfind("Disconnected:", 0) == 0;
                   }) == 3;
        }, 16 * 10ms + test::WAIT_DEADLINE));
        // wait_after is what the failed connect after the dropped connection announces.
        EXPECT_EQ(waits_of(w), (std::vector<std::string>{"2s", "4s", "Reconnecting...", c.wait_after}));
    }
    // Getting as far as the WebSocket without the welcome line resets nothing;
    // after a welcome (and a connection that lasted) the wait is 1 again,
    // which a failed connect right after a Reconnect command shows.
    {
        // No automatic welcome line; only connection 4 gets one, from on_text.
        WsChatServer server({.welcome = false});
        server.plan_connections({WsConnectPlan::CloseAtOnce, WsConnectPlan::CloseAtOnce, WsConnectPlan::Normal,
                                 WsConnectPlan::CloseAtOnce, WsConnectPlan::Normal, WsConnectPlan::CloseAtOnce});
        server.on_text([&](size_t conn, const std::string& text) {
            // Connection 2 upgrades but is dropped at its JOIN, before any welcome.
            if (conn == 2 && text == "JOIN #chan") server.drop(conn);
            if (conn == 4 && text.rfind("NICK ", 0) == 0) server.send_text(conn, ":tmi.twitch.tv 001 x :Welcome, GLHF!");
            // This ROOMSTATE brings the "Connected" status the test waits for.
            if (conn == 4 && text == "JOIN #chan") server.send_text(conn, "@room-id=5 :tmi.twitch.tv ROOMSTATE #chan");
        });
        // With 0 ms, the welcomed connection 4 counts as lasting at once.
        Worker w(server.url(), std::nullopt, [](TwitchThreadArgs& a) { a.timings.stable_connection = 0ms; });
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_status(seen, "Connected"); }));
        // The failed connect after this Reconnect is the one that announces "1s".
        w.reconnect();
        ASSERT_TRUE(w.until([&](auto&) { return waits_of(w).size() >= 4; }));
        EXPECT_EQ(waits_of(w), (std::vector<std::string>{"2s", "Reconnecting...", "8s", "1s"}));
    }
}

TEST(TwitchWorker, CommandsSentWhileSleepingAfterALostConnectionWaitAndAreServedInOrder) {
    WsChatServer server;
    // A 300 ms unit keeps the sleep after the loss long enough for the commands below to arrive
    // during it.
    Worker w(server.url(), account(), [](TwitchThreadArgs& a) { a.timings.backoff_unit = 300ms; });
    w.send(TwitchCommand::Join{"chan"});
    w.start();
    ASSERT_TRUE(server.wait_for_text(0, "JOIN #chan"));
    server.drop(0);
    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_status(seen, "Reconnecting..."); }));
    // Unlike the wait after a failed connect, nothing here is dropped.
    w.send(TwitchCommand::Join{"b"});
    w.send(TwitchCommand::Send{"chan", "held", std::nullopt});
    w.send(TwitchCommand::Part{"chan"});
    // The program sleeps out the back-off (one unit after a welcome) before it connects again.
    ASSERT_TRUE(server.wait_for_text(1, "JOIN #b", 300ms + test::WAIT_DEADLINE));
    auto texts = server.texts(1);
    std::vector<std::string> after_login(texts.begin() + 3, texts.end());
    // On a slow machine the commands may come after the new session's first JOIN.
    std::erase(after_login, "JOIN #chan");
    // The held commands go out in this order, with JOIN #b last.
    EXPECT_EQ(after_login, (std::vector<std::string>{"PRIVMSG #chan :held", "PART #chan", "JOIN #b"}));
    // The held send is echoed as well.
    ASSERT_TRUE(w.until([](auto& seen) { return Worker::has_message(seen, "held"); }));
}

// Wherever the worker waits, the stop ends it long before the wait would,
// with its command channel still open.
TEST(TwitchWorker, TheStopEndsTheWorkerWhereverItWaits) {
    const struct {
        const char* name;
        WsConnectPlan plan;
        bool drop_after_login;
        const char* status;  // what it says before it waits; empty: nothing
    } cases[] = {
        {"a handshake that never gets an answer", WsConnectPlan::SilentTls, false, ""},
        {"the back-off after a failed connect", WsConnectPlan::CloseAtOnce, false, ""},
        {"the back-off after a lost connection", WsConnectPlan::Normal, true, "Reconnecting..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsChatServer server;
        server.plan_connections({c.plan});
        Worker w(server.url(), std::nullopt, [](TwitchThreadArgs& a) {
            // Hour-long waits, so only the stop can end them within the deadline.
            const std::chrono::milliseconds hour = std::chrono::hours(1);
            a.timings.backoff_unit = hour;
            a.connect.timing.handshake_timeout = hour;
            a.connect.timing.handshake_deadline = hour;
        });
        w.send(TwitchCommand::Join{"chan"});
        // start_in leaves the command channel open, so only stop_and_join can end the thread.
        auto threads = std::make_unique<WorkerThreads>();
        w.start_in(*threads);
        ASSERT_TRUE(test::eventually([&] { return server.connections() >= 1; }));
        if (c.drop_after_login) {
            ASSERT_TRUE(server.wait_for_text(0, "JOIN #chan"));
            server.drop(0);
        }
        // A failed connect is told to the joined channels (none yet) and
        // repainted; a lost one says so.
        if (c.plan == WsConnectPlan::CloseAtOnce) {
            ASSERT_TRUE(test::eventually([&] { return w.repainter->now.load() >= 1; }));
        }
        // An empty status skips the wait for a status.
        if (*c.status) {
            ASSERT_TRUE(w.until([&](auto& seen) {
                return std::any_of(seen.begin(), seen.end(), [&](const UiEvent& e) {
                    auto* s = std::get_if<UiEvent::SourceStatus>(&e.value);
                    return s && s->text.starts_with(c.status);
                });
            }));
        }
        // Joined on another thread so the test can bound the wait and report a hang.
        auto joined = std::async(std::launch::async, [&] { threads->stop_and_join(); });
        EXPECT_EQ(joined.wait_for(test::WAIT_DEADLINE), std::future_status::ready);
    }
}

TEST(TwitchWorker, ClosingTheCommandChannelEndsAConnectedWorker) {
    WsChatServer server;
    Worker w(server.url());
    w.start();
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    EXPECT_TRUE(w.stop());
    // The server sees its connection close.
    EXPECT_TRUE(server.wait_closed(0));
}

TEST(TwitchWorker, TenThousandLinesAcrossReconnectsArriveOnceAndInOrder) {
    WsChatServer server;
    Worker w(server.url());
    w.send(TwitchCommand::Join{"load"});
    w.start();
    // Four connections of 2500 lines each, five lines per WebSocket message.
    constexpr int connections = 4, per_connection = 2500, per_message = 5;
    for (int k = 0; k < connections; ++k) {
        ASSERT_TRUE(server.wait_for_text(k, "JOIN #load")) << k;
        for (int i = 0; i < per_connection; i += per_message) {
            std::string message;
            for (int j = i; j < i + per_message; ++j)
                message += "@id=" + std::to_string(k) + "-" + std::to_string(j) + " :u!u@u PRIVMSG #load :line " +
                           std::to_string(k) + " " + std::to_string(j) + "\r\n";
            server.send_text(k, message);
        }
        const std::string marker = "end " + std::to_string(k);
        // The marker has no id, so the count below skips it.
        server.send_text(k, ":u!u@u PRIVMSG #load :" + marker);
        ASSERT_TRUE(w.until([&](auto& seen) { return Worker::has_message(seen, marker); })) << k;
        // Dropping the connection forces the next one, which joins #load again.
        server.drop(k);
    }
    std::vector<std::vector<int>> got(connections);
    for (const auto& m : w.messages()) {
        if (m->msg_id.empty()) continue;
        // For 2-17, k is 2, and the next line takes 17.
        int k = std::stoi(m->msg_id.str().substr(0, m->msg_id.str().find('-')));
        got[k].push_back(std::stoi(m->msg_id.str().substr(m->msg_id.str().find('-') + 1)));
    }
    for (int k = 0; k < connections; ++k) {
        ASSERT_EQ(got[k].size(), size_t(per_connection)) << "connection " << k;
        // Every line arrives once and in order.
        for (int i = 0; i < per_connection; ++i) ASSERT_EQ(got[k][i], i) << "connection " << k;
    }
}

TEST(TwitchWorker, TokenAppearsInNoStatusAndNoStandardErrorOutput) {
    const auto& certs = test::test_certs();
    // Its certificate is not trusted, so the connect fails.
    WsChatServer untrusted({.cert = &certs.untrusted});
    testing::internal::CaptureStderr();
    {
        Worker w(untrusted.url(), account());
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        ASSERT_TRUE(w.until([](auto& seen) { return seen.size() >= 2; }));
        for (const std::string& s : w.statuses()) {
            // Each status names the certificate failure.
            EXPECT_NE(s.find("certificate"), std::string::npos) << s;
            EXPECT_EQ(s.find(TOKEN), std::string::npos) << s;
        }
        // Stopped while standard error is still captured, so output from the shutdown is checked
        // too.
        w.stop();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(TOKEN), std::string::npos) << err;
}


// A server that misbehaves the same way on every connection: the worker may
// not answer it with a storm of reconnects.
TEST(TwitchWorker, MisbehavingServersGetFewConnectionsAMinute) {
    struct Case {
        const char* name;
        const char* answer_to_login;  // sent right after the login lines
        bool then_close;
    };
    const Case cases[] = {
        {"welcomes, then closes", ":tmi.twitch.tv 001 x :Welcome, GLHF!", true},
        {"refuses every login", ":tmi.twitch.tv NOTICE * :Login authentication failed", false},
    };
    for (const Case& c : cases) {
        // Declared before the server, whose threads call back into them until it ends.
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> logins;
        WsChatServer server({.welcome = false});
        server.on_text([&](size_t conn, const std::string& text) {
            // Only NICK lines count, one per login.
            if (text.rfind("NICK ", 0) != 0) return;
            {
                std::lock_guard lock(mutex);
                logins.push_back(std::chrono::steady_clock::now());
            }
            server.send_text(conn, c.answer_to_login);
            // In the first case each welcome is followed by a dropped connection.
            if (c.then_close) server.drop(conn);
        });
        Worker w(server.url(), account());
        const auto unit = 10ms;  // the fixture's back-off unit: one second of the real program
        w.send(TwitchCommand::Join{"chan"});
        w.start();
        // Twelve connections take 211 units at the full back-off; a storm makes them at once.
        constexpr size_t enough = 12;
        // The bound covers the full back-off for twelve connections plus the deadline.
        ASSERT_TRUE(test::eventually([&] { return server.connections() >= enough; }, 211 * unit + test::WAIT_DEADLINE))
            << c.name;
        std::vector<std::chrono::steady_clock::time_point> at;
        {
            std::lock_guard lock(mutex);
            at = logins;
        }
        // The last connection may not have logged in yet, hence one fewer.
        ASSERT_GE(at.size(), enough - 1) << c.name;
        // Counts logins within 60 units of the first one.
        const auto in_a_minute = std::count_if(at.begin(), at.end(), [&](auto t) { return t - at.front() < 60 * unit; });
        std::string gaps;
        for (size_t i = 1; i < at.size(); ++i)
            gaps += " " + std::to_string((at[i] - at[i - 1]) / unit);
        EXPECT_LE(in_a_minute, 10) << c.name << "; gaps in units:" << gaps;
        // The bound allows one full 30-unit wait before the thread ends.
        w.stop(30 * unit + test::WAIT_DEADLINE);
        const auto expired = std::count_if(w.seen.begin(), w.seen.end(), [](const UiEvent& e) {
            return std::holds_alternative<UiEvent::LoginExpired>(e.value);
        });
        EXPECT_LE(expired, 1) << c.name << ": the expired login is reported once, not every round";
    }
}

}  // namespace
}  // namespace wombly
