// Reading YouTube's public pages: what a typed source means, whether a channel
// is live, and the values the live-chat endpoint needs. Pure text and JSON
// work; no network, clock or UI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace wombly {

// Built-in site address; "WOMBLY_YOUTUBE_URL" replaces it (tests point it at a
// loopback peer). Markers searched for inside pages keep the real host names.
inline constexpr std::string_view YOUTUBE_WEB_URL = "https://www.youtube.com";
std::string youtube_base_url();

struct YouTubeTarget {
    // A video id of 11 bytes: the worker goes straight to the popout page.
    struct VideoId {
        std::string id;
        friend bool operator==(const VideoId&, const VideoId&) = default;
    };
    // The full address of a channel's live page, read to find the live video.
    struct PageUrl {
        std::string url;
        friend bool operator==(const PageUrl&, const PageUrl&) = default;
    };
    std::variant<VideoId, PageUrl> value;
    friend bool operator==(const YouTubeTarget&, const YouTubeTarget&) = default;
};

struct Continuation {
    std::string token;
    uint64_t timeout_ms = 2000;
};

inline constexpr std::string_view DEFAULT_CLIENT_VERSION = "2.20241210.01.00";

struct LiveChatPage {
    std::string video_id;
    std::string title;
    std::optional<std::string> api_key;
    std::string client_version;
    std::vector<nlohmann::json> initial_actions;
    std::optional<Continuation> continuation;
};

inline constexpr std::string_view LIVE_CHAT_NOT_AVAILABLE = "Live chat is not available for this stream";
inline constexpr std::string_view LIVE_CHAT_TURNED_OFF = "Live chat is turned off or not available";

// Never fails: anything unrecognised is taken as a handle. Page addresses are
// built on youtube_base_url().
YouTubeTarget resolve_youtube_source(std::string_view name);
YouTubeTarget resolve_youtube_source(std::string_view name, std::string_view base_url);

// (video id, title) of the live, upcoming or canonical video of a page;
// nothing means the channel is offline.
std::optional<std::pair<std::string, std::string>> find_live_video(std::string_view page);

// The popout page's key, client version, initial items and first poll
// position, or one of the two error texts above.
std::variant<LiveChatPage, std::string> read_live_chat_page(std::string_view page, std::string video_id,
                                                            std::string title);

// First recognised poll position of a "continuations" array.
std::optional<Continuation> find_continuation(const nlohmann::json& continuations);

// The one JSON value that follows `marker` (after '=', blanks and white
// space); the rest of the page is neither copied nor parsed.
inline constexpr int MAX_JSON_DEPTH = 128;
std::optional<nlohmann::json> extract_json_after(std::string_view page, std::string_view marker);
// The text between `marker` and the next double quote, not unescaped.
std::optional<std::string> extract_quoted_after(std::string_view page, std::string_view marker);

// A poll response body as one JSON value. Members that nothing in the chat
// reads (tracking data, context menus, author photos, tickers, ...) are
// checked for syntax but not built, which roughly halves the cost of a busy
// batch; the members of an "item" are all kept, since its first one names
// the renderer. Failures read as parse_json_text's do.
std::variant<nlohmann::json, std::string> parse_live_chat_response(std::string_view body);

// Addresses of the popout page and of the poll endpoint. Every scraped or
// typed value is percent-encoded where it enters the URL.
std::string youtube_popout_url(std::string_view base_url, std::string_view video_id);
std::string youtube_poll_url(std::string_view base_url, const std::optional<std::string>& api_key);
// Percent-encodes one path segment, keeping what a path may hold as it is
// (pchar of RFC 3986) and already-encoded "%XX" triplets.
std::string encode_path_segment(std::string_view segment);

}  // namespace wombly
