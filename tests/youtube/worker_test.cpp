/*
 * Runs the YouTube chat worker against a local TLS peer that serves live pages, popout pages and
 * queued poll replies. The tests check the UI events the worker posts, the repaints it asks for,
 * and the HTTP requests it sends. The fixture points WOMBLY_YOUTUBE_URL at the peer in SetUp and
 * starts youtube_chat_thread on its own thread with short timings. It then reads events until an
 * expected one arrives, and in TearDown stops the worker through a std::stop_source and joins it.
 * Standalone tests cover the poll-wait clamp, the poll body, the interruptible sleep and the
 * thread-start helper.
 */
#include "youtube/worker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "peers/test_certs.hpp"
#include "peers/youtube_peer.hpp"
#include "support/deadline.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpReply;
using test::LivePageKind;
using test::read_youtube_fixture;
using test::YouTubePeer;

// Counts what the worker asked of the GUI, and in which order relative to
// the events it posted.
class RecordingRepainter : public Repainter {
public:
    void repaint_now() override { add("now"); }
    // Each paced delay must fall between 6 and 45 ms, or the test fails. The call is recorded as
    // "paced".
    void repaint_after(std::chrono::milliseconds delay) override {
        EXPECT_GE(delay, 6ms);
        EXPECT_LE(delay, 45ms);
        add("paced");
    }
    // Returns a copy taken under the lock, because the worker thread may still be adding calls.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    // Mutable so the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Every wait is under 200 ms, so a whole pass fits in test::WAIT_DEADLINE. The retry texts echo
// these values: the page wait gives "Retrying in 150ms" and the chat page wait gives "160ms". The
// poll waits clamp the server's timeoutMs to 30–60 ms.
YouTubeTimings fast_timings() {
    YouTubeTimings t;
    t.page_failed_wait = 150ms;
    t.offline_wait = 150ms;
    t.chat_page_failed_wait = 160ms;
    t.poll_failed_wait = 10ms;
    t.ended_wait = 150ms;
    t.min_poll_wait = 30ms;
    t.max_poll_wait = 60ms;
    return t;
}

// System messages are described by their text and chat lines by their message id. Statuses get the
// prefix "live" when live, otherwise "lost" when the connection is Lost, otherwise "status".
std::string describe(const UiEvent& e) {
    if (auto* m = std::get_if<UiEvent::Message>(&e.value)) {
        if (m->message->style == MessageStyle::System) return "system " + std::string(m->message->text());
        return "line " + m->message->msg_id.str();
    }
    if (auto* s = std::get_if<UiEvent::SourceStatus>(&e.value))
        return std::string(s->live ? "live " : s->connection == SourceConnection::Lost ? "lost " : "status ") + s->text;
    if (auto* d = std::get_if<UiEvent::MessageDeleted>(&e.value)) return "deleted " + d->message_id;
    if (auto* c = std::get_if<UiEvent::UserCleared>(&e.value)) return "cleared " + c->user_id;
    if (std::holds_alternative<UiEvent::NeedCjkFonts>(e.value)) return "cjk";
    return "other";
}

class YouTubeWorkerTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any test's TLS peer is contacted.
    static void SetUpTestSuite() { test::trust_test_ca(); }

    // The peer member is already constructed here, so its URL exists. The variable is process-wide
    // and tells the worker where to send its page requests.
    void SetUp() override { setenv("WOMBLY_YOUTUBE_URL", peer.base_url().c_str(), 1); }

    // The worker is stopped and joined first, so no worker thread is running when the variable is
    // removed or the peer is destroyed.
    void TearDown() override {
        stop_worker();
        unsetenv("WOMBLY_YOUTUBE_URL");
    }

    // The source is kept in the fixture so events_until can check each message's source. The
    // lambda captures this, so the thread must be joined before the fixture goes away.
    void start(std::string source_name, YouTubeTimings timings = fast_timings()) {
        source = Source{Platform::YouTube, std::move(source_name)};
        worker = std::thread(
            [this, timings] { youtube_chat_thread(tx, source, store, repainter, stop.get_token(), timings); });
    }

