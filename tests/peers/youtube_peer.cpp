/*
 * Serves scripted, YouTube-like pages, popout chat pages and live-chat poll answers from a
 * loopback HTTP server for tests. Free functions read fixtures and build page and poll bodies,
 * including large generated ones. YouTubePeer registers routes on either an owned or a shared
 * HttpServer, and every route closure holds a weak_ptr to one Script whose mutex guards all
 * scripted replies. Tests fill the Script through set_page, set_popout and push_poll while
 * handlers read it on the server's threads. Poll replies are consumed first in, first out, and the
 * fallback is served once they run out.
 */
#include "peers/youtube_peer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "peers/test_certs.hpp"

namespace wombly::test {

// Aborts rather than returning an empty string, so a missing fixture fails the run at once instead
// of surfacing as a confusing parse failure; binary mode keeps the bytes unchanged.
std::string read_youtube_fixture(std::string_view name) {
    const std::string path = std::string(WOMBLY_SOURCE_DIR) + "/tests/youtube/fixtures/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "missing YouTube fixture %s\n", path.c_str());
        std::abort();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only ServerError sets a status; the other kinds keep the reply's default status, and every kind,
// including 500, carries the HTML content type.
HttpReply live_page_reply(LivePageKind kind) {
    HttpReply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    switch (kind) {
        case LivePageKind::Live: reply.body = read_youtube_fixture("channel_live.html"); break;
        case LivePageKind::Upcoming: reply.body = read_youtube_fixture("channel_upcoming.html"); break;
        case LivePageKind::CanonicalOnly: reply.body = read_youtube_fixture("watch_not_live.html"); break;
        case LivePageKind::Offline: reply.body = read_youtube_fixture("channel_offline.html"); break;
        case LivePageKind::ServerError:
            reply.status = 500;
            reply.body = "<html><body>Internal error</body></html>";
            break;
    }
    return reply;
}

// Each optional ytcfg entry ends with a comma, and INNERTUBE_CLIENT_NAME is always written last,
// so the object never ends in a stray comma; values are inserted without escaping, and `marker` is
// placed directly before `initial_data`.
std::string make_popout_page(std::string_view initial_data, std::optional<std::string_view> api_key,
                             std::optional<std::string_view> client_version, std::string_view marker) {
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><title>Live chat</title><script>ytcfg.set({";
    page += "\"HL\":\"en\",";
    if (api_key) page += "\"INNERTUBE_API_KEY\":\"" + std::string(*api_key) + "\",";
    if (client_version) page += "\"INNERTUBE_CLIENT_VERSION\":\"" + std::string(*client_version) + "\",";
    page += "\"INNERTUBE_CLIENT_NAME\":\"WEB\"});</script></head><body><script>";
    page += marker;
    page += initial_data;
    page += ";</script><script>if (window.ytcsi) {window.ytcsi.tick('pdr', null, '');}</script></body></html>";
    return page;
}

// With token "abc" and the defaults, the output contains
// "continuations":[{"invalidationContinuationData":{"timeoutMs":1000,"continuation":"abc"}}],"actions":...;
// timeout_ms is inserted raw, so it appears as a JSON number. Without a token, only "actions" is
// written.
std::string make_poll_response(std::string_view actions, std::optional<std::string_view> token,
                               std::optional<std::string_view> timeout_ms, std::string_view kind) {
    std::string body = R"({"responseContext":{"mainAppWebResponseContext":{"loggedOut":true}},)";
    body += R"("continuationContents":{"liveChatContinuation":{)";
    if (token) {
        body += R"("continuations":[{")" + std::string(kind) + R"(":{)";
        if (timeout_ms) body += R"("timeoutMs":)" + std::string(*timeout_ms) + ",";
        body += R"("continuation":")" + std::string(*token) + R"("}}],)";
    }
    body += R"("actions":)" + std::string(actions) + "}}}";
    return body;
}

namespace {

// Appends whole chunks until the size reaches `bytes`, so the result can overshoot by up to one
// chunk. Each chunk holds escaped quotes, braces inside strings, the text "ytInitial" and HTML
// markup. `seed` sets the first index, so separate filler blocks differ.
std::string script_filler(std::size_t bytes, unsigned seed) {
    std::string out;
    out.reserve(bytes + 256);
    for (unsigned i = seed; out.size() < bytes; ++i) {
        out += "var cfg" + std::to_string(i) + "={\"k\":\"v}]\\\"" + std::to_string(i * 7919u % 10007u) +
               "\",\"n\":[1,2,{\"x\":null}],\"ok\":true};function f" + std::to_string(i) +
               "(a){return a+\"}\"+'{'+\"ytInitial\";}\n<div class=\"style-scope ytd-app\" hidden></div>\n";
    }
    return out;
}

// For n = 3 the author is "@viewer3" and the timestamp is "171800003000". The message mixes text
// runs, a custom emoji run and a four-byte UTF-8 emoji.
std::string text_message_action(std::string_view id, std::size_t n) {
    using nlohmann::json;
    const std::string num = std::to_string(n);
    json custom = {{"emojiId", "UCkszU2WH9gy1mb0dV-11UJg/e" + num},
                   {"shortcuts", {":custom_" + num + ":"}},
                   {"isCustomEmoji", true},
                   {"image", {{"thumbnails", {{{"url", "https://yt3.ggpht.com/e" + num + "=w24-h24"}},
                                              {{"url", "https://yt3.ggpht.com/e" + num + "=w48-h48"}}}}}}};
    json runs = json::array({json{{"text", "message number " + num + " with a few words to read "}},
                             json{{"emoji", custom}},
                             json{{"text", " and an emoji \xF0\x9F\x98\x80 at https://example.invalid/x"}}});
    json badge = {{"liveChatAuthorBadgeRenderer",
                   {{"customThumbnail",
                     {{"thumbnails", {{{"url", "https://yt3.ggpht.com/m=s16"}}, {{"url", "https://yt3.ggpht.com/m=s32"}}}}}},
                    {"tooltip", "Member (1 year)"}}}};
    json renderer = {
        {"message", {{"runs", runs}}},
        {"authorName", {{"simpleText", "@viewer" + num}}},
        {"authorPhoto", {{"thumbnails", {{{"url", "https://yt4.ggpht.com/p=s32"}, {"width", 32}, {"height", 32}}}}}},
        {"authorBadges", json::array({badge})},
        {"contextMenuEndpoint", {{"liveChatItemContextMenuEndpoint", {{"params", "Q2g0S0dnb2FRMHc="}}}}},
        {"id", std::string(id)},
        {"timestampUsec", "17180000" + num + "000"},
        {"authorExternalChannelId", "UCviewerviewerviewer" + num}};
    json action = {{"addChatItemAction", {{"item", {{"liveChatTextMessageRenderer", renderer}}}, {"clientId", "CK" + num}}}};
    return action.dump();
}

}  // namespace

// For bytes = 100000, about 40000 bytes of filler come before the player data, about 30000 bytes
// of adaptiveFormats follow, and tail filler tops the page up; overshoot from the fillers and the
// closing tags can make the result longer than `bytes`.
std::string make_big_watch_page(std::size_t bytes) {
    const std::size_t before = bytes * 2 / 5;
    const std::size_t player = bytes * 3 / 10;
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><title>Big stream - YouTube</title>"
                       "<link rel=\"canonical\" href=\"https://www.youtube.com/watch?v=BigLiveVid1\"><script>";
    page += script_filler(before, 1);
    page += "</script></head><body><script>var ytInitialPlayerResponse = {\"responseContext\":{},"
            "\"playabilityStatus\":{\"status\":\"OK\"},\"streamingData\":{\"adaptiveFormats\":[";
    const std::size_t player_start = page.size();
    // Measures only what was added since player_start, so the size of the head does not count
    // toward the player budget; itag cycles through 130 to 149.
    for (unsigned i = 0; page.size() - player_start < player; ++i) {
        if (i) page += ',';
        page += "{\"itag\":" + std::to_string(130 + i % 20) +
                ",\"url\":\"https://rr1.example.invalid/videoplayback?expire=1718000000\\u0026ei=abc\\u0026id=o-A" +
                std::to_string(i) +
                "\",\"mimeType\":\"video/mp4; codecs=\\\"avc1.4d401f\\\"\",\"bitrate\":" + std::to_string(100000 + i) +
                ",\"width\":1280,\"height\":720,\"quality\":\"hd720\",\"fps\":30,\"signatureCipher\":\"s=%7D%5D\"}";
    }
    // The title holds an escaped quote and a closing brace inside a string value.
    page += "]},\"videoDetails\":{\"videoId\":\"BigLiveVid1\",\"title\":\"A very big \\\"stream\\\" }\","
            "\"isLive\":true,\"isLiveContent\":true,\"author\":\"Big Channel\"}};var meta = 1;</script><script>"
            "var ytInitialData = {\"contents\":{}};";
    // Guards against unsigned underflow when the head and player data already exceed `bytes`; the
    // filler is then empty.
    page += script_filler(bytes > page.size() ? bytes - page.size() : 0, 99991);
    page += "</script></body></html>";
    return page;
}

// Whole actions are appended until the array text reaches `bytes`; with bytes = 0 the loop never
// runs and the array is "[]".
std::string make_big_poll_response(std::size_t bytes, std::string_view prefix) {
    std::string actions = "[";
    for (std::size_t i = 0; actions.size() < bytes; ++i) {
        if (i) actions += ',';
        actions += text_message_action(std::string(prefix) + "-" + std::to_string(i), i);
    }
    actions += "]";
    return make_poll_response(actions, "bulk-next", "1000", "timedContinuationData");
}

// All fields are read by server threads and written by the test, always under `mutex`; std::less<>
// allows lookup by string_view. routed_pages makes set_page register each path only once, and the
// default fallback has no continuation.
struct YouTubePeer::Script {
    std::mutex mutex;
    std::map<std::string, HttpReply, std::less<>> pages;
    std::set<std::string> routed_pages;
    std::map<std::string, HttpReply, std::less<>> popouts;
    std::deque<HttpReply> polls;
    HttpReply poll_fallback = HttpReply::json(make_poll_response("[]", std::nullopt));
};

namespace {

// The key must be followed directly by '=', so "v" does not match "vx=1". For "is_popout=1&v=abc"
// and key "v", the result is "abc". A missing key and an empty value both give "", and no URL
// decoding is done.
std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
            return std::string(pair.substr(key.size() + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace

// owned_ is declared before server_, so it is built before server_ takes its address.
YouTubePeer::YouTubePeer(YouTubePeerOptions options)
    : owned_(std::make_unique<HttpServer>(HttpServerOptions{.tls = options.tls ? &test_certs().server : nullptr})),
      server_(owned_.get()),
      script_(std::make_shared<Script>()) {
    add_routes();
}

// owned_ stays null here; the caller keeps the server alive.
YouTubePeer::YouTubePeer(HttpServer& shared_server) : server_(&shared_server), script_(std::make_shared<Script>()) {
    add_routes();
}

YouTubePeer::~YouTubePeer() = default;

// If a route runs after the Script is gone, for example on a shared server that outlives this
// peer, weak.lock() fails and the route answers 404 "gone".
void YouTubePeer::add_routes() {
    std::weak_ptr<Script> weak = script_;
    server_->route("GET", std::string(YOUTUBE_POPOUT_PATH), [weak](const RecordedRequest& request) {
        auto script = weak.lock();
        if (!script) return HttpReply::text("gone", 404);
        std::lock_guard lock(script->mutex);
        auto it = script->popouts.find(query_value(request.query, "v"));
        // Both is_popout=1 and a scripted video id are required; any other request gets 404.
        if (query_value(request.query, "is_popout") != "1" || it == script->popouts.end()) {
            return HttpReply::text("no such video", 404);
        }
        return it->second;
    });
    server_->route("POST", std::string(YOUTUBE_POLL_PATH), [weak](const RecordedRequest&) {
        auto script = weak.lock();
        if (!script) return HttpReply::text("gone", 404);
        std::lock_guard lock(script->mutex);
        // The fallback is copied, so it repeats on every later poll, while each scripted reply is
        // moved out and served exactly once.
        if (script->polls.empty()) return script->poll_fallback;
        HttpReply reply = std::move(script->polls.front());
        script->polls.pop_front();
        return reply;
    });
}

// The reply is stored before the route exists, so pages.at(path) in the handler always finds it. A
// repeated path only replaces the reply. The route is registered after the mutex is released.
void YouTubePeer::set_page(const std::string& path, HttpReply reply) {
    bool add_route = false;
    {
        std::lock_guard lock(script_->mutex);
        script_->pages[path] = std::move(reply);
        add_route = script_->routed_pages.insert(path).second;
    }
    if (!add_route) return;
    std::weak_ptr<Script> weak = script_;
    server_->route("GET", path, [weak, path](const RecordedRequest&) {
        auto script = weak.lock();
        if (!script) return HttpReply::text("gone", 404);
        std::lock_guard lock(script->mutex);
        return script->pages.at(path);
    });
}

void YouTubePeer::set_popout(const std::string& video_id, HttpReply reply) {
    std::lock_guard lock(script_->mutex);
    script_->popouts[video_id] = std::move(reply);
}

void YouTubePeer::push_poll(HttpReply reply) {
    std::lock_guard lock(script_->mutex);
    script_->polls.push_back(std::move(reply));
}

void YouTubePeer::set_poll_fallback(HttpReply reply) {
    std::lock_guard lock(script_->mutex);
    script_->poll_fallback = std::move(reply);
}

// Keeps only requests whose path equals the poll path exactly, in the order the server returns
// them.
std::vector<RecordedRequest> YouTubePeer::polls() const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : server_->requests()) {
        if (r.path == YOUTUBE_POLL_PATH) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace wombly::test
