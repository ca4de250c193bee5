/*
 * Tests for the Helix threads that look up live streams, ban and unban, delete chat messages and
 * load global badges, run against a local ServicePeer whose base URL is set through HELIX_URL_ENV.
 * Each thread runs synchronously to completion. The test then reads the requests the peer
 * recorded, the UiEvents the thread posted, and the repainter's counter. The store supplies the
 * account whose token and user id (777) appear in headers and queries, and clearing it covers the
 * not-logged-in paths. Badge parsing is also tested directly as a pure function of a reply.
 */
#include "twitch/api/helix.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/loopback.hpp"
#include "twitch/api/services.hpp"
#include "twitch/web_services_env.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::RecordedRequest;
using test::ServicePeer;

// Adds the Helix peer to the channel, store and repainter from ThreadSinks. posted drains the
// received side, so each event is seen once.
struct Fixture : test::ThreadSinks {
    ServicePeer helix{HELIX_URL_ENV};

    Fixture() : ThreadSinks(false) {}
    std::vector<UiEvent> posted() { return test::drain(received); }
};

// Every Helix request must carry the account's bearer token, the client id and the program's user
// agent.
void expect_helix_headers(const RecordedRequest& r) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(test::SECRET_TOKEN));
    EXPECT_EQ(r.header("Client-Id"), test::CLIENT_ID);
    EXPECT_EQ(r.header("User-Agent"), std::string(HTTP_USER_AGENT));
}

// The title is "t-" plus the login exactly as sent, so a test can tell which JSON entry produced a
// given StreamInfo.
std::string stream_json(const std::string& login, int viewers) {
    return R"({"user_login":")" + login + R"(","title":"t-)" + login + R"(","viewer_count":)" +
           std::to_string(viewers) + R"(,"game_name":"g"})";
}

// With 150 logins the thread sends batches of at most 100, giving two requests with 100 and 50
// user_login pairs. The results are merged into a single LiveStreams event. Login 120 lands in the
// second batch and must arrive percent-encoded, UTF-8 bytes included.
TEST(HelixStreams, BatchesOfAHundredAreMergedIntoOneReport) {
    Fixture f;
    std::vector<std::string> logins;
    for (int i = 0; i < 150; ++i) logins.push_back("chan" + std::to_string(i));
    logins[120] = "we ird/\xC3\xA9";  // only the streams query encodes logins
    f.helix->route("GET", "/helix/streams", [](const RecordedRequest& r) {
        // Answers for the first and the last login of each batch; the second
        // batch names its streamer in upper case.
        std::string q = r.query;
        // The first batch is recognised by its query starting with chan0 followed by "&".
        const bool first_batch = q.find("user_login=chan0&") == 0;
        std::string data = first_batch ? stream_json("chan0", 5) + "," + stream_json("chan99", 7)
                                       : stream_json("CHAN149", 9) + R"(,{"user_login":5,"viewer_count":-3},"x")";
        return HttpReply::json(R"({"data":[)" + data + "]}");
    });

    live_streams_thread(f.events, logins, f.store, f.repainter);

    auto requests = f.helix->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& r : requests) expect_helix_headers(r);
    // Each user_login pair holds exactly one '=', so the count equals the number of logins in that
    // batch.
    auto pairs = [](const std::string& q) { return std::count(q.begin(), q.end(), '=') + 0; };
    EXPECT_EQ(pairs(requests[0].query), 100);
    EXPECT_EQ(pairs(requests[1].query), 50);
    // The "&" on both sides shows the encoded login sits between neighbours in the middle of its
    // batch.
    EXPECT_NE(requests[1].query.find("&user_login=we%20ird%2F%C3%A9&"), std::string::npos) << requests[1].query;

    auto events = f.posted();
    ASSERT_EQ(events.size(), 1u);
    auto* live = std::get_if<UiEvent::LiveStreams>(&events[0].value);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->streams.size(), 4u);
    EXPECT_EQ(live->streams.at("chan0"), (StreamInfo{"t-chan0", 5, "g"}));
    EXPECT_EQ(live->streams.at("chan99").viewer_count, 7u);
    EXPECT_EQ(live->streams.at("chan149").title, "t-CHAN149");
    EXPECT_EQ(live->streams.at(""), (StreamInfo{"", 0, ""}));  // wrong types read as empty
    EXPECT_EQ(f.repainter->now, 1);
}