    // The joinable check lets this run twice, since tests call it themselves and TearDown calls it
    // again.
    void stop_worker() {
        stop.request_stop();
        if (worker.joinable()) worker.join();
    }

    // Takes events until one described as `last` arrives. The fast timings'
    // waits are well under a second in all, so the shared deadline covers them.
    std::vector<std::string> events_until(std::string_view last) {
        std::vector<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
        while (std::chrono::steady_clock::now() < deadline) {
            UiEvent e;
            // Waiting 50 ms at a time keeps the deadline checked regularly. A timeout or a
            // disconnect just loops.
            if (rx.recv_timeout(e, 50ms) != RecvStatus::Item) continue;
            if (auto* m = std::get_if<UiEvent::Message>(&e.value)) {
                // Every message must carry the source the worker was started with.
                EXPECT_EQ(m->message->source, source);
            }
            out.push_back(describe(e));
            // The matching event is included in the result. Events after it stay queued for the
            // next call.
            if (out.back() == last) return out;
        }
        // A non-fatal failure that lists every event seen, so the test goes on to its later
        // checks.
        ADD_FAILURE() << "no event \"" << last << "\" after: " << ::testing::PrintToString(out);
        return out;
    }

    // Collects what is already queued, without blocking.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto e = rx.try_recv()) out.push_back(describe(*e));
        return out;
    }

    void serve_live_chat(const std::string& video_id) {
        peer.set_popout(video_id, HttpReply::text(read_youtube_fixture("popout_live.html")));
    }

    // Declared first, so the peer exists before SetUp reads its URL.
    YouTubePeer peer{{.tls = true}};
    StorePtr store = std::make_shared<Store>();
    std::shared_ptr<RecordingRepainter> repainter = std::make_shared<RecordingRepainter>();
    // Replaced for each case in the real-waits test, because a stop_source stays stopped once
    // requested.
    std::stop_source stop;
    Receiver<UiEvent> rx;
    Sender<UiEvent> tx;
    Source source;
    // A still-joinable std::thread ends the process when destroyed, which is why TearDown joins
    // it.
    std::thread worker;

public:
    YouTubeWorkerTest() {
        // Both ends of one channel: the worker posts through tx and the test reads from rx.
        auto [s, r] = make_channel<UiEvent>();
        tx = std::move(s);
        rx = std::move(r);
    }
};

