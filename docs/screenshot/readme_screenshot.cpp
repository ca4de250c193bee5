// Makes the README's screenshot: the real program under a private X server,
// logged in, with one tab of two splits (a Twitch channel; a Twitch channel
// and its YouTube live chat merged), fed a made-up chat by the loopback peers
// the end-to-end tests use. Its emotes, badges and emoji are the pictures of
// docs/screenshot/images (drawn by draw-images.sh).
//
//   readme_screenshot [OUT.png]      default: docs/twitch-and-youtube.png
//
// It waits for every picture to be on screen, so the shot never shows a line
// still waiting for its images; animated ones are caught wherever they are.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "peers/youtube_peer.hpp"
#include "support/e2e_support.hpp"
#include "support/test_files.hpp"

namespace wombly::screenshot {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::HttpReply;
using test::RecordedRequest;

// Used to find the program's window for grabbing and closing. The width and height go into
// settings.json and also set the Xvfb screen size, so the window at position 0,0 fills the whole
// screen.
constexpr const char* WINDOW_TITLE = "Wombly Jabberloom";
constexpr int WINDOW_WIDTH = 920;
constexpr int WINDOW_HEIGHT = 600;
// Both logins are also spelled out literally in write_settings and serve_recent_messages, so all
// three places must change together.
constexpr std::string_view LEFT_CHANNEL = "pixelfern";
constexpr std::string_view RIGHT_CHANNEL = "orskwombly";
constexpr std::string_view YOUTUBE_CHANNEL = "@OrskWombly";
// serve_youtube registers the popout page under this id.
constexpr std::string_view LIVE_VIDEO = "LiveVid0001";  // the video of the peer's live page

// An 8-bit colour searched for pixel by pixel in a grabbed screen.
struct Rgb {
    uint8_t r, g, b;
};

// One picture: the path the program asks for, its file, and the colour of
// its largest flat fill with how many pixels of it show when it is drawn.
struct Picture {
    std::string path;
    const char* file;
    Rgb key;
    // Minimum count that every_picture_drawn requires. It is small where the key fill covers
    // little of the drawn picture, for example 6 for partyHat.
    size_t pixels_when_drawn;
};

// The badges the program knows without asking, by the image ids it asks
// Twitch's image host for.
constexpr std::pair<const char*, const char*> BUILTIN_BADGES[] = {
    {"5527c58c-fb7d-422d-b71b-f309dcb85cc1", "badge-broadcaster.png"},
    {"3267646d-33f0-4b17-b3df-f923a41db1d0", "badge-moderator.png"},
    {"b817aba4-fad8-49e2-b88a-7cc744dfa6ec", "badge-vip.png"},
    {"d12a2e27-16f6-41d0-ab77-b780518f00a3", "badge-partner.png"},
    {"bbbe0db0-a598-423e-86d0-f9fb98ca1933", "badge-premium.png"},
    {"511b78a9-ab37-472f-9569-457753bbe7d3", "badge-founder.png"},
};

// id appears in the emotes tag and in the emote's CDN path; code is the word in chat text that
// stands for the emote.
struct TwitchEmote {
    const char* id;
    const char* code;
};
// Each id must match a /cdn/emoticons/v2/<id>/ path in pictures(), or the emote would be requested
// at a path no route serves.
constexpr TwitchEmote TWITCH_EMOTES[] = {{"301001", "orskHi"}, {"301002", "orskLove"}, {"301003", "orskHype"}};

// Builds a new list on each call. The six built-in badges are appended with paths
// /cdn/badges/v1/<id>/1, a key taken from builtin_keys in the same order, and a threshold of 40
// pixels.
std::vector<Picture> pictures() {
    std::vector<Picture> out = {
        {"/cdn/emoticons/v2/301001/default/dark/1.0", "orskHi.png", {0xf6, 0xc4, 0x33}, 100},
        {"/cdn/emoticons/v2/301002/default/dark/1.0", "orskLove.png", {0xe8, 0x45, 0x5a}, 100},
        {"/cdn/emoticons/v2/301003/default/dark/1.0", "orskHype.gif", {0xf2, 0xbe, 0x2e}, 100},
        {"/bttv/emote/b01/1x", "CatNod.gif", {0x9a, 0xa3, 0xad}, 100},
        {"/bttv/emote/b02/1x", "PogFace.png", {0xf4, 0xa5, 0x41}, 100},
        {"/bttv/emote/b03/1x", "SadWomb.png", {0x8d, 0x7a, 0x66}, 100},
        {"/ffz/701/1", "LAUGH.png", {0xf9, 0xca, 0x3a}, 80},
        {"/7tv/s01/1x.webp", "vibeJam.webp", {0xb4, 0x8e, 0xf0}, 80},
        {"/7tv/s02/1x.webp", "wideWomb.webp", {0x9b, 0x85, 0x70}, 200},
        {"/7tv/s03/1x.webp", "partyHat.webp", {0x3f, 0xc1, 0xc9}, 6},
        {"/emoji/1f602.png", "1f602.png", {0xfb, 0xc9, 0x3d}, 30},
        {"/emoji/2764.png", "2764.png", {0xdd, 0x2e, 0x44}, 30},
        {"/emoji/1f525.png", "1f525.png", {0xf4, 0x90, 0x0c}, 20},
        {"/emoji/1f389.png", "1f389.png", {0xd9, 0x3a, 0x4a}, 10},
        {"/images/yt-wombat.png", "yt-wombat.png", {0x8f, 0x7a, 0x63}, 40},
        {"/images/yt-member.png", "yt-member.png", {0x2b, 0xa6, 0x40}, 60},
        {"/images/badge-subscriber-0.png", "badge-subscriber-0.png", {0x7d, 0x5f, 0xd6}, 60},
        {"/images/badge-subscriber-3.png", "badge-subscriber-3.png", {0x2f, 0x8f, 0xb8}, 60},
        {"/images/badge-subscriber-12.png", "badge-subscriber-12.png", {0xe0, 0xa4, 0x26}, 60},
    };
    // builtin_keys[i] belongs to BUILTIN_BADGES[i]. Both arrays have six entries, and the loop
    // indexes both by the size of BUILTIN_BADGES.
    const Rgb builtin_keys[] = {{0xe4, 0x25, 0x2b}, {0x1f, 0x9e, 0x3a}, {0xd6, 0x25, 0x9e},
                                {0x80, 0x45, 0xf0}, {0x1f, 0x6f, 0xd1}, {0xd9, 0x9a, 0x22}};
    for (size_t i = 0; i < std::size(BUILTIN_BADGES); ++i)
        out.push_back({std::string("/cdn/badges/v1/") + BUILTIN_BADGES[i].first + "/1", BUILTIN_BADGES[i].second,
                       builtin_keys[i], 40});
    return out;
}

// Reads the whole file in binary mode, so image bytes pass through unchanged.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Anything not ending in .gif or .webp is served as PNG.
const char* content_type_of(std::string_view file) {
    if (file.ends_with(".gif")) return "image/gif";
    if (file.ends_with(".webp")) return "image/webp";
    return "image/png";
}

// ---- Chat lines as the services send them

struct Chatter {
    // name is the display name; login_of lowercases it for the IRC prefix and the reply-parent
    // login.
    const char* name;
    const char* color;
    const char* user_id;
    const char* badges;  // the IRC "badges" tag
};

// The badge sets used here are subscriber 0, 3 and 12, broadcaster, moderator, vip, premium,
// founder and partner. Each has an image among pictures() or serve_twitch_api's subscriber
// versions; LANTERN has no badges.
constexpr Chatter FERN{"pixelfern", "#7FD17A", "5101", "broadcaster/1,subscriber/12"};
constexpr Chatter MOSSY{"mossy_tea", "#E8A33D", "5102", "subscriber/3"};
constexpr Chatter NIGHTJAR{"Nightjar_", "#5DA9E9", "5103", "moderator/1,subscriber/12"};
constexpr Chatter BRAMBLE{"brambleberry", "#D96BA0", "5104", "subscriber/0"};
constexpr Chatter KESTREL{"quietkestrel", "#B28DFF", "5105", "vip/1,subscriber/3"};
constexpr Chatter LANTERN{"lanternfish77", "#3CB6A6", "5106", ""};
constexpr Chatter OATCAKE{"oatcake_ok", "#F06A5D", "5107", "premium/1"};
constexpr Chatter DRIFTWOOD{"driftwood_dan", "#C7B24A", "5108", "founder/0"};
constexpr Chatter ORSK{"OrskWombly", "#E07B39", "5201", "broadcaster/1,partner/1"};
constexpr Chatter MOTH{"tundra_moth", "#8FB3FF", "5202", "subscriber/3"};

// `text` as an IRC tag value.
std::string tag_escaped(std::string_view text) {
    // Escapes a space as \s, ';' as \: and a backslash as \\. For example "a b;c" becomes
    // "a\sb\:c". Every other byte passes through unchanged.
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "\\s";
        else if (c == ';')
            out += "\\:";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The "emotes" tag for the Twitch emote codes among the words of `text`
// (positions count characters, not bytes).
std::string emotes_tag(std::string_view text) {
    // For each emote in TWITCH_EMOTES, the text is split on single spaces and exact word matches
    // are recorded as start-end ranges. "good morning chat orskHi" gives "301001:18-23". "orskHype
    // orskHype orskHype" gives "301003:0-7,9-16,18-25". Ranges of one emote are joined by ',' and
    // different emotes by '/'.
    std::string tag;
    for (const TwitchEmote& emote : TWITCH_EMOTES) {
        std::string ranges;
        size_t chars = 0;
        for (size_t at = 0; at < text.size();) {
            // For the last word find returns npos, and min clamps the end to the text's size.
            const size_t end = std::min(text.find(' ', at), text.size());
            const std::string_view word = text.substr(at, end - at);
            size_t word_chars = 0;
            // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a four-byte
            // emoji adds 1.
            for (char c : word) word_chars += (uint8_t(c) & 0xC0) != 0x80;
            if (word == emote.code)
                ranges +=
                    (ranges.empty() ? "" : ",") + std::to_string(chars) + "-" + std::to_string(chars + word_chars - 1);
            // The +1 is the separating space; two spaces in a row would still count as one empty
            // word plus its space.
            chars += word_chars + 1;
            // After the last word, at becomes size + 1, which ends the loop.
            at = end + 1;
        }
        if (!ranges.empty()) tag += (tag.empty() ? "" : "/") + std::string(emote.id) + ":" + ranges;
    }
    return tag;
}

// Each byte is cast to uint8_t so non-ASCII bytes reach tolower as non-negative values.
std::string login_of(const Chatter& who) {
    std::string login(who.name);
    std::transform(login.begin(), login.end(), login.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
    return login;
}

// The line being answered: its author and body go into the reply-parent tags.
struct Reply {
    const Chatter* to;
    const char* body;
};

// Milliseconds since the epoch, the unit of tmi-sent-ts. youtube_renderer multiplies it by 1000
// for timestampUsec.
int64_t unix_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Returns the line without CRLF. play appends one when sending, and the recent-messages history
// uses the strings as they are.
std::string privmsg(const Chatter& who, std::string_view channel, std::string_view text,
                    std::chrono::system_clock::time_point sent, const Reply* reply = nullptr) {
    // Shared by all calls in the process, so every line gets a distinct id "line-N", with N
    // starting at 1.
    static int serial = 0;
    const std::string login = login_of(who);
    std::string tags = "@badge-info=;badges=" + std::string(who.badges) + ";color=" + who.color +
                       ";display-name=" + who.name + ";emotes=" + emotes_tag(text) + ";id=line-" +
                       std::to_string(++serial) + ";tmi-sent-ts=" + std::to_string(unix_ms(sent)) +
                       ";user-id=" + who.user_id;
    if (reply) {
        // reply-parent-msg-id is built from this line's own serial, so each reply gets a distinct
        // parent id, "parent-N".
        tags += ";reply-parent-display-name=" + std::string(reply->to->name) +
                ";reply-parent-msg-body=" + tag_escaped(reply->body) + ";reply-parent-msg-id=parent-" +
                std::to_string(serial) + ";reply-parent-user-id=" + reply->to->user_id +
                ";reply-parent-user-login=" + login_of(*reply->to);
    }
    return tags + " :" + login + "!" + login + "@" + login + ".tmi.twitch.tv PRIVMSG #" + std::string(channel) + " :" +
           std::string(text);
}

// badge-info and msg-param-cumulative-months both carry months. system-msg is escaped because it
// contains spaces. The id is always "resub-1".
std::string resub(const Chatter& who, std::string_view channel, int months, std::string_view text,
                  std::chrono::system_clock::time_point sent) {
    const std::string system =
        std::string(who.name) + " subscribed at Tier 1. They've subscribed for " + std::to_string(months) + " months!";
    return "@badge-info=subscriber/" + std::to_string(months) + ";badges=" + who.badges + ";color=" + who.color +
           ";display-name=" + who.name + ";emotes=" + emotes_tag(text) + ";id=resub-1;login=" + login_of(who) +
           ";msg-id=resub;msg-param-cumulative-months=" + std::to_string(months) +
           ";system-msg=" + tag_escaped(system) + ";tmi-sent-ts=" + std::to_string(unix_ms(sent)) +
           ";user-id=" + who.user_id + " :tmi.twitch.tv USERNOTICE #" + std::string(channel) + " :" + std::string(text);
}

// ---- YouTube

struct YouTubeViewer {
    // role decides which badge youtube_badges adds; it defaults to Viewer.
    const char* name;
    const char* channel_id;
    enum class Role { Viewer, Member, Moderator } role = Role::Viewer;
};

constexpr YouTubeViewer MAPLE{"Maple Grove", "UCmaplegrove00000000000a"};
constexpr YouTubeViewer ILSE{"Ilse K", "UCilsek000000000000000b", YouTubeViewer::Role::Member};
constexpr YouTubeViewer HARBOR{"Harbor Lights", "UCharborlights00000000c", YouTubeViewer::Role::Moderator};
constexpr YouTubeViewer PINE{"Pine Needle", "UCpineneedle0000000000d"};

// A Viewer gets an empty array. A Member gets a custom thumbnail served from
// /images/yt-member.png. A Moderator gets the MODERATOR icon type, which has no image URL.
json youtube_badges(const YouTubeViewer& who, const std::string& base) {
    json badges = json::array();
    if (who.role == YouTubeViewer::Role::Member)
        badges.push_back({{"liveChatAuthorBadgeRenderer",
                           {{"customThumbnail", {{"thumbnails", {{{"url", base + "/images/yt-member.png"}}}}}},
                            {"tooltip", "Member (6 months)"}}}});
    if (who.role == YouTubeViewer::Role::Moderator)
        badges.push_back(
            {{"liveChatAuthorBadgeRenderer", {{"icon", {{"iconType", "MODERATOR"}}}, {"tooltip", "Moderator"}}}});
    return badges;
}

// Text runs, with ":wombat:" as the channel's own emoji.
json youtube_runs(std::string_view text, const std::string& base) {
    // Alternates text runs with emoji runs. "hello from YouTube! :wombat: :wombat:" gives text
    // "hello from YouTube! ", emoji, text " ", emoji. A match at position 0 adds no empty text
    // run, and when no match is left (npos) the rest of the text becomes the last run.
    json runs = json::array();
    constexpr std::string_view WOMBAT = ":wombat:";
    while (!text.empty()) {
        const size_t at = text.find(WOMBAT);
        if (at != 0) runs.push_back({{"text", std::string(text.substr(0, at))}});
        if (at == std::string_view::npos) break;
        runs.push_back({{"emoji",
                         {{"emojiId", "UCorskwombly/wombat"},
                          {"shortcuts", {":wombat:"}},
                          {"isCustomEmoji", true},
                          {"image", {{"thumbnails", {{{"url", base + "/images/yt-wombat.png"}}}}}}}}});
        text.remove_prefix(at + WOMBAT.size());
    }
    return runs;
}

// Holds the fields shared by text and paid messages. timestampUsec is a decimal string of
// microseconds.
json youtube_renderer(const YouTubeViewer& who, std::string_view id, std::string_view text,
                      std::chrono::system_clock::time_point sent, const std::string& base) {
    return {{"id", std::string(id)},
            {"authorName", {{"simpleText", std::string(who.name)}}},
            {"authorExternalChannelId", who.channel_id},
            {"authorBadges", youtube_badges(who, base)},
            {"timestampUsec", std::to_string(unix_ms(sent) * 1000)},
            {"message", {{"runs", youtube_runs(text, base)}}}};
}

json youtube_text(const YouTubeViewer& who, std::string_view id, std::string_view text,
                  std::chrono::system_clock::time_point sent, const std::string& base) {
    return {{"addChatItemAction",
             {{"item", {{"liveChatTextMessageRenderer", youtube_renderer(who, id, text, sent, base)}}}}}};
}

// Starts from the same renderer, adds the amount and background colour, and files it under
// liveChatPaidMessageRenderer instead of liveChatTextMessageRenderer.
json youtube_super_chat(const YouTubeViewer& who, std::string_view id, std::string_view amount, std::string_view text,
                        std::chrono::system_clock::time_point sent, const std::string& base) {
    json renderer = youtube_renderer(who, id, text, sent, base);
    renderer["purchaseAmountText"] = {{"simpleText", std::string(amount)}};
    renderer["bodyBackgroundColor"] = 4294942720u;  // 0xFFFFA000, amber
    return {{"addChatItemAction", {{"item", {{"liveChatPaidMessageRenderer", renderer}}}}}};
}

// The channel's live page, with a title of its own.
HttpReply live_page() {
    // old_title is the title as it appears inside the page's embedded JSON, escapes included. If
    // it is not found, the page is served unchanged.
    HttpReply reply = test::live_page_reply(test::LivePageKind::Live);
    const std::string old_title = R"(Morning stream \"with\" {braces} ] and \\ backslash)";
    if (const size_t at = reply.body.find(old_title); at != std::string::npos)
        reply.body.replace(at, old_title.size(), "Cozy wombat sketching, day 12");
    return reply;
}

// ---- The services

struct Services {
    // web serves TLS with the test certificates. youtube is built on web, so web must stay
    // declared first and be constructed before it.
    test::WsChatServer chat;
    test::HttpServer web{{.tls = &test::test_certs().server}};
    test::YouTubePeer youtube{web};
};

// The body is serialised once, when the route is added, and every request gets that same text.
void serve_json(test::HttpServer& web, const char* path, json body) {
    web.route("GET", path, [text = body.dump()](const RecordedRequest&) { return HttpReply::json(text); });
}

// Adds one route per picture, each holding its file's bytes and content type in the handler.
void serve_pictures(test::HttpServer& web, const std::filesystem::path& folder) {
    for (const Picture& picture : pictures()) {
        std::string bytes = read_file(folder / picture.file);
        web.route("GET", picture.path,
                  [bytes = std::move(bytes), type = content_type_of(picture.file)](const RecordedRequest&) {
                      return HttpReply::bytes(bytes, type);
                  });
    }
}

// host starts with "//" and has no scheme. wideWomb is declared 64 wide and the other 7TV emotes
// 32. Only vibeJam is marked animated, and only partyHat has flags 1.
void serve_emote_sets(test::HttpServer& web) {
    const std::string host = "//127.0.0.1:" + std::to_string(web.port());
    json seventv = json::array();
    for (auto [id, code, width, flags] : {std::tuple{"s01", "vibeJam", 32, 0}, std::tuple{"s02", "wideWomb", 64, 0},
                                          std::tuple{"s03", "partyHat", 32, 1}}) {
        json files = json::array({{{"name", "1x.webp"}, {"width", width}, {"height", 32}, {"format", "WEBP"}}});
        seventv.push_back({{"id", id},
                           {"name", code},
                           {"flags", flags},
                           {"data",
                            {{"animated", std::string_view(code) == "vibeJam"},
                             {"host", {{"url", host + "/7tv/" + id}, {"files", files}}}}}});
    }
    serve_json(web, "/v3/emote-sets/global", {{"id", "global"}, {"emotes", seventv}});
    // The channel-level routes match any channel ("*") and return empty sets, so every third-party
    // emote in the chat comes from the global sets.
    serve_json(web, "/v3/users/twitch/*", {{"emote_set", {{"id", "channel"}, {"emotes", json::array()}}}});
    serve_json(web, "/3/cached/emotes/global",
               json::array({{{"id", "b01"}, {"code", "CatNod"}, {"imageType", "gif"}, {"animated", true}},
                            {{"id", "b02"}, {"code", "PogFace"}, {"imageType", "png"}, {"animated", false}},
                            {{"id", "b03"}, {"code", "SadWomb"}, {"imageType", "png"}, {"animated", false}}}));
    serve_json(web, "/3/cached/users/twitch/*",
               {{"id", "u"}, {"channelEmotes", json::array()}, {"sharedEmotes", json::array()}});
    json laugh = {
        {"id", 701}, {"name", "LAUGH"}, {"width", 28}, {"height", 28}, {"urls", {{"1", host + "/ffz/701/1"}}}};
    // default_sets names set 3, and sets is keyed by the string "3".
    serve_json(web, "/v1/set/global", {{"default_sets", {3}}, {"sets", {{"3", {{"emoticons", {laugh}}}}}}});
    serve_json(web, "/v1/room/id/*", {{"sets", json::object()}});
}

// The subscriber versions 0, 3 and 12 point at /images/badge-subscriber-N.png, which
// serve_pictures serves. The global badge list is empty.
void serve_twitch_api(test::HttpServer& web) {
    json versions = json::array();
    for (const char* months : {"0", "3", "12"})
        versions.push_back({{"id", months},
                            {"title", std::string(months) + "-Month Subscriber"},
                            {"image_url_1x", web.base_url() + "/images/badge-subscriber-" + months + ".png"}});
    serve_json(web, "/helix/chat/badges", {{"data", {{{"set_id", "subscriber"}, {"versions", versions}}}}});
    serve_json(web, "/helix/chat/badges/global", {{"data", json::array()}});
    // Both split channels are reported live, with their titles and viewer counts.
    serve_json(web, "/helix/streams",
               {{"data",
                 {{{"user_login", LEFT_CHANNEL},
                   {"title", "painting a fox in the snow"},
                   {"viewer_count", 312},
                   {"game_name", "Art"}},
                  {{"user_login", RIGHT_CHANNEL},
                   {"title", "Cozy wombat sketching, day 12"},
                   {"viewer_count", 1284},
                   {"game_name", "Just Chatting"}}}}});
}

// Writes under HOME, which program_env points at the scratch directory. The second tab joins
// tundra_runs, which send_room_states also covers.
void write_settings(const std::filesystem::path& home) {
    const std::filesystem::path folder = home / ".config" / "WomblyJabberloom";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({
  "tabs": [
    {"title": "", "splits": [{"sources": [{"platform": "Twitch", "name": "pixelfern"}]},
                             {"sources": [{"platform": "Twitch", "name": "orskwombly"},
                                          {"platform": "YouTube", "name": "@OrskWombly"}]}]},
    {"title": "Speedruns", "splits": [{"sources": [{"platform": "Twitch", "name": "tundra_runs"}]}]}
  ],
  "account": {"login": "quokkabyte", "user_id": "41000001", "token": "loopbacktoken", "client_id": "loopbackclient"},
  "window_size": [)" << WINDOW_WIDTH << ", " << WINDOW_HEIGHT
                                            << R"(],
  "window_pos": [0, 0],
  "highlight_sound": false,
  "flash_taskbar": false,
  "auto_update": false
})";
}

// ---- The chat

using Time = std::chrono::system_clock::time_point;

// A Twitch line, sent on the chat connection; or a batch of YouTube items,
// served by the next poll.
struct TwitchStep {
    std::string line;
};
struct YouTubeStep {
    json actions;
};
using Step = std::variant<TwitchStep, YouTubeStep>;

struct Chat {
    std::vector<std::string> left_history;   // recent messages of the left split's channel
    std::vector<std::string> right_history;  // and of the right one's
    std::vector<Step> live;                  // in the order they are to show
};

// History lines run from now - 13m10s in 50 s steps, so the last of the ten falls at now - 5m40s.
// The 19 live lines run from now + 20 s in 20 s steps, up to now + 380 s.
Chat made_up_chat(Time now, const std::string& base) {
    // The recent messages are from the last quarter of an hour; the live
    // lines come after the YouTube worker's "Live" line, stamped at its start.
    Time at = now - 14min;
    const auto next = [&at] { return at += 50s; };
    const std::string left(LEFT_CHANNEL), right(RIGHT_CHANNEL);
    Chat chat;
    chat.left_history = {
        privmsg(DRIFTWOOD, left, "morning! what are we painting today?", next()),
        privmsg(FERN, left, "a fox in the snow, the sketch you all voted for yesterday", next()),
        privmsg(OATCAKE, left, "the snow brush again, love it", next()),
        privmsg(MOSSY, left, "good morning chat orskHi", next()),
        privmsg(NIGHTJAR, left, "reminder: the print giveaway ends at the top of the hour \xF0\x9F\x8E\x89", next()),
        privmsg(BRAMBLE, left, "that shading on the fox is so clean PogFace", next()),
        privmsg(KESTREL, left, "CatNod CatNod CatNod", next()),
        privmsg(LANTERN, left, "how long have you been painting today?", next()),
    };
    chat.right_history = {
        privmsg(ORSK, right, "we're live on both sites today, say hi in either chat orskHi", next()),
        privmsg(MOTH, right, "orskHype orskHype orskHype", next()),
    };
    // to_nightjar.body is later sent as Nightjar's own line, so the reply quotes a line that
    // appears in the chat.
    const Reply to_lantern{&LANTERN, "how long have you been painting today?"};
    const Reply to_nightjar{&NIGHTJAR, "wait, is the YouTube chat merged in here now? PogFace"};
    const auto tw = [](std::string line) { return Step{TwitchStep{std::move(line)}}; };
    // Each YouTube step is a batch holding exactly one action.
    const auto yt = [](json action) { return Step{YouTubeStep{json::array({std::move(action)})}}; };
    // The clock is reset so the live stamps start after now, with no gap after the history.
    at = now;
    const auto next_live = [&at] { return at += 20s; };
    chat.live = {
        tw(privmsg(FERN, left, "@lanternfish77 about three hours, the fox took most of it \xF0\x9F\x98\x82",
                   next_live(), &to_lantern)),
        yt(youtube_text(MAPLE, "yt-1", "hello from YouTube! :wombat: :wombat:", next_live(), base)),
        tw(privmsg(OATCAKE, left, "vibeJam this lofi playlist is perfect for painting", next_live())),
        yt(youtube_text(ILSE, "yt-2", "first time catching the stream live \xF0\x9F\x94\xA5", next_live(), base)),
        tw(resub(MOTH, right, 6, "six months of wombat content orskLove", next_live())),
        tw(privmsg(MOSSY, left, "@quokkabyte you promised us the wombat sketch next orskLove", next_live())),
        yt(youtube_text(HARBOR, "yt-3", "welcome everyone, please keep it friendly in here", next_live(), base)),
        tw(privmsg(KESTREL, right, "vibeJam", next_live())),
        tw(privmsg(DRIFTWOOD, left, "LAUGH the fox looks like it wants a snack", next_live())),
        yt(youtube_super_chat(PINE, "yt-4", "$10.00", "for the wombat sanctuary fund \xE2\x9D\xA4\xEF\xB8\x8F",
                              next_live(), base)),
        tw(privmsg(NIGHTJAR, right, to_nightjar.body, next_live())),
        tw(privmsg(BRAMBLE, left, "wideWomb", next_live())),
        tw(privmsg(ORSK, right, "@Nightjar_ yep, both chats in one list, in the order they come in", next_live(),
                   &to_nightjar)),
        tw(privmsg(NIGHTJAR, left, "CatNod partyHat it's a party now", next_live())),
        yt(youtube_text(ILSE, "yt-5", "missed the start, catching up on the replay later :wombat:", next_live(), base)),
        tw(privmsg(MOTH, right, "SadWomb same, work ran late", next_live())),
        tw(privmsg(KESTREL, left, "\xE2\x9D\xA4\xEF\xB8\x8F \xE2\x9D\xA4\xEF\xB8\x8F gorgeous colours", next_live())),
        tw(privmsg(DRIFTWOOD, right, "CatNod", next_live())),
        tw(privmsg(LANTERN, left, "three hours on one fox, that's dedication", next_live())),
    };
    return chat;
}

// The route paths spell the logins literally; they must match LEFT_CHANNEL and RIGHT_CHANNEL.
void serve_recent_messages(test::HttpServer& web, const Chat& chat) {
    serve_json(web, "/api/v2/recent-messages/pixelfern", {{"messages", chat.left_history}});
    serve_json(web, "/api/v2/recent-messages/orskwombly", {{"messages", chat.right_history}});
}

// The YouTube channel is live; its popout page holds no lines yet, and every
// poll finds nothing new until a step gives it a batch.
void serve_youtube(test::YouTubePeer& youtube) {
    // The popout starts with no actions and continuation "yt-token-1" with a 1000 ms timeout. The
    // fallback answers every poll without a pushed batch with an empty one.
    youtube.set_page("/" + std::string(YOUTUBE_CHANNEL) + "/live", live_page());
    const std::string initial_data = R"({"contents":{"liveChatRenderer":{"actions":[],"continuations":[)"
                                     R"({"timedContinuationData":{"continuation":"yt-token-1","timeoutMs":1000}}]}}})";
    youtube.set_popout(std::string(LIVE_VIDEO),
                       HttpReply::text(test::make_popout_page(initial_data, "AIzaSyLoopbackKey", "2.20250101.07.00")));
    youtube.set_poll_fallback(HttpReply::json(test::make_poll_response("[]", "yt-token-idle", "1000")));
}

// Always returns false so callers can write "return fail(...)". It also prints the program's
// captured output.
bool fail(const char* what, test::Child& program) {
    std::fprintf(stderr, "readme_screenshot: %s\n%s\n", what, program.output().c_str());
    return false;
}

// Each step is seen by the program before the next is sent, so the lines
// show in the order given: a Twitch line is behind the answer to a ping sent
// after it, and a YouTube batch is read once the poll after it comes.
bool play(Services& services, const std::vector<Step>& steps, test::Child& program) {
    // One counter numbers both the PING tokens and the YouTube continuation tokens, so each token
    // is unique. Before pushing a batch, the current poll count is read; the wait then needs two
    // more polls beyond it.
    int sync = 0;
    for (const Step& step : steps) {
        if (const auto* twitch = std::get_if<TwitchStep>(&step)) {
            const std::string token = "sync-" + std::to_string(++sync);
            services.chat.send_text(0, twitch->line + "\r\nPING :" + token + "\r\n");
            if (!services.chat.wait_for_text(0, "PONG :" + token, test::PROGRAM_DEADLINE))
                return fail("a chat line was not taken", program);
            continue;
        }
        const size_t polls = services.youtube.poll_count();
        services.youtube.push_poll(HttpReply::json(test::make_poll_response(
            std::get<YouTubeStep>(step).actions.dump(), "yt-token-" + std::to_string(++sync), "1000")));
        if (!services.youtube.wait_for_polls(polls + 2, test::PROGRAM_DEADLINE))
            return fail("a YouTube batch was not read", program);
    }
    return true;
}

// Pixels within a step of `key` in every channel: a picture drawn at a
// fraction of a pixel blends its neighbours, which may round either way.
size_t pixels_near(const test::ScreenPixels& screen, Rgb key) {
    // screen.rgb is packed three bytes per pixel. With key (0xf6,0xc4,0x33), a pixel
    // (0xf5,0xc5,0x33) counts but (0xf4,0xc4,0x33) does not.
    size_t n = 0;
    const auto near = [](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) <= 1; };
    for (size_t i = 0; i + 2 < screen.rgb.size(); i += 3)
        n += near(screen.rgb[i], key.r) && near(screen.rgb[i + 1], key.g) && near(screen.rgb[i + 2], key.b);
    return n;
}

// Returns false at the first picture whose key colour shows on fewer pixels than its threshold.
bool every_picture_drawn(const test::ScreenPixels& screen) {
    for (const Picture& picture : pictures())
        if (pixels_near(screen, picture.key) < picture.pixels_when_drawn) return false;
    return true;
}

// Names the pictures not on the screen, and keeps the screen beside `out`.
void report_missing_pictures(const std::string& display, const std::filesystem::path& out) {
    // If the window can't be grabbed, nothing is listed. The whole display is still saved as
    // OUT.png.incomplete.png.
    if (const std::optional<test::ScreenPixels> screen = test::grab_window(display, WINDOW_TITLE)) {
        for (const Picture& picture : pictures()) {
            const size_t seen = pixels_near(*screen, picture.key);
            if (seen < picture.pixels_when_drawn)
                std::fprintf(stderr, "  %s: %zu of %zu pixels\n", picture.file, seen, picture.pixels_when_drawn);
        }
    }
    test::take_screenshot(display, out.string() + ".incomplete.png");
}

// The child gets only these variables. Its home, display, CA file and every service URL point at
// the scratch directory and the loopback peers. The emoji URL ends with '/' and the others don't.
std::vector<std::string> program_env(const std::filesystem::path& home, const std::string& display,
                                     const Services& services) {
    const std::string web = services.web.base_url();
    std::vector<std::string> env{"HOME=" + home.string(),
                                 "DISPLAY=" + display,
                                 "PATH=/usr/bin:/bin",
                                 "SSL_CERT_FILE=" + test::test_certs().ca_file.string(),
                                 "LIBGL_ALWAYS_SOFTWARE=1",
                                 "WOMBLY_TWITCH_CHAT_URL=" + services.chat.url(),
                                 "WOMBLY_TWITCH_CDN_URL=" + web + "/cdn",
                                 "WOMBLY_BTTV_CDN_URL=" + web + "/bttv",
                                 "WOMBLY_EMOJI_URL=" + web + "/emoji/"};
    for (const char* name : {"WOMBLY_YOUTUBE_URL", "WOMBLY_TWITCH_WEB_URL", "WOMBLY_TWITCH_ID_URL", "WOMBLY_HELIX_URL",
                             "WOMBLY_FFZ_URL", "WOMBLY_BTTV_URL", "WOMBLY_7TV_URL", "WOMBLY_RECENT_MESSAGES_URL"})
        env.push_back(std::string(name) + "=" + web);
    env.push_back("WOMBLY_UPDATE_URL=" + web + "/version.json");
    return env;
}

// The channels' rooms, which make the program load their badges, emotes and
// recent messages.
void send_room_states(test::WsChatServer& chat) {
    // The pre-increment gives room ids 7001, 7002 and 7003.
    int room = 7000;
    for (std::string_view channel : {LEFT_CHANNEL, RIGHT_CHANNEL, std::string_view("tundra_runs")})
        chat.send_text(0, "@emote-only=0;followers-only=-1;r9k=0;room-id=" + std::to_string(++room) +
                              ";slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #" + std::string(channel) + "\r\n");
}

// Settings and every route are in place before the program starts. The global-emotes wait comes
// before the room states because those states trigger the recent-messages loads. The screenshot is
// taken only once every picture shows.
bool make_screenshot(const std::filesystem::path& out) {
    test::ScratchDir home("wombly-screenshot-");
    write_settings(home.path);
    test::Xvfb x(std::to_string(WINDOW_WIDTH) + "x" + std::to_string(WINDOW_HEIGHT) + "x24");
    if (!x.running()) {
        std::fprintf(stderr, "readme_screenshot: Xvfb did not start\n");
        return false;
    }
    Services services;
    const Chat chat = made_up_chat(std::chrono::system_clock::now(), services.web.base_url());
    serve_pictures(services.web, std::filesystem::path(WOMBLY_SOURCE_DIR) / "docs" / "screenshot" / "images");
    serve_emote_sets(services.web);
    serve_twitch_api(services.web);
    serve_recent_messages(services.web, chat);
    serve_youtube(services.youtube);

    test::Child program = test::spawn({test::program_path()}, program_env(home.path, x.display(), services));
    if (program.pid() <= 0) return fail("the program did not start", program);
    // Waits for the one chat connection to be upgraded, then for the right channel's JOIN.
    if (!services.chat.wait_for_upgraded(1, test::PROGRAM_DEADLINE) ||
        !test::wait_until([&] { return test::joined(services.chat, std::string(RIGHT_CHANNEL)); }))
        return fail("the program did not join its channels", program);
    // The global emotes are in place once the loader that fetched them asks
    // for the global badges; the recent messages must find them.
    if (!services.web.wait_for("/helix/chat/badges/global", 1, test::PROGRAM_DEADLINE))
        return fail("the global emotes were not loaded", program);
    send_room_states(services.chat);
    for (const char* path : {"/api/v2/recent-messages/pixelfern", "/api/v2/recent-messages/orskwombly"})
        if (!services.web.wait_for(path, 1, test::PROGRAM_DEADLINE))
            return fail("no recent messages asked for", program);
    // The first poll must have happened before play starts counting polls.
    if (!services.youtube.wait_for_polls(1, test::PROGRAM_DEADLINE)) return fail("YouTube was not polled", program);
    if (!play(services, chat.live, program)) return false;
    // Checked after the live lines, before waiting for pictures.
    if (!services.web.wait_for("/helix/streams", 1, test::PROGRAM_DEADLINE))
        return fail("no live status asked for", program);
    // Retried by wait_until; if the window can't be grabbed, the check counts as not drawn.
    const auto drawn = [&] {
        const std::optional<test::ScreenPixels> window = test::grab_window(x.display(), WINDOW_TITLE);
        return window && every_picture_drawn(*window);
    };
    if (!test::wait_until(drawn, test::PROGRAM_DEADLINE)) {
        report_missing_pictures(x.display(), out);
        return fail("not every picture was drawn", program);
    }
    // Shoots the whole display, which equals the window because of its size and its 0,0 position.
    if (!test::take_screenshot(x.display(), out.string())) return fail("the screenshot failed", program);
    test::close_window(x.display(), WINDOW_TITLE);
    // The result of wait_exit is not checked; success has already been decided.
    program.wait_exit(test::PROGRAM_DEADLINE);
    return true;
}

}  // namespace
}  // namespace wombly::screenshot

// The optional first argument overrides the default path under WOMBLY_SOURCE_DIR. On success the
// path is printed as given, and any failure exits with 1.
int main(int argc, char** argv) {
    const std::filesystem::path out =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(WOMBLY_SOURCE_DIR) / "docs" / "twitch-and-youtube.png";
    if (!wombly::screenshot::make_screenshot(std::filesystem::absolute(out))) return 1;
    std::printf("%s\n", out.c_str());
    return 0;
}