// With 101 logins the first batch succeeds, but the second fails with a 500 status or a non-JSON
// body. The whole report is then dropped: no event and no repaint, though both requests were sent.
// With no account, nothing is requested at all.
TEST(HelixStreams, AFailedBatchOrNoAccountReportsNothing) {
    struct Case {
        const char* name;
        int second_status;
        std::string second_body;
        bool logged_in;
    };
    const Case cases[] = {
        {"server error", 500, R"({"message":"boom"})", true},
        {"not JSON", 200, "<html>", true},
        {"no account", 200, R"({"data":[]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.logged_in) f.store->set_account(std::nullopt);
        f.helix->route("GET", "/helix/streams", [&](const RecordedRequest& r) {
            if (r.query.find("user_login=a0&") == 0) return HttpReply::json(R"({"data":[)" + stream_json("a0", 1) + "]}");
            return HttpReply::json(c.second_body, c.second_status);
        });
        std::vector<std::string> logins;
        for (int i = 0; i < 101; ++i) logins.push_back("a" + std::to_string(i));
        live_streams_thread(f.events, logins, f.store, f.repainter);
        EXPECT_TRUE(f.posted().empty());
        EXPECT_EQ(f.repainter->now, 0);
        EXPECT_EQ(f.helix->requests().size(), c.logged_in ? 2u : 0u);
    }
}

TEST(HelixStreams, NoLoginsReportsAnEmptyMapWithoutARequest) {
    Fixture f;
    live_streams_thread(f.events, {}, f.store, f.repainter);
    auto events = f.posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::get<UiEvent::LiveStreams>(events[0].value).streams.empty());
    EXPECT_TRUE(f.helix->requests().empty());
}

// Ban and timeout are POSTs whose JSON body wraps user_id, plus duration for a timeout, under
// data. The body is compared as an exact string, so key order (duration before user_id) matters.
// Unban is a DELETE with user_id in the query, no body and no Content-Type. moderator_id comes
// from the account, and success posts "Done" and requests one repaint.
TEST(HelixModeration, SendsTheExactRequestForEachAction) {
    struct Case {
        const char* name;
        std::optional<ModAction> action;
        bool unban;
        const char* method;
        const char* query;
        const char* body;
    };
    const Case cases[] = {
        {"ban", ModAction{ModAction::Ban{}}, false, "POST", "broadcaster_id=123&moderator_id=777",
         R"({"data":{"user_id":"55"}})"},
        {"timeout", ModAction{ModAction::Timeout{60}}, false, "POST", "broadcaster_id=123&moderator_id=777",
         R"({"data":{"duration":60,"user_id":"55"}})"},
        {"long timeout", ModAction{ModAction::Timeout{1209600}}, false, "POST",
         "broadcaster_id=123&moderator_id=777", R"({"data":{"duration":1209600,"user_id":"55"}})"},
        {"unban", std::nullopt, true, "DELETE", "broadcaster_id=123&moderator_id=777&user_id=55", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.helix->route("*", "/helix/moderation/bans", [](const RecordedRequest&) { return HttpReply::text("", 204); });
        moderation_thread(ModerationArgs{f.events, "123", "55", c.action, f.store, f.repainter, c.unban});
        auto requests = f.helix->requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& r = requests[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, "/helix/moderation/bans");
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.body, c.body);
        expect_helix_headers(r);
        EXPECT_EQ(r.header("Content-Type").has_value(), !c.unban);
        if (!c.unban) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(test::status_texts(f.posted()), std::vector<std::string>{"Done"});
        EXPECT_EQ(f.repainter->now, 1);
    }
}