// Follows the whole path: live page, popout page, three queued polls, the chat end, and the next
// offline check.
TEST_F(YouTubeWorkerTest, ChannelSourceFromLiveCheckToStreamEnd) {
    peer.set_live_page("/@somebody/live", LivePageKind::Live);
    serve_live_chat("LiveVid0001");
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_lines.json")));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_deletions.json")));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_end.json")));
    start("@somebody");

    const std::string title = "Morning stream \"with\" {braces} ] and \\ backslash";
    EXPECT_EQ(events_until("status Offline. Checking again every minute."),
              (std::vector<std::string>{
                  "status Checking if live...", "system Live: " + title, "live " + title,
                  "line initial-1", "cjk", "line initial-2",         // the popout page's items
                  "line poll-1", "line poll-2",                      // initial-1 again is dropped
                  "deleted poll-1", "deleted poll-2", "cleared UCearlyearlyearlyearlyea",
                  "line poll-last", "system Stream ended or chat closed.",
                  "status Offline. Checking again every minute."}));
    // Stopped before reading the repaints, so the list is final.
    stop_worker();

    // Immediate repaints for every status and the first batch; a paced one
    // only for the poll batches that built lines.
    EXPECT_EQ(repainter->calls(), (std::vector<std::string>{"now", "now", "now", "paced", "paced", "now"}));

    const auto requests = peer.requests();
    // The first two requests are the live-page GET and the popout GET.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/@somebody/live");
    EXPECT_EQ(requests[1].target, "/live_chat?is_popout=1&v=LiveVid0001");
    // Both page GETs carry exactly these three browser-like headers, in this order.
    for (int i : {0, 1}) {
        std::vector<std::pair<std::string, std::string>> ours;
        for (const auto& [name, value] : requests[i].headers) {
            if (name == "User-Agent" || name == "Cookie" || name == "Accept-Language") ours.emplace_back(name, value);
        }
        EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                            {"User-Agent", std::string(YOUTUBE_BROWSER_AGENT)},
                            {"Cookie", "SOCS=CAI; CONSENT=YES+1"},
                            {"Accept-Language", "en-US,en;q=0.9"}}));
    }

    // The first poll uses the token from the popout page, and each later poll uses the token from
    // the previous reply.
    const auto polls = peer.polls();
    ASSERT_EQ(polls.size(), 3u);
    const std::string tokens[] = {"0ofMyANhGlhDaWtxSndvWVZVTm5ZV0ZoWVdGaFlXRmhZV0ZoWVdGaFlXRmhFZ3RNYVhabFZtbGtNREF3TVNBQyoC",
                                  "token-after-lines", "token-after-deletions"};
    for (size_t i = 0; i < polls.size(); ++i) {
        const auto& poll = polls[i];
        EXPECT_EQ(poll.method, "POST");
        EXPECT_EQ(poll.target,
                  "/youtubei/v1/live_chat/get_live_chat?key=AIzaSyTestKey_0123456789-abcdefghijkl&prettyPrint=false");
        EXPECT_EQ(poll.body, R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20250101.07.00","hl":"en"}},)"
                             R"("continuation":")" + tokens[i] + R"("})");
        std::vector<std::string> names;
        for (const auto& [name, value] : poll.headers) {
            if (name == "Content-Type" || name == "User-Agent" || name == "Cookie" || name == "Accept-Language") {
                names.push_back(name + ": " + value);
            }
        }
        // Accept-Language is in the filter but absent from polls, so only these three headers are
        // expected.
        EXPECT_EQ(names, (std::vector<std::string>{"Content-Type: application/json",
                                                   "User-Agent: " + std::string(YOUTUBE_BROWSER_AGENT),
                                                   "Cookie: SOCS=CAI; CONSENT=YES+1"}));
    }
    // The server's pace, clamped: 250 ms becomes the lower bound, 10 s the upper.
    EXPECT_GE(polls[1].arrived - polls[0].arrived, 30ms);
    EXPECT_GE(polls[2].arrived - polls[1].arrived, 60ms);
}

// A bare video id skips the "Checking if live" status and the live-page request. The page has no
// title, so the status reads "Live". The page also has no key or version, so the poll URL has no
// key and the body uses the default client version.
TEST_F(YouTubeWorkerTest, VideoIdSourceSkipsTheLiveCheck) {
    const std::string data = R"({"contents":{"liveChatRenderer":{"actions":[],"continuations":[
        {"timedContinuationData":{"continuation":"c1","timeoutMs":1}}]}}})";
    peer.set_popout("dQw4w9WgXcQ", HttpReply::text(test::make_popout_page(data, std::nullopt, std::nullopt)));
    start("https://youtu.be/dQw4w9WgXcQ?si=x");
    EXPECT_EQ(events_until("status Offline. Checking again every minute."),
              (std::vector<std::string>{"system Live chat connected (dQw4w9WgXcQ)", "live Live",
                                        "system Stream ended or chat closed.",
                                        "status Offline. Checking again every minute."}));
    stop_worker();
    const auto polls = peer.polls();
    ASSERT_GE(polls.size(), 1u);
    EXPECT_EQ(polls[0].target, "/youtubei/v1/live_chat/get_live_chat?prettyPrint=false");
    EXPECT_EQ(polls[0].body, R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20241210.01.00","hl":"en"}},"continuation":"c1"})");
}

