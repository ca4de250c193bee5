/*
 * Tests the loading of a Twitch channel's extra data (emotes from three emote services, badges
 * from Helix, recent chat history) and of the global emotes and badges, against one loopback peer
 * per service. `Services` routes each peer to fixture files, and `Loader` holds the store, event
 * sinks and repainter a load writes to, and reads back what it left there. Most tests call
 * `channel_data_thread` or `global_emotes_thread` directly on the test thread, then check the
 * recorded requests, the store, the History events and the repaint count. The last test runs the
 * real chat worker with a held-back service, to show chat keeps flowing while a load waits.
 */
#include "twitch/api/channel_data.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/http.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/deadline.hpp"
#include "support/test_files.hpp"
#include "twitch/api/services.hpp"
#include "twitch/web_services_env.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::RecordedRequest;
using test::ServicePeer;

// `read_file` gives an empty string when the file cannot be opened, so a misnamed fixture becomes
// an empty reply body rather than an error here.
std::string fixture_text(const char* name) {
    return test::read_file(std::string(WOMBLY_SOURCE_DIR) + "/tests/twitch/fixtures/" + name);
}

// The default room id. The expected targets embed it, e.g. "/v1/room/id/22484632" and
// "broadcaster_id=22484632".
constexpr const char* ROOM = "22484632";

// One loopback peer per service, serving the fixtures unless told otherwise.
struct Services {
    // Each peer is built from the variable that names its service's address; the stalled-service
    // test repoints one such variable with `ScopedEnv` to reach a different peer.
    ServicePeer ffz{FFZ_URL_ENV};
    ServicePeer bttv{BTTV_URL_ENV};
    ServicePeer seventv{SEVENTV_URL_ENV};
    ServicePeer helix{HELIX_URL_ENV};
    ServicePeer recent{RECENT_MESSAGES_URL_ENV};
    test::ScopedEnv cdn{BTTV_CDN_URL_ENV, "https://bttv-cdn.test"};

    // Both the channel and the global endpoints are routed, so one `Services` serves either
    // loader. The two Helix badge paths share one fixture, which is why channel and global badges
    // show the same titles.
    Services() {
        ffz->route("GET", "/v1/set/global", json("ffz_global.json"));
        ffz->route("GET", "/v1/room/id/*", json("ffz_room.json"));
        bttv->route("GET", "/3/cached/emotes/global", json("bttv_global.json"));
        bttv->route("GET", "/3/cached/users/twitch/*", json("bttv_channel.json"));
        seventv->route("GET", "/v3/emote-sets/global", json("seventv_global.json"));
        seventv->route("GET", "/v3/users/twitch/*", json("seventv_user.json"));
        helix->route("GET", "/helix/chat/badges", json("helix_badges.json"));
        helix->route("GET", "/helix/chat/badges/global", json("helix_badges.json"));
        recent->route("GET", "/api/v2/recent-messages/*", json("recent_messages.json"));
    }
    // The fixture is read once, when the handler is made, and captured by value; every request to
    // that route gets the same body.
    static test::HttpHandler json(const char* name) {
        return [body = fixture_text(name)](const RecordedRequest&) { return HttpReply::json(body); };
    }
    std::vector<test::HttpServer*> emote_peers() { return {&*ffz, &*bttv, &*seventv}; }
};

