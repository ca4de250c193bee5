// A loopback stand-in for YouTube's public pages and live-chat endpoint, as
// routes on the shared test HTTP server.
//
//   wombly::test::YouTubePeer yt({.tls = true});          // owns its server
//   setenv("WOMBLY_YOUTUBE_URL", yt.base_url().c_str(), 1);
//   yt.set_live_page("/@somebody/live", LivePageKind::Live);
//   yt.set_popout("LiveVid0001", HttpReply::text(read_youtube_fixture("popout_live.html")));
//   yt.push_poll(HttpReply::json(read_youtube_fixture("poll_lines.json")));
//   ... yt.wait_for_polls(2); yt.polls();
//
// Poll answers are served in the order pushed; once the script runs out every
// poll gets the fallback answer (by default a response without continuation,
// which ends the chat).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_server.hpp"

namespace wombly::test {

inline constexpr std::string_view YOUTUBE_POLL_PATH = "/youtubei/v1/live_chat/get_live_chat";
inline constexpr std::string_view YOUTUBE_POPOUT_PATH = "/live_chat";

// The text of tests/youtube/fixtures/<name>; aborts the test when missing.
std::string read_youtube_fixture(std::string_view name);

// The variants of a channel's live page that the worker tells apart.
enum class LivePageKind {
    Live,           // player data of a live stream ("LiveVid0001", title "Morning stream ...")
    Upcoming,       // player data of an upcoming stream ("SoonVid0002")
    CanonicalOnly,  // a watch page that is not live, with its canonical link ("OldVideo003")
    Offline,        // a channel page without player data or a watch link
    ServerError,    // HTTP 500
};
HttpReply live_page_reply(LivePageKind kind);

// A popout page holding `initial_data` (a JSON text) after `marker`, with the
// key and client version when given.
std::string make_popout_page(std::string_view initial_data, std::optional<std::string_view> api_key,
                             std::optional<std::string_view> client_version,
                             std::string_view marker = "window[\"ytInitialData\"] = ");
// A poll response with these actions (a JSON array text) and, when given, one
// continuation of that kind ("timedContinuationData", ...).
std::string make_poll_response(std::string_view actions, std::optional<std::string_view> token,
                               std::optional<std::string_view> timeout_ms = "1000",
                               std::string_view kind = "invalidationContinuationData");
// A live watch page of about `bytes` bytes: large scripts and markup around
// player data of realistic size (video "BigLiveVid1").
std::string make_big_watch_page(std::size_t bytes);
// A poll response of about `bytes` bytes of text messages with ids
// "<prefix>-0", "<prefix>-1", ...
std::string make_big_poll_response(std::size_t bytes, std::string_view prefix = "bulk");

struct YouTubePeerOptions {
    bool tls = false;  // serve HTTPS with the test certificate (call trust_test_ca() first)
};

class YouTubePeer {
public:
    explicit YouTubePeer(YouTubePeerOptions options = {});
    // Adds the routes to a server owned by the caller (shared with other peers).
    explicit YouTubePeer(HttpServer& shared_server);
    ~YouTubePeer();
    YouTubePeer(const YouTubePeer&) = delete;
    YouTubePeer& operator=(const YouTubePeer&) = delete;

    HttpServer& server() { return *server_; }
    std::string base_url() const { return server_->base_url(); }

    // GET `path` (e.g. "/@name/live") answers with this.
    void set_page(const std::string& path, HttpReply reply);
    void set_live_page(const std::string& path, LivePageKind kind) { set_page(path, live_page_reply(kind)); }
    // GET /live_chat?is_popout=1&v=<video_id> answers with this.
    void set_popout(const std::string& video_id, HttpReply reply);
    void push_poll(HttpReply reply);
    void set_poll_fallback(HttpReply reply);

    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    std::vector<RecordedRequest> polls() const;
    std::size_t poll_count() const { return server_->count(YOUTUBE_POLL_PATH); }
    bool wait_for_polls(std::size_t n, std::chrono::milliseconds timeout = WAIT_DEADLINE) const {
        return server_->wait_for(YOUTUBE_POLL_PATH, n, timeout);
    }

    struct Script;

private:
    void add_routes();

    std::unique_ptr<HttpServer> owned_;
    HttpServer* server_;
    std::shared_ptr<Script> script_;
};

}  // namespace wombly::test