// After offline_wait, a second pass repeats the same two statuses. A server error then reports
// page_failed_wait, 150 ms.
TEST_F(YouTubeWorkerTest, OfflineAndUnreachablePagesRetry) {
    peer.set_live_page("/@quiet/live", LivePageKind::Offline);
    start("quiet");
    EXPECT_EQ(events_until("status Offline. Checking again every minute."),
              (std::vector<std::string>{"status Checking if live...", "status Offline. Checking again every minute."}));
    // The next pass starts after the wait.
    EXPECT_EQ(events_until("status Offline. Checking again every minute."),
              (std::vector<std::string>{"status Checking if live...", "status Offline. Checking again every minute."}));

    peer.set_live_page("/@quiet/live", LivePageKind::ServerError);
    // Each retry names its own wait.
    EXPECT_EQ(events_until("lost Could not reach YouTube (HTTP 500). Retrying in 150ms.").back(),
              "lost Could not reach YouTube (HTTP 500). Retrying in 150ms.");
    EXPECT_EQ(peer.requests().front().target, "/@quiet/live");
}

// No popout is registered at first, so the popout request gets a 404. A page without chat data
// then reports not available, and contents without a renderer report turned off. Each case waits
// chat_page_failed_wait, 160 ms.
TEST_F(YouTubeWorkerTest, PopoutFailuresRetry) {
    // A watch page that is not live still names its video; the popout decides.
    peer.set_live_page("/@old/live", LivePageKind::CanonicalOnly);
    start("@old");
    EXPECT_EQ(events_until("lost HTTP 404. Retrying in 160ms."),
              (std::vector<std::string>{"status Checking if live...", "lost HTTP 404. Retrying in 160ms."}));
    peer.set_popout("OldVideo003", HttpReply::text("<html>no data</html>"));
    EXPECT_EQ(events_until("lost Live chat is not available for this stream. Retrying in 160ms.").back(),
              "lost Live chat is not available for this stream. Retrying in 160ms.");
    peer.set_popout("OldVideo003", HttpReply::text(test::make_popout_page(R"({"contents":{}})", "k", "v")));
    EXPECT_EQ(events_until("lost Live chat is turned off or not available. Retrying in 160ms.").back(),
              "lost Live chat is turned off or not available. Retrying in 160ms.");
}

// Up to five failures in a row, whether 503 or an unparseable body, keep the connection. The count
// resets after a success.
TEST_F(YouTubeWorkerTest, FivePollFailuresKeepTheConnection) {
    peer.set_live_page("/@flaky/live", LivePageKind::Upcoming);
    serve_live_chat("SoonVid0002");
    for (int i = 0; i < 5; ++i) peer.push_poll(HttpReply::text("busy", 503));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_lines.json")));
    // Five more, then the end: the count started again after the success.
    peer.push_poll(HttpReply::text("not json"));
    for (int i = 0; i < 4; ++i) peer.push_poll(HttpReply::text("busy", 503));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_end.json")));
    start("flaky");
    const auto events = events_until("system Stream ended or chat closed.");
    EXPECT_EQ(std::count(events.begin(), events.end(), "line poll-1"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "line poll-last"), 1);
    for (const std::string& e : events) EXPECT_EQ(e.find("Chat connection lost"), std::string::npos) << e;
    stop_worker();
    // Each failure retried the same token.
    const auto polls = peer.polls();
    // Polls 0–4 fail, and poll 5 succeeds with the same token. Poll 6 is the first of five
    // failures on the new token, and poll 11 ends the chat.
    ASSERT_GE(polls.size(), 12u);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(polls[i].body, polls[0].body);
    for (int i = 7; i < 12; ++i) EXPECT_EQ(polls[i].body, polls[6].body);
}