struct Loader : test::ThreadSinks {
    // The highlight term lets a history line that would otherwise match be checked for never
    // showing as a mention.
    Loader() : ThreadSinks(true) { store->set_highlight_terms({"moduser"}); }
    // Defaults to channel "alpha" and room `ROOM`; the path-segment test passes hostile values
    // through here.
    ChannelLoadArgs args(std::string channel = "alpha", std::string room = ROOM) {
        return ChannelLoadArgs{events, std::move(channel), std::move(room), store, repainter};
    }
    // An absent channel reads as an empty map, so this cannot tell "never loaded" from "loaded
    // empty"; the all-fail case asks the store directly for that.
    EmoteMap channel_emotes(const std::string& channel = "alpha") {
        const auto channels = store->channel_emotes();
        auto it = channels->find(channel);
        return it == channels->end() ? EmoteMap{} : it->second;
    }
    // Unlike `channel_emotes`, this keeps "no entry" (nullopt) apart from an empty badge map,
    // which the no-account test relies on.
    std::optional<BadgeMap> channel_badges(const std::string& channel = "alpha") {
        const auto channels = store->channel_badges();
        auto it = channels->find(channel);
        if (it == channels->end()) return std::nullopt;
        return it->second;
    }
    EmoteMap global_emotes() {
        return *store->global_emotes();
    }
    // Drains the received events, so each call sees only what arrived since the last; events other
    // than History are discarded.
    std::vector<UiEvent::History> histories() {
        std::vector<UiEvent::History> out;
        for (UiEvent& e : test::drain(received))
            if (auto* h = std::get_if<UiEvent::History>(&e.value)) out.push_back(std::move(*h));
        return out;
    }
};

std::string url_of(const EmoteMap& map, const std::string& code) {
    auto it = map.find(code);
    // Empty both for a missing code and for an emote whose url is null, so a test cannot tell
    // these apart through this helper.
    return it == map.end() || !it->second->url ? std::string() : *it->second->url;
}

// One request per service. The room id goes to the emote and badge services and the channel name
// to the recent-messages service, and only Helix gets the token and client id.
TEST(ChannelData, LoadsEveryServiceWithTheExactRequests) {
    Services s;
    Loader l;
    channel_data_thread(l.args());

    auto only = [](test::HttpServer& peer) {
        auto requests = peer.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests[0];
    };
    const RecordedRequest ffz = only(*s.ffz), bttv = only(*s.bttv), seventv = only(*s.seventv),
                          helix = only(*s.helix), recent = only(*s.recent);
    EXPECT_EQ(ffz.target, "/v1/room/id/22484632");
    EXPECT_EQ(bttv.target, "/3/cached/users/twitch/22484632");
    EXPECT_EQ(seventv.target, "/v3/users/twitch/22484632");
    EXPECT_EQ(helix.target, "/helix/chat/badges?broadcaster_id=22484632");
    EXPECT_EQ(recent.target, "/api/v2/recent-messages/alpha?limit=200");
    for (const RecordedRequest& r : {ffz, bttv, seventv, recent}) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.header("Authorization")) << r.target;  // the token goes to Twitch only
        EXPECT_FALSE(r.header("Client-Id")) << r.target;
        EXPECT_EQ(r.header("User-Agent"), std::string(HTTP_USER_AGENT));
    }
    EXPECT_EQ(helix.header("Authorization"), "Bearer " + std::string(test::SECRET_TOKEN));
    EXPECT_EQ(helix.header("Client-Id"), test::CLIENT_ID);

    // FrankerFaceZ, then BetterTTV channel, BetterTTV shared, 7TV: the later wins.
    const EmoteMap emotes = l.channel_emotes();
    // Five distinct codes remain after overlapping codes collapse under the merge order named
    // above.
    EXPECT_EQ(emotes.size(), 5u);
    EXPECT_EQ(emotes.at("Shared")->provider, EmoteProvider::SevenTV);
    EXPECT_EQ(url_of(emotes, "Shared"), "https://cdn.7tv.app/emote/6042089e77137b000de9e669/1x.webp");
    EXPECT_EQ(emotes.at("Shared")->size, (std::pair<float, float>{48, 32}));
    EXPECT_EQ(emotes.at("FfzOnly")->provider, EmoteProvider::FrankerFaceZ);
    EXPECT_EQ(url_of(emotes, "ChannelOwn"), "https://bttv-cdn.test/emote/5e76d338d6581c3724c0f0b2/1x");
    EXPECT_TRUE(emotes.at("cvHazmat")->zero_width);
    EXPECT_EQ(emotes.at("SevenOnly")->size, std::nullopt);
    ASSERT_TRUE(l.channel_badges());
    EXPECT_EQ(l.channel_badges()->size(), 2u);
    EXPECT_EQ(l.channel_badges()->at("bits/100").title, "cheer 100");

    auto histories = l.histories();
    ASSERT_EQ(histories.size(), 1u);
    EXPECT_EQ(histories[0].source, (Source{Platform::Twitch, "alpha"}));
    const auto& lines = histories[0].messages;
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> ids;
    for (const ChatMessagePtr& m : lines) ids.push_back(m->msg_id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"h1", "h2", "h3", "h4", "h5"}));

    const ChatMessage& first = *lines[0];
    EXPECT_EQ(first.text(), "first from history Shared");
    EXPECT_EQ(first.display_name(), "Old");
    EXPECT_EQ(first.timestamp.unix_ms(), 1700000000000);
    ASSERT_FALSE(first.spans().empty());
    const std::vector<MessageSpan> first_spans = first.spans();
    auto* emote = first_spans.back().get_if<MessageSpan::Emote>();
    ASSERT_TRUE(emote) << "the channel's emotes are in place before the history is built";
    EXPECT_EQ(emote->emote->provider, EmoteProvider::SevenTV);

    const ChatMessage& resub = *lines[1];
    EXPECT_EQ(resub.label(), "Gifter subscribed for 3 months.");
    EXPECT_EQ(resub.highlight.kind, Highlight::Kind::UserNotice);
    EXPECT_TRUE(resub.display_name().empty());
    EXPECT_TRUE(resub.badges.empty());
    EXPECT_TRUE(resub.text().empty());
    EXPECT_TRUE(resub.spans().empty());

    EXPECT_TRUE(lines[2]->deleted.load());
    EXPECT_FALSE(lines[0]->deleted.load());
    EXPECT_EQ(lines[3]->highlight.kind, Highlight::Kind::None) << "a recent line never shows as a mention";

    const ChatMessage& announcement = *lines[4];
    EXPECT_FALSE(announcement.label()) << "no fallback label for history";
    EXPECT_EQ(announcement.highlight.kind, Highlight::Kind::UserNotice);
    EXPECT_EQ(announcement.text(), "an announcement body");
    EXPECT_EQ(announcement.display_name(), "Sharer");

    // One repaint per load, not one per service.
    EXPECT_EQ(l.repainter->now, 1);
}

