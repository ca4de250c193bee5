/*
 * Runs the chat thread of one YouTube source as a loop of passes. A page target is fetched and
 * searched for a live video, while a video-id target skips that step. The popout page is then read
 * for the key, client version, initial items and first continuation, and the poll endpoint is
 * called with each returned token until no continuation comes back or failures pile up. A pass
 * that reaches the chat ends with a stream-ended line and a wait. A failed step posts a Lost
 * status with its retry wait, and an offline channel just waits. Every wait checks the stop token,
 * so any false from a step unwinds run(), while seen_ and last_video_id_ carry over from one pass
 * to the next.
 */
#include "youtube/worker.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "net/http.hpp"
#include "net/json_member.hpp"
#include "platform/platform.hpp"
#include "repainter.hpp"
#include "youtube/items.hpp"

namespace wombly {

namespace {

using nlohmann::json;

// Status texts shown for the source; OFFLINE is also the resting status after a stream ends.
constexpr std::string_view CHECKING_LIVE = "Checking if live...";
constexpr std::string_view OFFLINE = "Offline. Checking again every minute.";
constexpr std::string_view STREAM_ENDED = "Stream ended or chat closed.";

// Headers for the page GETs. The poll request sends the same agent and cookie, but a Content-Type
// instead of Accept-Language.
HttpHeaders page_headers() {
    return {{"User-Agent", std::string(YOUTUBE_BROWSER_AGENT)},
            {"Cookie", std::string(YOUTUBE_CONSENT_COOKIE)},
            {"Accept-Language", "en-US,en;q=0.9"}};
}

// Quotes text as a JSON string literal for splicing into the poll body. The replace error handler
// substitutes invalid UTF-8 instead of throwing, so a malformed scraped value cannot throw out of
// the pass.
std::string json_string(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// "Retrying in 30s.": the wait in seconds, or in milliseconds when it is no
// whole number of them.
std::string retrying_in(std::chrono::milliseconds wait) {
    // Example: 30000 ms gives "Retrying in 30s.", while 1500 ms gives "Retrying in 1500ms.".
    if (wait.count() % 1000 == 0) return "Retrying in " + std::to_string(wait.count() / 1000) + "s.";
    return "Retrying in " + std::to_string(wait.count()) + "ms.";
}

void post_line(const EventSender& events, const Source& source, std::string text) {
    events.send(UiEvent{UiEvent::Message{std::make_shared<const ChatMessage>(ChatMessage::system(source, std::move(text)))}});
}

// One worker's life; every method that returns bool returns false when the
// stop token says the thread must end.
class YouTubeWorker {
public:
    // Only references are stored, so every argument must outlive the worker; youtube_chat_thread
    // builds and runs it in one expression. The base URL is read once here, and target_ is
    // resolved against that same value.
    YouTubeWorker(const EventSender& events, const Source& source, const StorePtr& store, const RepainterPtr& repainter,
                  const std::stop_token& stop, const YouTubeTimings& timings)
        : events_(events), source_(source), store_(store), repainter_(repainter), stop_(stop), timings_(timings),
          base_url_(youtube_base_url()), target_(resolve_youtube_source(source.name, base_url_)) {}

    // A stop asked for before the thread even begins skips the first request.
    void run() {
        if (stopped()) return;
        while (true) {
            bool go_on = false;
            try {
                go_on = run_pass();
            } catch (const std::exception& e) {
                // Only the stop token may end the worker: a library failure that
                // slipped through becomes a retry, keeping what was already shown.
                go_on = retry_after(e.what(), timings_.chat_page_failed_wait);
            }
            if (!go_on) return;
        }
    }

private:
    bool stopped() const { return stop_.stop_requested(); }
    // With no store, a static default-built Store is handed to item processing instead.
    const Store& store() const {
        static const Store no_terms;
        return store_ ? *store_ : no_terms;
    }
    bool wait(std::chrono::milliseconds d) const { return sleep_unless_stopped(d, stop_); }
    void status(std::string text, bool live, SourceConnection connection) const {
        post_youtube_status(events_, source_, repainter_, std::move(text), live, connection);
    }
    // Says why and how long the worker waits before it starts over, then waits.
    // A failure after the stop was asked for is the stop's own doing (it
    // breaks off requests under way): nothing is said.
    bool retry_after(std::string_view reason, std::chrono::milliseconds d) const {
        if (stopped()) return false;
        // Example: reason "X" with a 30000 ms wait shows "X. Retrying in 30s." and marks the
        // source Lost.
        status(std::string(reason) + ". " + retrying_in(d), false, SourceConnection::Lost);
        return wait(d);
    }

    // One connection attempt; returns what the last wait returned, so true means run another pass.
    bool run_pass() {
        std::string video_id;
        std::string title;
        if (const auto* page_target = std::get_if<YouTubeTarget::PageUrl>(&target_.value)) {
            // Checking whether the channel is live.
            status(std::string(CHECKING_LIVE), false, SourceConnection::Unchanged);
            const HttpText page = http_get_text(page_target->url, page_headers());
            if (!page.ok()) {
                // A channel page failure waits page_failed_wait (30 s by default), while popout
                // failures use the longer chat_page_failed_wait.
                return retry_after("Could not reach YouTube (" + page.error->text + ")", timings_.page_failed_wait);
            }
            auto live = find_live_video(page.body);
            if (!live) {
                // Reached and merely waiting to go live.
                status(std::string(OFFLINE), false, SourceConnection::Fine);
                // Offline returns straight after the wait, so no "Stream ended" line is posted and
                // the next pass checks again.
                return wait(timings_.offline_wait);
            }
            video_id = std::move(live->first);
            title = std::move(live->second);
        } else {
            // A typed video id has no title, so the connect line below shows the id instead.
            video_id = std::get<YouTubeTarget::VideoId>(target_.value).id;
        }
        if (stopped()) return false;

        // Reading the popout page.
        const HttpText popout = http_get_text(youtube_popout_url(base_url_, video_id), page_headers());
        if (!popout.ok()) return retry_after(popout.error->text, timings_.chat_page_failed_wait);
        // video_id and title are moved into the page here; from now on only page.video_id holds
        // them.
        auto read = read_live_chat_page(popout.body, std::move(video_id), std::move(title));
        if (const std::string* error = std::get_if<std::string>(&read)) {
            return retry_after(*error, timings_.chat_page_failed_wait);
        }
        LiveChatPage& page = std::get<LiveChatPage>(read);
        if (stopped()) return false;

        // Connected.
        if (page.video_id != last_video_id_) {
            post_line(events_, source_,
                      page.title.empty() ? "Live chat connected (" + page.video_id + ")" : "Live: " + page.title);
            last_video_id_ = page.video_id;
        }
        status(page.title.empty() ? std::string("Live") : page.title, true, SourceConnection::Fine);
        // Initial items are shown and painted at once, before the first poll wait.
        process_youtube_actions(page.initial_actions, source_, store(), events_, seen_);
        repaint_now(repainter_);
        // The page outlives this point in the poll loop, but its initial items are not needed
        // again.
        page.initial_actions.clear();

        // With no first continuation there is nothing to poll and the pass goes straight to
        // ended().
        if (page.continuation) {
            if (!poll(page)) return false;
        }
        return ended();
    }

    // Returns when the chat ended or the connection was lost.
    bool poll(const LiveChatPage& page) {
        // The token is replaced by each response's next continuation.
        std::string token = page.continuation->token;
        int failures = 0;
        while (true) {
            if (stopped()) return false;
            auto result = poll_live_chat(page, token, base_url_);
            if (const HttpFailure* failure = std::get_if<HttpFailure>(&result)) {
                // A failure after the stop was asked for is not counted or reported.
                if (stopped()) return false;
                // With max_poll_failures 5, failures one to five wait and retry, and the sixth in
                // a row reports Lost. Returning true still leads run_pass to ended().
                if (++failures > timings_.max_poll_failures) {
                    status("Chat connection lost (" + failure->text + ")", false, SourceConnection::Lost);
                    return true;
                }
                if (!wait(timings_.poll_failed_wait)) return false;
                continue;
            }
            const json& response = std::get<json>(result);
            const json& chat = member(member(response, "continuationContents"), "liveChatContinuation");
            const json& actions = member(chat, "actions");
            // A response without an actions array posts nothing but still yields its continuation.
            if (actions.is_array()) {
                const size_t built =
                    process_youtube_actions(actions.get_ref<const json::array_t&>(), source_, store(), events_, seen_);
                // A paced repaint is asked for only when at least one item was built.
                if (built > 0 && repainter_) request_paced_repaint(*repainter_);
            }
            std::optional<Continuation> next = find_continuation(member(chat, "continuations"));
            // No continuation in a good response means the chat is over.
            if (!next) return true;
            token = std::move(next->token);
            if (!wait(youtube_poll_wait(next->timeout_ms, timings_))) return false;
            // The failure count is reset only after a good response and its full wait.
            failures = 0;
        }
    }

    // Runs after a normal end and after a lost connection; Unchanged keeps a Lost marker visible
    // until the next pass.
    bool ended() {
        post_line(events_, source_, std::string(STREAM_ENDED));
        // After a lost connection too: what it says holds until the next pass.
        status(std::string(OFFLINE), false, SourceConnection::Unchanged);
        return wait(timings_.ended_wait);
    }

    const EventSender& events_;
    const Source& source_;
    const StorePtr& store_;
    const RepainterPtr& repainter_;
    const std::stop_token& stop_;
    const YouTubeTimings& timings_;
    const std::string base_url_;
    const YouTubeTarget target_;
    // Handed to every process_youtube_actions call across passes and polls of this worker.
    SeenItemIds seen_;
    std::string last_video_id_;
};

}  // namespace

// Example with the defaults 1000 and 4000: a 2000 ms timeout stays 2000, 10000 becomes 4000 and 0
// becomes 1000. The max() keeps high at least low, as std::clamp requires.
std::chrono::milliseconds youtube_poll_wait(uint64_t timeout_ms, const YouTubeTimings& timings) {
    const auto low = static_cast<uint64_t>(timings.min_poll_wait.count());
    const auto high = static_cast<uint64_t>(std::max(timings.max_poll_wait, timings.min_poll_wait).count());
    return std::chrono::milliseconds(std::clamp(timeout_ms, low, high));
}

bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    return wait_unless_stopped(stop, duration);
}

void post_youtube_status(const EventSender& events, const Source& source, const RepainterPtr& repainter,
                         std::string text, bool live, SourceConnection connection) {
    events.send(UiEvent{UiEvent::SourceStatus{source, std::move(text), live, connection}});
    repaint_now(repainter);
}

// Example: version "v" and token "t" give
// {"context":{"client":{"clientName":"WEB","clientVersion":"v","hl":"en"}},"continuation":"t"}.
std::string youtube_poll_body(std::string_view client_version, std::string_view token) {
    return R"({"context":{"client":{"clientName":"WEB","clientVersion":)" + json_string(client_version) +
           R"(,"hl":"en"}},"continuation":)" + json_string(token) + "}";
}

// Same poll, against the site address youtube_base_url() returns.
std::variant<json, HttpFailure> poll_live_chat(const LiveChatPage& page, std::string_view token) {
    return poll_live_chat(page, token, youtube_base_url());
}

std::variant<json, HttpFailure> poll_live_chat(const LiveChatPage& page, std::string_view token,
                                               std::string_view base_url) {
    HttpRequest request;
    request.method = "POST";
    request.url = youtube_poll_url(base_url, page.api_key);
    request.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", std::string(YOUTUBE_BROWSER_AGENT)},
                       {"Cookie", std::string(YOUTUBE_CONSENT_COOKIE)}};
    request.body = youtube_poll_body(page.client_version, token);
    request.body_limit = HTTP_TEXT_LIMIT;
    request.skip_error_body = true;