// The status uses Helix's "message" only when the body is a JSON object whose message is a string.
// Otherwise it falls back to the HTTP status code. An oversized body also falls back to the
// status. Without an account, no request is sent and the text is "Not logged in". Every case still
// requests exactly one repaint.
TEST(HelixModeration, FailuresBecomeTheStatusText) {
    struct Case {
        const char* name;
        HttpReply reply;
        bool logged_in;
        std::string expected;
    };
    // 11u << 20 fills the message with 11 MiB of 'x', enough to exceed the body size the client
    // will read.
    HttpReply big = HttpReply::json(R"({"message":")" + std::string(11u << 20, 'x') + R"("})", 400);
    const Case cases[] = {
        {"Twitch's own message", HttpReply::json(R"({"error":"Bad Request","status":400,"message":"user is already banned"})", 400),
         true, "Moderation failed: user is already banned"},
        {"not JSON", HttpReply::text("<html>oops</html>", 500), true, "Moderation failed: HTTP 500"},
        {"message not a string", HttpReply::json(R"({"message":42})", 403), true, "Moderation failed: HTTP 403"},
        {"JSON array", HttpReply::json(R"(["message"])", 401), true, "Moderation failed: HTTP 401"},
        {"body past the limit", big, true, "Moderation failed: HTTP 400"},
        {"not logged in", HttpReply::text("", 204), false, "Moderation failed: Not logged in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.logged_in) f.store->set_account(std::nullopt);
        f.helix->route("*", "/helix/moderation/bans", [&](const RecordedRequest&) { return c.reply; });
        moderation_thread(ModerationArgs{f.events, "123", "55", ModAction{ModAction::Ban{}}, f.store, f.repainter, false});
        EXPECT_EQ(test::status_texts(f.posted()), std::vector<std::string>{c.expected});
        EXPECT_EQ(f.helix->requests().size(), c.logged_in ? 1u : 0u);
        EXPECT_EQ(f.repainter->now, 1);
    }
}

// Values from chat and from the account are percent-encoded as query values, so "&", "=", "#", "/"
// and "?" cannot add or replace parameters. The message id also goes in the query, not the path.
// The requests are recorded in call order: the unban first, then the delete.
TEST(HelixModeration, IdsFromChatCannotAddQueryParameters) {
    Fixture f;
    f.helix->route("*", "/helix/moderation/*", [](const RecordedRequest&) { return HttpReply::text("", 204); });
    Account odd_id = *f.store->account_copy();
    odd_id.user_id = "77&x=1";
    f.store->set_account(odd_id);
    moderation_thread(ModerationArgs{f.events, "1&moderator_id=2", "5&user_id=6", std::nullopt, f.store, f.repainter, true});
    delete_message_thread(DeleteMessageArgs{f.events, "1#", "ab/../cd?e=f", f.store});
    auto requests = f.helix->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "broadcaster_id=1%26moderator_id%3D2&moderator_id=77%26x%3D1&user_id=5%26user_id%3D6");
    EXPECT_EQ(requests[1].path, "/helix/moderation/chat");
    EXPECT_EQ(requests[1].query, "broadcaster_id=1%23&moderator_id=77%26x%3D1&message_id=ab%2F..%2Fcd%3Fe%3Df");
}

// A successful delete posts no status at all. Failures post "Could not delete: " followed by
// Helix's message, or "Not logged in". The request carries the ids only in the query and has an
// empty body.
TEST(HelixDeleteMessage, SuccessIsSilentAndFailuresSayCouldNotDelete) {
    struct Case {
        const char* name;
        HttpReply reply;
        bool logged_in;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"deleted", HttpReply::text("", 204), true, {}},
        {"refused", HttpReply::json(R"({"message":"You are not a moderator"})", 403), true,
         {"Could not delete: You are not a moderator"}},
        {"not logged in", HttpReply::text("", 204), false, {"Could not delete: Not logged in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.logged_in) f.store->set_account(std::nullopt);
        f.helix->route("DELETE", "/helix/moderation/chat", [&](const RecordedRequest&) { return c.reply; });
        delete_message_thread(DeleteMessageArgs{f.events, "123", "0f6c-42", f.store});
        EXPECT_EQ(test::status_texts(f.posted()), c.expected);
        if (c.logged_in) {
            auto requests = f.helix->requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].query, "broadcaster_id=123&moderator_id=777&message_id=0f6c-42");
            EXPECT_TRUE(requests[0].body.empty());
            expect_helix_headers(requests[0]);
        }
    }
}