// A failing service answers 503 on any path. The remaining providers still fill the map, and
// "Shared" comes from the latest of them in the merge order.
TEST(ChannelData, AServiceThatFailsIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<const char*> failing;  // "ffz", "bttv", "7tv"
        std::optional<EmoteProvider> shared_from;  // provider of "Shared", when there is one
        const char* shared_id;              // part of its URL
        size_t count;
    };
    const Case cases[] = {
        {"7TV fails", {"7tv"}, EmoteProvider::BetterTTV, "5f1b0186cf6d2144653d2971", 4},
        {"BetterTTV and 7TV fail", {"bttv", "7tv"}, EmoteProvider::FrankerFaceZ, "emote/1/1", 2},
        {"FrankerFaceZ fails", {"ffz"}, EmoteProvider::SevenTV, "6042089e77137b000de9e669", 4},
        {"all fail", {"ffz", "bttv", "7tv"}, std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services s;
        for (const char* name : c.failing) {
            // Any name other than "ffz" or "bttv" selects the 7TV peer.
            test::HttpServer& peer = std::string(name) == "ffz" ? *s.ffz : std::string(name) == "bttv" ? *s.bttv : *s.seventv;
            peer.route("GET", "/*", [](const RecordedRequest&) { return HttpReply::json(R"({"message":"no"})", 503); });
        }
        Loader l;
        // A stale entry shows whether the load replaces the channel's map or merges into it.
        l.store->set_channel_emotes("alpha", {{"Stale", make_emote(Emote{})}});
        channel_data_thread(l.args());
        const EmoteMap emotes = l.channel_emotes();
        EXPECT_EQ(emotes.size(), c.count);
        EXPECT_FALSE(emotes.count("Stale")) << "the new map replaces the old one whole";
        if (c.shared_from) {
            ASSERT_TRUE(emotes.count("Shared"));
            EXPECT_EQ(emotes.at("Shared")->provider, *c.shared_from);
            EXPECT_NE(url_of(emotes, "Shared").find(c.shared_id), std::string::npos) << url_of(emotes, "Shared");
        } else {
            // With every emote service failing, the channel still gets an entry, an empty map,
            // rather than keeping the stale one.
            ASSERT_TRUE(l.store->channel_emotes()->count("alpha"));
        }
        // History comes from a separate service, so it still arrives when every emote service
        // fails.
        EXPECT_EQ(l.histories().size(), 1u);
        EXPECT_EQ(l.repainter->now, 1);
    }
}