// Six failures in a row report the lost connection and end the chat. The next pass meets the same
// video, so it posts no second "Live" line and no repeat of the page's items. poll_end is still
// queued, so the next poll ends that pass too.
TEST_F(YouTubeWorkerTest, SixPollFailuresEndTheChatAndReconnectQuietly) {
    peer.set_live_page("/@lossy/live", LivePageKind::Live);
    serve_live_chat("LiveVid0001");
    for (int i = 0; i < 6; ++i) peer.push_poll(HttpReply::text("busy", 503));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_end.json")));
    start("lossy");
    const auto first = events_until("status Offline. Checking again every minute.");
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.end() - 3, first.end()),
              (std::vector<std::string>{"lost Chat connection lost (HTTP 503)", "system Stream ended or chat closed.",
                                        "status Offline. Checking again every minute."}));
    // The next pass may be under way already (the test's offline wait is
    // short): the first pass's polls are those before its second page request.
    size_t first_pass_polls = 0;
    int live_pages = 0;
    for (const test::RecordedRequest& r : peer.requests()) {
        // Counting stops at the second request for the live page, which marks the start of the
        // next pass.
        if (r.path == "/@lossy/live" && ++live_pages == 2) break;
        if (r.path == test::YOUTUBE_POLL_PATH) ++first_pass_polls;
    }
    EXPECT_EQ(first_pass_polls, 6u);

    // The next pass meets the same video: no second "Live" line, and the
    // page's items already shown are not shown again.
    const auto second = events_until("system Stream ended or chat closed.");
    const std::string title = "Morning stream \"with\" {braces} ] and \\ backslash";
    EXPECT_EQ(second, (std::vector<std::string>{"status Checking if live...", "live " + title, "line poll-last",
                                                "system Stream ended or chat closed."}));
}

// Without a continuation, the page's items are shown and the chat ends at once, so the peer sees
// no poll at all.
TEST_F(YouTubeWorkerTest, PageWithoutContinuationShowsItsItemsThenEnds) {
    const std::string data = R"({"contents":{"liveChatRenderer":{"actions":[
        {"addChatItemAction":{"item":{"liveChatTextMessageRenderer":{"id":"only-1","message":{"runs":[{"text":"hi"}]}}}}}]}}})";
    peer.set_popout("dQw4w9WgXcQ", HttpReply::text(test::make_popout_page(data, "k", "v")));
    start("dQw4w9WgXcQ");
    EXPECT_EQ(events_until("status Offline. Checking again every minute."),
              (std::vector<std::string>{"system Live chat connected (dQw4w9WgXcQ)", "live Live", "line only-1",
                                        "system Stream ended or chat closed.",
                                        "status Offline. Checking again every minute."}));
    stop_worker();
    EXPECT_EQ(peer.poll_count(), 0u);
}

// The fallback answers every later poll with no actions and no continuation, which ends the chat.
// Only the three immediate repaints appear, so the deletion batch asks for none.
TEST_F(YouTubeWorkerTest, DeletionOnlyBatchAsksForNoRepaint) {
    const std::string data = R"({"contents":{"liveChatRenderer":{"continuations":[
        {"timedContinuationData":{"continuation":"c1","timeoutMs":1}}]}}})";
    peer.set_popout("dQw4w9WgXcQ", HttpReply::text(test::make_popout_page(data, "k", "v")));
    peer.push_poll(HttpReply::json(read_youtube_fixture("poll_deletions.json")));
    peer.set_poll_fallback(HttpReply::json(test::make_poll_response("[]", std::nullopt)));
    start("dQw4w9WgXcQ");
    events_until("system Stream ended or chat closed.");
    stop_worker();
    EXPECT_EQ(repainter->calls(), (std::vector<std::string>{"now", "now", "now"}));
}