// Each thread is run against endpoints that fail before any reply: a TLS server whose certificate
// the client refuses, and a closed loopback port. Standard error is captured meanwhile. Only the
// two moderation calls and the delete post a status; live streams and badges report nothing on
// failure. No status and no stderr output may contain the token. A nullptr repainter is passed to
// check that the threads accept it.
TEST(HelixModeration, TheTokenAppearsInNoStatusAndNoStandardErrorOutput) {
    test::prepare_web_tests();
    const auto& certs = test::test_certs();
    test::HttpServer untrusted({.tls = &certs.untrusted});
    untrusted.fallback([](const RecordedRequest&) { return HttpReply::text("", 204); });
    test::ScopedEnv env(HELIX_URL_ENV, untrusted.base_url());
    StorePtr store = make_store(test::test_account(), false);
    auto [tx, rx] = make_channel<UiEvent>();

    testing::internal::CaptureStderr();
    moderation_thread(ModerationArgs{tx, "1", "2", ModAction{ModAction::Timeout{600}}, store, nullptr, false});
    delete_message_thread(DeleteMessageArgs{tx, "1", "m", store});
    {
        // Scoped so the variable goes back to the refusing server before the remaining calls.
        test::ScopedEnv closed(HELIX_URL_ENV, "https://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
        moderation_thread(ModerationArgs{tx, "1", "2", std::nullopt, store, nullptr, true});
    }
    live_streams_thread(tx, {"a"}, store, nullptr);
    global_badges_thread(store, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();

    auto texts = test::status_texts(test::drain(rx));
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& t : texts) {
        EXPECT_TRUE(t.rfind("Moderation failed: ", 0) == 0 || t.rfind("Could not delete: ", 0) == 0) << t;
        // Requires some text after the prefix, so a failure always carries a reason.
        EXPECT_GT(t.size(), std::string("Could not delete: ").size()) << t;
        EXPECT_EQ(t.find(test::SECRET_TOKEN), std::string::npos) << t;
    }
    EXPECT_EQ(err.find(test::SECRET_TOKEN), std::string::npos) << err;
    EXPECT_TRUE(untrusted.requests().empty());  // the certificate was refused before any request
}

// Keys are set_id/id. A missing or non-string title falls back to the set id. With no 2x URL the
// 1x one is used even in 2x mode, and a non-string URL counts as absent. Versions with numeric
// ids, non-object versions, sets with a non-string id, sets with non-array versions, and
// non-object sets are skipped. A later bits/1 replaces the earlier one whole, so in 1x mode it has
// no image. Helix badges get empty text and a transparent colour.
TEST(HelixBadges, ParsesVersionsAndSkipsWhatDoesNotFit) {
    const auto reply = nlohmann::json::parse(R"({"data":[
        {"set_id":"subscriber","versions":[
            {"id":"0","title":"Subscriber","image_url_1x":"https://b/sub0/1","image_url_2x":"https://b/sub0/2"},
            {"id":"3","image_url_1x":"https://b/sub3/1"},
            {"id":"6","title":7},
            {"id":0,"title":"numeric id"},
            "not an object"]},
        {"set_id":"bits","versions":[{"id":"1","title":"old","image_url_1x":"https://b/old"}]},
        {"set_id":"bits","versions":[{"id":"1","title":"cheer 1","image_url_1x":5,"image_url_2x":"https://b/bits/2"}]},
        {"set_id":3,"versions":[{"id":"1"}]},
        {"set_id":"no-versions","versions":{"id":"1"}},
        []
    ]})");
    for (bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "2x" : "1x");
        HIRES_IMAGES.store(hires);
        BadgeMap badges = parse_helix_badges(reply);
        // Reset right away so the flag cannot stay on if an ASSERT below ends the test early.
        HIRES_IMAGES.store(false);
        std::vector<std::string> keys;
        for (auto& [key, badge] : badges) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, (std::vector<std::string>{"bits/1", "subscriber/0", "subscriber/3", "subscriber/6"}));
        const Badge& sub0 = badges.at("subscriber/0");
        EXPECT_EQ(sub0.title, "Subscriber");
        EXPECT_TRUE(sub0.text.empty());
        EXPECT_EQ(sub0.color, (Rgba{0, 0, 0, 0}));
        ASSERT_TRUE(sub0.image);
        EXPECT_EQ(*sub0.image, hires ? "https://b/sub0/2" : "https://b/sub0/1");
        EXPECT_EQ(badges.at("subscriber/3").title, "subscriber");  // no title: the set id
        ASSERT_TRUE(badges.at("subscriber/3").image);
        EXPECT_EQ(*badges.at("subscriber/3").image, "https://b/sub3/1");  // only 1x, also in 2x mode
        EXPECT_EQ(badges.at("subscriber/6").title, "subscriber");
        EXPECT_FALSE(badges.at("subscriber/6").image);
        EXPECT_EQ(badges.at("bits/1").title, "cheer 1");  // the later entry replaced the earlier
        if (hires) {
            ASSERT_TRUE(badges.at("bits/1").image);
            EXPECT_EQ(*badges.at("bits/1").image, "https://b/bits/2");
        } else {
            EXPECT_FALSE(badges.at("bits/1").image);
        }
    }
    // Replies of the wrong shape at the top level or in data give an empty map rather than
    // throwing.
    for (const char* odd : {"null", "[]", R"({"data":{}})", R"({"data":[1,2]})", R"("data")"})
        EXPECT_TRUE(parse_helix_badges(nlohmann::json::parse(odd)).empty()) << odd;
}