// Every service gets the same broken reply. Nothing new lands, earlier badges survive except where
// a parsable reply of the wrong shape yields an empty map, and a second load with working services
// fills everything again.
TEST(ChannelData, BadRepliesLeaveEverythingOutAndALaterLoadStillWorks) {
    struct Case {
        const char* name;
        std::function<HttpReply()> reply;
        bool badges_kept = true;  // a well-formed reply of another shape is an empty badge map
    };
    const Case cases[] = {
        {"server error", [] { return HttpReply::json(R"({"sets":{}})", 500); }},
        {"wrong JSON types", [] { return HttpReply::json(R"({"sets":[1],"channelEmotes":{},"emote_set":[],"data":"x","messages":{}})"); }, false},
        {"truncated JSON", [] { return HttpReply::json(R"({"sets":{"1":{"emoticons":[)"); }},
        {"not UTF-8", [] { return HttpReply::json("[\"\xff\xfe\"]"); }},
        {"17 MiB body", [] { return HttpReply::json("[" + std::string(17u << 20, ' ') + "]"); }},
        {"redirect to nothing", [] { return HttpReply::redirect("/gone"); }},
        {"redirect loop", [] { return HttpReply::redirect("/v1/loop/again"); }},
        {"closed without an answer", [] {
             // The peer closes the connection without sending any reply.
             HttpReply r;
             r.close_without_answer = true;
             return r;
         }},
        {"body cut short", [] {
             // The declared length (5000) exceeds the body actually sent before the close, so the
             // reader meets a truncated body.
             HttpReply r = HttpReply::json(R"({"messages":[]})");
             r.headers = {{"Content-Length", "5000"}};
             r.close_after = true;
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services s;
        for (test::HttpServer* peer : {&*s.ffz, &*s.bttv, &*s.seventv, &*s.helix, &*s.recent}) {
            // "redirect loop" points at a path this catch-all also matches, so each hop redirects
            // again.
            peer->route("GET", "/*", [&](const RecordedRequest&) { return c.reply(); });
            // The "/gone" target answers 404, so "redirect to nothing" ends in a failed request
            // rather than a loop.
            peer->route("GET", "/gone", [](const RecordedRequest&) { return HttpReply::text("gone", 404); });
        }
        Loader l;
        BadgeMap before;
        // A preset badge shows afterwards whether the failed load kept the old map or replaced it.
        before["subscriber/0"] = Badge{"", "kept", nullptr, {}};
        l.store->set_channel_badges("alpha", before);
        channel_data_thread(l.args());
        EXPECT_TRUE(l.channel_emotes().empty());
        ASSERT_TRUE(l.channel_badges());
        EXPECT_EQ(l.channel_badges()->count("subscriber/0"), c.badges_kept ? 1u : 0u);
        EXPECT_TRUE(l.histories().empty());
        EXPECT_EQ(l.repainter->now, 1);

        // The same services answering properly again.
        Services good;
        // The same `Loader` is reused, so this also shows the failed load left nothing that blocks
        // a later one; "Subscriber" comes from the fixture and replaces the preset "kept".
        channel_data_thread(l.args());
        EXPECT_EQ(l.channel_emotes().size(), 5u);
        EXPECT_EQ(l.channel_badges()->at("subscriber/0").title, "Subscriber");
        EXPECT_EQ(l.histories().size(), 1u);
    }
}

// About 10 MiB in one BetterTTV reply, asserted above 10 MiB, so a size cap at that point would
// lose emotes here.
TEST(ChannelData, AHugeReplyWithinTheBodyLimitIsTakenWhole) {
    Services s;
    std::string list = "[";
    constexpr int COUNT = 60'000;  // about 10 MiB, with the long fields real replies carry
    const std::string padding(140, 'p');
    for (int i = 0; i < COUNT; ++i) {
        if (i) list += ',';
        list += R"({"id":"e)" + std::to_string(i) + R"(","code":"Code)" + std::to_string(i) +
                R"(","imageType":"png","animated":false,"userId":")" + padding + R"("})";
    }
    list += "]";
    ASSERT_GT(list.size(), 10u << 20);
    // The whole reply is built once and captured by the handler.
    s.bttv->route("GET", "/3/cached/users/twitch/*", [body = R"({"channelEmotes":)" + list + R"(,"sharedEmotes":[]})"](
                                                          const RecordedRequest&) { return HttpReply::json(body); });
    Loader l;
    channel_data_thread(l.args());
    const EmoteMap emotes = l.channel_emotes();
    EXPECT_EQ(emotes.size(), size_t(COUNT) + 3);  // with FrankerFaceZ's and 7TV's
    EXPECT_EQ(url_of(emotes, "Code59999"), "https://bttv-cdn.test/emote/e59999/1x");
    EXPECT_EQ(l.histories().size(), 1u);
}