// Uses the default waits of 30 s and more. Joining must return long before the wait ends, and
// nothing may be posted after the stop. One live-page request is expected, or two for
// CanonicalOnly, where the popout request gets the 404.
TEST_F(YouTubeWorkerTest, RealWaitsAreAnnouncedAndTheStopFlagEndsThemQuietly) {
    const struct {
        const char* name;
        LivePageKind page;
        const char* status;
        std::size_t requests;
    } cases[] = {
        {"sleepy", LivePageKind::Offline, "status Offline. Checking again every minute.", 1},
        {"down", LivePageKind::ServerError, "lost Could not reach YouTube (HTTP 500). Retrying in 30s.", 1},
        {"old", LivePageKind::CanonicalOnly, "lost HTTP 404. Retrying in 60s.", 2},  // no popout
    };
    const YouTubeTimings timings;  // the real waits of 30 s and more
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.set_live_page(std::string("/@") + c.name + "/live", c.page);
        const std::size_t requests_before = peer.requests().size();
        // A fresh source, because the previous case already stopped the old one.
        stop = std::stop_source();
        start(c.name, timings);
        EXPECT_EQ(events_until(c.status).back(), c.status);
        const auto before = std::chrono::steady_clock::now();
        stop_worker();
        // Ended by the stop, long before the wait runs out.
        EXPECT_LT(std::chrono::steady_clock::now() - before, timings.page_failed_wait);
        EXPECT_TRUE(drain().empty());
        EXPECT_EQ(peer.requests().size() - requests_before, c.requests);
    }
}

// When stopped before it starts, the worker posts nothing and sends no request.
TEST_F(YouTubeWorkerTest, AlreadyStoppedWorkerDoesNothing) {
    stop.request_stop();
    start("@anyone");
    stop_worker();
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(peer.requests().empty());
}

// The server's timeoutMs is clamped to 1000–4000 ms. So 250 becomes 1000, 10000 becomes 4000, and
// UINT64_MAX becomes 4000 without overflow.
TEST(YouTubeWorkerParts, PollWaitIsClamped) {
    const struct {
        uint64_t timeout_ms;
        std::chrono::milliseconds wait;
    } cases[] = {{250, 1000ms}, {0, 1000ms}, {1000, 1000ms}, {2000, 2000ms}, {4000, 4000ms}, {10000, 4000ms},
                 {UINT64_MAX, 4000ms}};
    for (const auto& c : cases) EXPECT_EQ(youtube_poll_wait(c.timeout_ms), c.wait) << c.timeout_ms;
}

// The body has no spaces, and the token is JSON-escaped: the quote and the backslash each gain a
// backslash.
TEST(YouTubeWorkerParts, PollBodyIsCompactAndEscaped) {
    EXPECT_EQ(youtube_poll_body("2.1", "a\"b\\c"),
              R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.1","hl":"en"}},"continuation":"a\"b\\c"})");
}

// Returns true after the full wait and false when stopped. Once stopped, it returns false at once,
// even for 0 ms.
TEST(YouTubeWorkerParts, SleepUnlessStopped) {
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleep_unless_stopped(30ms, stop.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // A stop during the wait ends it then, not at the wait's end.
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    // The one-hour wait has to end soon after the 20 ms stopper fires.
    EXPECT_FALSE(sleep_unless_stopped(std::chrono::hours(1), stop.get_token()));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, test::WAIT_DEADLINE);

    EXPECT_FALSE(sleep_unless_stopped(10s, stop.get_token()));
    EXPECT_FALSE(sleep_unless_stopped(0ms, stop.get_token()));
}

TEST(YouTubeWorkerParts, StartedThreadEndsOnStop) {
    auto [tx, rx] = make_channel<UiEvent>();
    YouTubeThreadArgs args;
    args.events = tx;
    args.source = Source{Platform::YouTube, "@nobody"};
    args.store = std::make_shared<Store>();
    std::stop_source owner;
    owner.request_stop();
    args.stop = owner.get_token();
    WorkerThreads threads;
    // The token is already stopped, yet starting still reports success.
    EXPECT_TRUE(start_youtube_chat(threads, std::move(args)));
    // The stopped worker posts nothing and lets go of its sender.
    UiEvent e;
    RecvStatus status = RecvStatus::Empty;
    // The test drops its own sender, so Disconnected can only arrive once the worker has released
    // its copy as well.
    tx = Sender<UiEvent>();
    const auto deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
    // Loops until the disconnect or the shared deadline, whichever comes first.
    while (status != RecvStatus::Disconnected && std::chrono::steady_clock::now() < deadline)
        status = rx.recv_timeout(e, 50ms);
    EXPECT_EQ(status, RecvStatus::Disconnected);
}

}  // namespace
}  // namespace wombly