    HttpResult result = HTTP_AGENT.send(request);
    // A transport failure is passed on as it is.
    if (HttpFailure* error = std::get_if<HttpFailure>(&result)) return std::move(*error);
    const HttpResponse& response = std::get<HttpResponse>(result);
    // A response that http_response_failure reports as failed becomes that failure.
    if (auto failure = http_response_failure(response)) return std::move(*failure);
    auto parsed = parse_live_chat_response(response.body);
    // A body that does not parse becomes a BadBody failure carrying the parser's message.
    if (std::string* error = std::get_if<std::string>(&parsed))
        return HttpFailure{HttpFailureKind::BadBody, std::move(*error), 0, {}};
    return std::move(std::get<json>(parsed));
}

void youtube_chat_thread(const EventSender& events, const Source& source, const StorePtr& store,
                         const RepainterPtr& repainter, const std::stop_token& stop, const YouTubeTimings& timings) {
    YouTubeWorker(events, source, store, repainter, stop, timings).run();
}

void youtube_thread_entry(YouTubeThreadArgs args) {
    youtube_chat_thread(args.events, args.source, args.store, args.repainter, args.stop, args.timings);
}

StartResult start_youtube_chat(WorkerThreads& threads, YouTubeThreadArgs args) {
    // The owner's token is copied before args is moved into the lambda.
    std::stop_token owner_stop = args.stop;
    return threads.start(
        [a = std::move(args)](std::stop_token stop) mutable {
            platform::set_current_thread_name("youtube-" + a.source.name);
            // The worker waits on the thread's own token instead of the owner's; the header says
            // the owner's stop reaches this one too.
            a.stop = std::move(stop);
            youtube_thread_entry(std::move(a));
        },
        std::move(owner_stop));
}

}  // namespace wombly