// The history reply holds only JOIN, CLEARCHAT and ROOMSTATE lines, none of them chat lines, so no
// History event is sent at all, not even an empty one.
TEST(ChannelData, RecentMessagesOnlyWhenEnabledAndOnlyChatLines) {
    Services s;
    s.recent->route("GET", "/api/v2/recent-messages/*", [](const RecordedRequest&) {
        return HttpReply::json(R"({"messages":[":a!a@a.tmi.twitch.tv JOIN #alpha",
            "@room-id=1;tmi-sent-ts=1 :tmi.twitch.tv CLEARCHAT #alpha", ":tmi.twitch.tv ROOMSTATE #alpha"]})");
    });
    Loader l;
    channel_data_thread(l.args());
    EXPECT_EQ(s.recent->requests().size(), 1u);
    EXPECT_TRUE(l.histories().empty());

    // With recent messages switched off, no second request is made, yet the load still ends with a
    // repaint, making two.
    l.store->load_recent_messages.store(false);
    channel_data_thread(l.args());
    EXPECT_EQ(s.recent->requests().size(), 1u);
    EXPECT_EQ(l.repainter->now, 2);
}

TEST(ChannelData, WithoutAnAccountTheBadgesAreNotAskedFor) {
    Services s;
    Loader l;
    // Without an account Helix is never asked and the channel gets no badge entry, while the emote
    // services still load.
    l.store->set_account(std::nullopt);
    channel_data_thread(l.args());
    EXPECT_TRUE(s.helix->requests().empty());
    EXPECT_FALSE(l.channel_badges());
    EXPECT_EQ(l.channel_emotes().size(), 5u);
}

TEST(ChannelData, IdsAndNamesFromTheChatServerStayOnePathSegment) {
    Services s;
    Loader l;
    // Both the channel name and the room id are percent-encoded as one segment: "1/../2?x=y"
    // becomes "1%2F..%2F2%3Fx%3Dy" and a space becomes "%20", so neither can change the path or
    // add a query.
    channel_data_thread(l.args("al pha/..", "1/../2?x=y"));
    EXPECT_EQ(s.ffz->requests().at(0).target, "/v1/room/id/1%2F..%2F2%3Fx%3Dy");
    EXPECT_EQ(s.bttv->requests().at(0).target, "/3/cached/users/twitch/1%2F..%2F2%3Fx%3Dy");
    EXPECT_EQ(s.seventv->requests().at(0).target, "/v3/users/twitch/1%2F..%2F2%3Fx%3Dy");
    EXPECT_EQ(s.helix->requests().at(0).target, "/helix/chat/badges?broadcaster_id=1%2F..%2F2%3Fx%3Dy");
    EXPECT_EQ(s.recent->requests().at(0).target, "/api/v2/recent-messages/al%20pha%2F..?limit=200");
}

