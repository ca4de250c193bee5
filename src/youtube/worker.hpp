// The worker thread of one YouTube source: find the live video, read its chat
// page, poll the live-chat endpoint, start over when the chat ends or fails.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/worker.hpp"
#include "events.hpp"
#include "model.hpp"
#include "net/http.hpp"
#include "repainter.hpp"
#include "store.hpp"
#include "youtube/scrape.hpp"

namespace wombly {

// Every wait of the worker; tests shorten them.
struct YouTubeTimings {
    std::chrono::milliseconds page_failed_wait{30000};
    std::chrono::milliseconds offline_wait{60000};
    std::chrono::milliseconds chat_page_failed_wait{60000};
    std::chrono::milliseconds poll_failed_wait{3000};
    std::chrono::milliseconds ended_wait{30000};
    std::chrono::milliseconds min_poll_wait{1000};
    std::chrono::milliseconds max_poll_wait{4000};
    int max_poll_failures = 5;  // the next failure in a row ends the connection
};

struct YouTubeThreadArgs {
    EventSender events;
    Source source;
    StorePtr store;
    RepainterPtr repainter;
    // Asked to stop by the owner when the source leaves every split; the
    // running thread sees the thread's own token, which this one stops too.
    std::stop_token stop;
    YouTubeTimings timings{};
};

enum class YouTubeChatState { CheckLive, FetchChatPage, Connected, Poll, Ended };

inline constexpr std::string_view YOUTUBE_BROWSER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view YOUTUBE_CONSENT_COOKIE = "SOCS=CAI; CONSENT=YES+1";

// The thread's body; returns only when the stop token ends it.
void youtube_thread_entry(YouTubeThreadArgs args);
void youtube_chat_thread(const EventSender& events, const Source& source, const StorePtr& store,
                         const RepainterPtr& repainter, const std::stop_token& stop,
                         const YouTubeTimings& timings = {});

// Starts the thread "youtube-" + the source's name among `threads`.
StartResult start_youtube_chat(WorkerThreads& threads, YouTubeThreadArgs args);

void post_youtube_status(const EventSender& events, const Source& source, const RepainterPtr& repainter,
                         std::string text, bool live, SourceConnection connection);

// Waits the duration; false, at once, when the stop is asked for (before or
// during the wait) and the thread must end.
bool sleep_unless_stopped(std::chrono::milliseconds duration, const std::stop_token& stop);

// The poll body, compact, members in the order the endpoint is sent them.
std::string youtube_poll_body(std::string_view client_version, std::string_view token);
// One poll: the parsed response or why there is none.
std::variant<nlohmann::json, HttpFailure> poll_live_chat(const LiveChatPage& page, std::string_view token);
std::variant<nlohmann::json, HttpFailure> poll_live_chat(const LiveChatPage& page, std::string_view token,
                                                         std::string_view base_url);
// The wait before the next poll: the server's pace, clamped.
std::chrono::milliseconds youtube_poll_wait(uint64_t timeout_ms, const YouTubeTimings& timings = {});

}  // namespace wombly
