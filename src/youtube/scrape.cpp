/*
 * Reads YouTube pages and chat responses by text search instead of an HTML parser. User input
 * resolves to a video id or a channel live-page URL, and page HTML is searched for fixed markers.
 * Each embedded JSON value's end is found by bracket scanning, and only that slice is parsed.
 * find_live_video picks the video, and read_live_chat_page takes the API key, client version,
 * first actions and continuation from the chat page. Poll bodies go through
 * parse_live_chat_response, whose SAX builder drops members no chat code reads.
 */
#include "youtube/scrape.hpp"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "model.hpp"
#include "net/http.hpp"
#include "net/json_member.hpp"
#include "platform/platform.hpp"

namespace wombly {

namespace {

using nlohmann::json;

// Markers as they appear on the real site, whatever base URL requests use.
constexpr std::array<std::string_view, 5> VIDEO_ID_MARKERS = {"watch?v=", "&v=", "youtu.be/", "/live/",
                                                              "/shorts/"};
// Text after this is taken as a channel path, so it is tried only after every video-id form has
// failed.
constexpr std::string_view CHANNEL_PAGE_MARKER = "youtube.com/";
constexpr std::array<std::string_view, 3> CHANNEL_PATH_SUFFIXES = {"/live", "/streams", "/featured"};
constexpr std::string_view PLAYER_DATA_MARKER = "ytInitialPlayerResponse = ";
constexpr std::string_view CANONICAL_LINK_MARKER = "<link rel=\"canonical\" href=\"https://www.youtube.com/watch?v=";
constexpr std::string_view API_KEY_MARKER = "\"INNERTUBE_API_KEY\":\"";
constexpr std::string_view CLIENT_VERSION_MARKER = "\"INNERTUBE_CLIENT_VERSION\":\"";
constexpr std::array<std::string_view, 3> INITIAL_DATA_MARKERS = {"window[\"ytInitialData\"] = ",
                                                                  "var ytInitialData = ", "ytInitialData\"] = "};

constexpr size_t VIDEO_ID_LENGTH = 11;
constexpr size_t CHANNEL_ID_LENGTH = 24;

bool is_true(const json& v) { return v.is_boolean() && v.get<bool>(); }

// Exactly 11 letters, digits, '-' or '_', such as "abcdefghijk"; text starting with "UC" is
// refused even at this length.
bool is_plain_video_id(std::string_view t) {
    if (t.size() != VIDEO_ID_LENGTH || t.starts_with("UC")) return false;
    for (char ch : t) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// Encodes each '/'-separated piece and rejoins them, so "c/My Name" keeps its slash while the
// space is escaped; "a//b" keeps both slashes.
std::string encode_path(std::string_view path) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        out += encode_path_segment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

bool ends_json_literal(char c) {
    switch (c) {
        case '"': case ',': case ':': case '[': case ']': case '{': case '}': return true;
        default: return is_ascii_white_space(c);
    }
}

// End (one past) of the JSON value starting at `begin`, found without parsing:
// strings and escapes are skipped so brackets inside them do not count.
std::optional<size_t> scan_json_value_end(std::string_view text, size_t begin) {
    const size_t n = text.size();
    if (begin >= n) return std::nullopt;
    const char first = text[begin];
    if (first == '{' || first == '[') {
        int depth = 0;
        bool in_string = false;
        for (size_t i = begin; i < n; ++i) {
            const char c = text[i];
            if (in_string) {
                if (c == '\\') ++i;
                else if (c == '"') in_string = false;
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (++depth > MAX_JSON_DEPTH) return std::nullopt;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
        }
        return std::nullopt;
    }
    if (first == '"') {
        for (size_t i = begin + 1; i < n; ++i) {
            if (text[i] == '\\') ++i;
            else if (text[i] == '"') return i + 1;
        }
        return std::nullopt;
    }
    size_t i = begin;
    while (i < n && !ends_json_literal(text[i])) ++i;
    return i;
}

// Keys that no part of the chat reads, wherever they stand. They are large
// in real responses (nested tracking and menu data on every item).
bool is_unread_member(std::string_view key) {
    static constexpr std::array<std::string_view, 21> UNREAD = {
        "responseContext", "frameworkUpdates", "trackingParams", "clientId", "authorPhoto", "contextMenuEndpoint",
        "contextMenuAccessibility", "accessibility", "searchTerms", "timestampText", "loggingDirectives",
        "sticker", "addLiveChatTickerItemAction", "addBannerToLiveChatCommand", "removeBannerForLiveChatCommand",
        "showLiveChatTooltipCommand", "updateLiveChatPollAction", "showLiveChatActionPanelAction",
        "closeLiveChatActionPanelAction", "replaceChatItemAction", "liveChatReportModerationStateCommand"};
    for (std::string_view unread : UNREAD) {
        if (key == unread) return true;
    }
    return false;
}

// Builds the value from parser events, moving every text into place and
// leaving out the members above (their values are still checked for syntax).
class LiveChatResponseBuilder {
public:
    json root;

    // Scalars go through place, which drops them while skipping and otherwise stores them in the
    // current slot.
    bool null() { return place(json(nullptr)); }
    bool boolean(bool v) { return place(json(v)); }
    bool number_integer(json::number_integer_t v) { return place(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return place(json(v)); }
    bool string(std::string& v) { return place(json(std::move(v))); }
    bool binary(json::binary_t&) { return true; }  // JSON text holds none

    // The stack pointers stay valid because only the innermost container grows while it is on top.
    // An array's push_back can move elements only after its child has been popped, and map nodes
    // do not move. Only an object directly after the key "item" keeps every member.
    bool start_object(std::size_t) {
        if (skip_container()) return true;
        json* object = slot(json(json::value_t::object));
        containers_.push_back({object, next_is_item_});
        next_is_item_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_container()) return true;
        json* array = slot(json(json::value_t::array));
        containers_.push_back({array, false});
        next_is_item_ = false;
        return true;
    }
    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    // An unread key on an ordinary object creates no member, so it is absent from the result.
    // Otherwise member_slot_ points at the new member until its value arrives.
    bool key(std::string& k) {
        if (skip_depth_ > 0) return true;
        const Container& top = containers_.back();
        if (!top.keeps_every_member && is_unread_member(k)) {
            skip_next_ = true;
            return true;
        }
        next_is_item_ = k == "item";
        // A repeated key replaces the earlier value, as the plain parser does.
        member_slot_ = &top.value->get_ref<json::object_t&>()[std::move(k)];
        return true;
    }

    // False stops the parse, so sax_parse returns false and the plain parser takes over.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // One open container: where it lives in the result and whether its own keys bypass
    // is_unread_member.
    struct Container {
        json* value;
        bool keeps_every_member;  // an "item": its first member names the renderer
    };

    // True while inside (or entering) a value that is left out.
    bool skip_container() {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            skip_depth_ = 1;
            return true;
        }
        return false;
    }
    // While skipping, an end only lowers the count, so the dropped value's own end reaches zero
    // without popping containers_.
    bool end_container() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        containers_.pop_back();
        return true;
    }
    // Placing clears next_is_item_, so "item" marks only the value right after it.
    bool place(json value) {
        if (skip_depth_ > 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        slot(std::move(value));
        next_is_item_ = false;
        return true;
    }
    // The root when no container is open, otherwise the array's new last element or the member set
    // by the last key. The returned pointer is what a new container pushes.
    json* slot(json value) {
        if (containers_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& top = *containers_.back().value;
        if (top.is_array()) {
            auto& array = top.get_ref<json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_slot_ = std::move(value);
        return member_slot_;
    }

    std::vector<Container> containers_;
    json* member_slot_ = nullptr;
    // Open levels of the dropped container; skip_next_ marks that the next value, scalar or
    // container, is dropped.
    int skip_depth_ = 0;
    bool skip_next_ = false;
    bool next_is_item_ = false;
};

}  // namespace

std::string youtube_base_url() { return platform::service_url("WOMBLY_YOUTUBE_URL", YOUTUBE_WEB_URL); }

// Unreserved characters, sub-delimiters, ':' and '@' are kept, as is each '%' with two hex digits
// after it. Every other byte, including each byte of a multibyte character, is escaped alone, so
// "a b%2F" escapes only the space.
std::string encode_path_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (size_t i = 0; i < segment.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(segment[i]);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        const bool path_char = std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        // A link pasted from a browser is often encoded already; keep its escapes.
        const bool escape = c == '%' && i + 2 < segment.size() && hex_digit_value(segment[i + 1]) >= 0 &&
                            hex_digit_value(segment[i + 2]) >= 0;
        if (unreserved || path_char || escape) {
            out += static_cast<char>(c);
        } else {
            append_percent_escape(out, c);
        }
    }
    return out;
}

YouTubeTarget resolve_youtube_source(std::string_view name) { return resolve_youtube_source(name, youtube_base_url()); }

// Video markers come first, so a watch link, which also contains "youtube.com/", gives the video;
// then a bare id, a youtube.com path, a "UC" channel id, and a handle. A marker whose id run is
// not exactly 11 long is passed over: "youtube.com/@x/live/" falls through to the channel path.
YouTubeTarget resolve_youtube_source(std::string_view name, std::string_view base_url) {
    const std::string_view t = trim_unicode_white_space(name);

    for (std::string_view marker : VIDEO_ID_MARKERS) {
        const size_t at = t.find(marker);
        if (at == std::string_view::npos) continue;
        const std::string_view run = leading_id_run(t.substr(at + marker.size()));
        if (run.size() == VIDEO_ID_LENGTH) return {YouTubeTarget::VideoId{std::string(run)}};
    }

    if (is_plain_video_id(t)) return {YouTubeTarget::VideoId{std::string(t)}};

    const std::string base(base_url);
    if (const size_t at = t.find(CHANNEL_PAGE_MARKER); at != std::string_view::npos) {
        // "youtube.com/@name/streams/" loses its trailing slash and "/streams", giving base +
        // "/@name/live"; repeats such as "/live/live" are stripped too.
        std::string_view path = t.substr(at + CHANNEL_PAGE_MARKER.size());
        while (path.ends_with('/')) path.remove_suffix(1);
        if (const size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
        if (const size_t h = path.find('#'); h != std::string_view::npos) path = path.substr(0, h);
        for (std::string_view suffix : CHANNEL_PATH_SUFFIXES) {
            while (path.ends_with(suffix)) path.remove_suffix(suffix.size());
        }
        return {YouTubeTarget::PageUrl{base + "/" + encode_path(path) + "/live"}};
    }

    if (t.size() == CHANNEL_ID_LENGTH && t.starts_with("UC")) {
        return {YouTubeTarget::PageUrl{base + "/channel/" + encode_path_segment(t) + "/live"}};
    }

    std::string_view handle = t;
    while (handle.starts_with('@')) handle.remove_prefix(1);
    return {YouTubeTarget::PageUrl{base + "/@" + encode_path_segment(handle) + "/live"}};
}

// Only the marker's first occurrence is tried; equals signs, spaces and white space before the
// value are skipped.
std::optional<json> extract_json_after(std::string_view page, std::string_view marker) {
    const size_t at = page.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + marker.size();
    while (i < page.size() && (page[i] == '=' || page[i] == ' ')) ++i;
    while (i < page.size() && is_ascii_white_space(page[i])) ++i;
    const std::optional<size_t> end = scan_json_value_end(page, i);
    if (!end) return std::nullopt;
    const std::string_view slice = page.substr(i, *end - i);
    json value = json::parse(slice.begin(), slice.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Copies up to the next double quote without unescaping; with no quote after the marker there is
// nothing.
std::optional<std::string> extract_quoted_after(std::string_view page, std::string_view marker) {
    const size_t at = page.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + marker.size();
    const size_t quote = page.find('"', from);
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(page.substr(from, quote - from));
}

// The player data wins when videoId is a string and any of isLive, isUpcoming or isLiveContent is
// true. Otherwise the canonical watch link gives the id with an empty title.
std::optional<std::pair<std::string, std::string>> find_live_video(std::string_view page) {
    if (const std::optional<json> player = extract_json_after(page, PLAYER_DATA_MARKER)) {
        const json& details = member(*player, "videoDetails");
        const json& video_id = member(details, "videoId");
        if (video_id.is_string() && (is_true(member(details, "isLive")) || is_true(member(details, "isUpcoming")) ||
                                     is_true(member(details, "isLiveContent")))) {
            const json& title = member(details, "title");
            return std::pair{video_id.get<std::string>(), title.is_string() ? title.get<std::string>() : std::string()};
        }
    }
    if (std::optional<std::string> id = extract_quoted_after(page, CANONICAL_LINK_MARKER)) {
        return std::pair{std::move(*id), std::string()};
    }
    return std::nullopt;
}

// A missing API key is allowed, and the client version falls back to DEFAULT_CLIENT_VERSION.
// Markers are tried in order, and the first whose value parses is used.
std::variant<LiveChatPage, std::string> read_live_chat_page(std::string_view page, std::string video_id,
                                                            std::string title) {
    LiveChatPage out;
    out.api_key = extract_quoted_after(page, API_KEY_MARKER);
    out.client_version =
        extract_quoted_after(page, CLIENT_VERSION_MARKER).value_or(std::string(DEFAULT_CLIENT_VERSION));

    std::optional<json> data;
    for (std::string_view marker : INITIAL_DATA_MARKERS) {
        data = extract_json_after(page, marker);
        if (data) break;
    }
    if (!data) return std::string(LIVE_CHAT_NOT_AVAILABLE);

    const json& renderer = member(member(*data, "contents"), "liveChatRenderer");
    if (renderer.is_null()) return std::string(LIVE_CHAT_TURNED_OFF);

    if (renderer.is_object()) {
        // The parsed page is ours alone: take the items instead of copying them.
        json& owned = (*data)["contents"]["liveChatRenderer"];
        // renderer refers into the same data; the continuations read below lie beside actions and
        // are untouched by the move.
        if (auto it = owned.find("actions"); it != owned.end() && it->is_array()) {
            out.initial_actions = std::move(it->get_ref<json::array_t&>());
        }
    }
    out.continuation = find_continuation(member(renderer, "continuations"));
    out.video_id = std::move(video_id);
    out.title = std::move(title);
    return out;
}

// Elements are tried in order, and within each the keys as listed; the first object with a string
// token wins. timeoutMs counts only as an unsigned or non-negative integer.
std::optional<Continuation> find_continuation(const json& continuations) {
    static constexpr std::array<std::string_view, 4> KEYS = {
        "invalidationContinuationData", "timedContinuationData", "reloadContinuationData",
        "liveChatReplayContinuationData"};
    if (!continuations.is_array() || continuations.empty()) return std::nullopt;
    for (const json& element : continuations) {
        for (std::string_view key : KEYS) {
            const json& data = member(element, key);
            if (!data.is_object()) continue;
            const json& token = member(data, "continuation");
            if (!token.is_string()) continue;
            Continuation c;
            c.token = token.get<std::string>();
            const json& timeout = member(data, "timeoutMs");
            if (timeout.is_number_unsigned()) {
                c.timeout_ms = timeout.get<uint64_t>();
            } else if (timeout.is_number_integer() && timeout.get<int64_t>() >= 0) {
                c.timeout_ms = static_cast<uint64_t>(timeout.get<int64_t>());
            }
            return c;
        }
    }
    return std::nullopt;
}

std::variant<json, std::string> parse_live_chat_response(std::string_view body) {
    LiveChatResponseBuilder builder;
    bool parsed = false;
    try {
        // An exception counts as failure, as a false return does.
        parsed = json::sax_parse(body.begin(), body.end(), &builder);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (parsed) return std::move(builder.root);
    // Failures are rare: the plain parser words them the same way as every
    // other JSON body of the program.
    return parse_json_text(body);
}

std::string youtube_popout_url(std::string_view base_url, std::string_view video_id) {
    return std::string(base_url) + "/live_chat?is_popout=1&v=" + url_encode(video_id);
}

// The key is added, URL-encoded, only when the page gave one.
std::string youtube_poll_url(std::string_view base_url, const std::optional<std::string>& api_key) {
    if (api_key) {
        return std::string(base_url) + "/youtubei/v1/live_chat/get_live_chat?key=" + url_encode(*api_key) +
               "&prettyPrint=false";
    }
    return std::string(base_url) + "/youtubei/v1/live_chat/get_live_chat?prettyPrint=false";
}

}  // namespace wombly