// Unlike the channel map, global emotes merge over what the store already holds: "Kept" survives
// while "CatBag" takes FrankerFaceZ's URL. Later services win, so "Shared" is 7TV's.
TEST(GlobalEmotes, ServicesMergeInOrderOverWhatIsThere) {
    Services s;
    Loader l;
    l.store->merge_global_emotes(
        {{"Kept", make_emote(Emote{"Kept", make_shared_text("u"), EmoteProvider::BetterTTV, {}, 1, false})},
         {"CatBag", make_emote(Emote{"CatBag", make_shared_text("old"), EmoteProvider::BetterTTV, {}, 1, false})}});
    global_emotes_thread(l.store, l.repainter);
    EXPECT_EQ(s.ffz->requests().at(0).target, "/v1/set/global");
    EXPECT_EQ(s.bttv->requests().at(0).target, "/3/cached/emotes/global");
    EXPECT_EQ(s.seventv->requests().at(0).target, "/v3/emote-sets/global");
    EXPECT_EQ(s.helix->requests().at(0).target, "/helix/chat/badges/global");
    const EmoteMap emotes = l.global_emotes();
    EXPECT_EQ(emotes.at("Shared")->provider, EmoteProvider::SevenTV);
    EXPECT_EQ(emotes.at("Kept")->provider, EmoteProvider::BetterTTV);
    EXPECT_EQ(url_of(emotes, "CatBag"), "https://cdn.frankerfacez.com/emote/25927/1");
    EXPECT_FALSE(emotes.count("OnlyInEvent"));
    EXPECT_TRUE(emotes.at("TopHat")->zero_width);
    EXPECT_TRUE(emotes.at("Zero257")->zero_width);
    {
        const auto badges = l.store->global_badges();
        EXPECT_EQ(badges->at("bits/100").title, "cheer 100");
        EXPECT_EQ(badges->at("vip/1").title, "VIP");
    }
    EXPECT_EQ(l.repainter->now, 1);

    // With 7TV now answering 404, a fresh store shows "Shared" falling back to BetterTTV.
    s.seventv->route("GET", "/v3/emote-sets/global", [](const RecordedRequest&) { return HttpReply::text("", 404); });
    Loader again;
    global_emotes_thread(again.store, again.repainter);
    EXPECT_EQ(again.global_emotes().at("Shared")->provider, EmoteProvider::BetterTTV);
}

TEST(GlobalEmotes, AStalledServiceIsLeftOutAfterTheAgentTimeout) {
    Services s;
    // The silent peer accepts connections but never answers, so the load can finish only through
    // the HTTP agent's time-out; `connections()` confirms it was actually reached.
    test::HttpServer silent({.tls = &test::test_certs().server, .silent = true});
    test::ScopedEnv stalled(SEVENTV_URL_ENV, silent.base_url());
    Loader l;
    global_emotes_thread(l.store, l.repainter);
    EXPECT_GE(silent.connections(), 1);
    const EmoteMap emotes = l.global_emotes();
    EXPECT_EQ(emotes.at("Shared")->provider, EmoteProvider::BetterTTV);
    // 7TV's emotes are missing after the time-out while the other services' are present.
    EXPECT_FALSE(emotes.count("ZeroOne"));
    EXPECT_TRUE(emotes.count("CatBag"));
    EXPECT_EQ(l.repainter->now, 1);
}

// A peer that holds its answer until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    // Marks the request as arrived, then waits for `release`, though never past the tests'
    // deadline, so a test that fails before releasing still ends.
    HttpReply hold(HttpReply reply) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, test::WAIT_DEADLINE, [&] { return open; });
        return reply;
    }
    // False when no request arrived within the deadline.
    bool wait_entered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test::WAIT_DEADLINE, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The channel load runs on its own worker, so a hung emote request must leave the Store locks free