// The store starts with built-in badges. A good reply merges over them: moderator/1 is replaced
// and glhf-pledge/1 is added, so the count grows by one while vip/1 stays. Any failure leaves the
// built-ins untouched: an error status, truncated JSON, an endless redirect, or a 17 MiB body. A
// repaint is requested in every case. The redirect loop can record several requests, hence the
// check for at least one.
TEST(HelixBadges, GlobalLoadMergesOverTheBuiltInsAndKeepsThemOnFailure) {
    const std::string good = R"({"data":[{"set_id":"moderator","versions":[{"id":"1","title":"Mod from Helix"}]},
                                         {"set_id":"glhf-pledge","versions":[{"id":"1","title":"GLHF"}]}]})";
    struct Case {
        const char* name;
        HttpReply reply;
        bool merged;
    };
    const Case cases[] = {
        {"reply", HttpReply::json(good), true},
        {"server error", HttpReply::json(good, 503), false},
        {"not JSON", HttpReply::text("{\"data\":["), false},
        {"redirect loop", HttpReply::redirect("/helix/chat/badges/global"), false},
        {"16 MiB and more", HttpReply::json(R"({"data":[)" + std::string(17u << 20, ' ') + "]}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.helix->route("GET", "/helix/chat/badges/global", [&](const RecordedRequest& r) {
            EXPECT_EQ(r.query, "");
            return c.reply;
        });
        const size_t builtins = f.store->global_badges()->size();
        global_badges_thread(f.store, f.repainter);
        EXPECT_EQ(f.repainter->now, 1);
        const BadgeMap map = *f.store->global_badges();
        EXPECT_EQ(map.size(), builtins + (c.merged ? 1 : 0));
        EXPECT_EQ(map.at("moderator/1").title, c.merged ? "Mod from Helix" : "Moderator");
        EXPECT_EQ(map.at("vip/1").title, "VIP");
        EXPECT_GE(f.helix->requests().size(), 1u);
        expect_helix_headers(f.helix->requests()[0]);
    }
}

// Without an account no request is sent, but the thread still requests a repaint.
TEST(HelixBadges, NoAccountMakesNoRequest) {
    Fixture f;
    f.store->set_account(std::nullopt);
    global_badges_thread(f.store, f.repainter);
    EXPECT_TRUE(f.helix->requests().empty());
    EXPECT_EQ(f.repainter->now, 1);
}

}  // namespace
}  // namespace wombly