// and live chat moving.
TEST(ChannelData, ASlowServiceHoldsNoStoreLockAndChatGoesOn) {
    test::prepare_chat_tests();
    Services s;
    Gate gate;
    const std::string room_reply = fixture_text("ffz_room.json");
    s.ffz->route("GET", "/v1/room/id/*", [&](const RecordedRequest&) { return gate.hold(HttpReply::json(room_reply)); });
    // Destroyed after `release_on_exit`, which is declared later, so the gate opens before the
    // loaders are joined, and `Services`, declared earlier, outlives both.
    WorkerThreads loaders;  // joined after the gate opens, while the services still run
    // A null `shared_ptr` with a deleter still runs that deleter when it goes, opening the gate
    // even when an ASSERT returns early; otherwise the held loader would keep the join waiting for
    // the whole deadline.
    auto release_on_exit = std::shared_ptr<void>(nullptr, [&](void*) { gate.release(); });

    // The real chat worker with the real loader starter.
    test::WsChatServer chat;
    Loader l;
    auto [commands_tx, commands_rx] = make_channel<TwitchCommand>();
    TwitchThreadArgs args;
    args.commands = std::move(commands_rx);
    args.events = l.events;
    args.store = l.store;
    args.repainter = l.repainter;
    // The worker starts channel loads through this, on the pool above, rather than on its own
    // thread.
    args.start_channel_loader = [&loaders](ChannelLoadArgs load) {
        return start_channel_data(loaders, std::move(load));
    };
    args.connect.url = chat.url();
    std::future<void> worker = std::async(std::launch::async, [a = std::move(args)]() mutable { twitch_chat_thread(std::move(a)); });
    commands_tx.send(TwitchCommand{TwitchCommand::Join{"alpha"}});

    ASSERT_TRUE(chat.wait_for_upgraded(1));
    ASSERT_TRUE(chat.wait_for_text(0, "JOIN #alpha"));
    // The room id in ROOMSTATE starts the load, which then reaches the gated FrankerFaceZ room
    // route.
    chat.send_text(0, "@room-id=22484632 :tmi.twitch.tv ROOMSTATE #alpha\r\n");
    ASSERT_TRUE(gate.wait_entered()) << "the loader reached the slow service";

    // While the request hangs: every Store lock can be taken for writing (the
    // UI thread's reads would never wait), and the worker still delivers chat.
    EXPECT_TRUE(l.store->is_idle());
    chat.send_text(0, "@id=live1;user-id=9;display-name=Z :z!z@z.tmi.twitch.tv PRIVMSG #alpha :still talking\r\n");
    std::vector<UiEvent> seen;
    auto has = [&](auto pred) { return std::any_of(seen.begin(), seen.end(), pred); };
    auto is_live_line = [](const UiEvent& e) {
        auto* m = std::get_if<UiEvent::Message>(&e.value);
        return m && m->message->msg_id == "live1";
    };
    auto is_history = [](const UiEvent& e) { return std::holds_alternative<UiEvent::History>(e.value); };
    const auto deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
    // Polls in 20 ms steps until the live line shows up or the deadline passes, keeping every
    // event so the History check below sees them too.
    while (!has(is_live_line) && std::chrono::steady_clock::now() < deadline) {
        UiEvent e;
        if (l.received.recv_timeout(e, 20ms) == RecvStatus::Item) seen.push_back(std::move(e));
    }
    EXPECT_TRUE(has(is_live_line));
    EXPECT_FALSE(has(is_history)) << "the loader is still waiting";
    // The channel map stays empty until the held service answers.
    EXPECT_TRUE(l.channel_emotes().empty());

    gate.release();
    const auto later = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
    while (!has(is_history) && std::chrono::steady_clock::now() < later) {
        UiEvent e;
        if (l.received.recv_timeout(e, 20ms) == RecvStatus::Item) seen.push_back(std::move(e));
    }
    EXPECT_TRUE(has(is_history));
    EXPECT_EQ(l.channel_emotes().size(), 5u);

    // Replacing the only command sender with an empty one closes the channel, and the worker is
    // expected to finish within the deadline.
    commands_tx = CommandSender();
    EXPECT_EQ(worker.wait_for(test::WAIT_DEADLINE), std::future_status::ready);
}

}  // namespace
}  // namespace wombly
