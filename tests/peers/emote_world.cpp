#include "peers/emote_world.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "peers/test_certs.hpp"
#include "support/images_fixtures.hpp"

namespace wombly::test {

namespace {

using json = nlohmann::json;

// Passes high - low + 1 to below, so if below(n) yields 0..n-1 the result spans low..high;
// between(random, 4, 60) gives 4 to 60.
int between(Xorshift& random, int low, int high) { return low + int(random.below(uint64_t(high - low + 1))); }

// How many emotes each set holds, and what share of them moves.
struct SetPlan {
    EmoteWorld::Service service;
    bool global;
    int count;
    int animated_percent;
};
// Emotes are stored set by set in this order, which vocabulary relies on when it steps through
// emotes_ by each set's count; 558 emotes in all, 530 of them third-party.
constexpr SetPlan SETS[] = {
    {EmoteWorld::Service::SevenTv, false, 300, 40},    {EmoteWorld::Service::SevenTv, true, 50, 40},
    {EmoteWorld::Service::BetterTtv, false, 60, 40},   {EmoteWorld::Service::BetterTtv, true, 50, 40},
    {EmoteWorld::Service::FrankerFaceZ, false, 20, 0}, {EmoteWorld::Service::FrankerFaceZ, true, 50, 0},
    {EmoteWorld::Service::Twitch, false, 28, 33},
};

constexpr std::string_view HEADS[] = {"pepe", "cat",  "monka", "wide", "kek",  "pog",   "sad",  "lul",  "ez",  "based",
                                      "cope", "peepo", "hmm",  "nod",  "vibe", "dance", "yep",  "nope", "hype", "gachi"};
constexpr std::string_view TAILS[] = {"Jam",   "Hands", "Sit",  "Run",   "Wave",  "Spin", "Cry",  "Laugh", "Party", "Rage",
                                      "Love",  "Think", "Smile", "Shrug", "Hug",  "Clap", "Sip",  "Nod",   "Pat",   "Stare"};

std::string capitalised(std::string_view s) {
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

// A code as people name emotes: "catJam", "PepeHands", "wmblyHype", unique in the world.
std::string new_code(EmoteWorld::Service service, Xorshift& random, std::set<std::string>& taken) {
    for (;;) {
        // 7TV keeps the lowercase head, BetterTTV capitalises it, FrankerFaceZ uppercases every
        // letter, and Twitch always uses the fixed prefix.
        std::string head(HEADS[random.below(std::size(HEADS))]);
        if (service == EmoteWorld::Service::BetterTtv) head = capitalised(head);
        if (service == EmoteWorld::Service::FrankerFaceZ)
            std::transform(head.begin(), head.end(), head.begin(), [](char c) { return char(c - 'a' + 'A'); });
        if (service == EmoteWorld::Service::Twitch) head = "wmbly";
        std::string code = head + std::string(TAILS[random.below(std::size(TAILS))]);
        // A repeated code gets a number from random appended; if that is taken too, the loop draws
        // a fresh head and tail.
        if (taken.count(code)) code += std::to_string(random.below(100));
        if (taken.insert(code).second) return code;
    }
}

uint32_t emote_width(EmoteWorld::Service service, Xorshift& random) {
    switch (service) {
        case EmoteWorld::Service::SevenTv: {
            // Repeated entries weight the draw, so most emotes get the smallest width.
            static constexpr uint32_t WIDTHS[] = {32, 32, 32, 32, 32, 48, 64, 96, 128};
            return WIDTHS[random.below(std::size(WIDTHS))];
        }
        case EmoteWorld::Service::BetterTtv: {
            static constexpr uint32_t WIDTHS[] = {28, 28, 28, 28, 42, 56, 84};
            return WIDTHS[random.below(std::size(WIDTHS))];
        }
        case EmoteWorld::Service::FrankerFaceZ: {
            static constexpr uint32_t WIDTHS[] = {28, 28, 32, 56};
            return WIDTHS[random.below(std::size(WIDTHS))];
        }
        case EmoteWorld::Service::Twitch:
            break;
    }
    return 28;
}

EmoteWorld::Format format_of(EmoteWorld::Service service, bool animated) {
    // 7TV emotes are WebP whether animated or not; the others are GIF when animated and PNG when
    // still.
    if (service == EmoteWorld::Service::SevenTv) return EmoteWorld::Format::WebP;
    return animated ? EmoteWorld::Format::Gif : EmoteWorld::Format::Png;
}

std::vector<EmoteWorld::Emote> make_emotes(uint64_t seed) {
    Xorshift random(seed);
    std::set<std::string> taken;
    std::vector<EmoteWorld::Emote> out;
    int serial = 0;
    for (const SetPlan& set : SETS) {
        for (int i = 0; i < set.count; ++i, ++serial) {
            EmoteWorld::Emote e;
            e.service = set.service;
            e.global = set.global;
            // serial runs across all sets, so ids are unique in the world: the first emote is
            // "e100000" and the first Twitch one, at serial 530, is "30001530".
            e.id = set.service == EmoteWorld::Service::Twitch ? std::to_string(30001000 + serial)
                                                              : "e" + std::to_string(100000 + serial);
            e.code = new_code(set.service, random, taken);
            // Draws happen in a fixed order (code, animated, width, then frames and delay if
            // animated, then seed), which keeps each seed's world stable.
            const bool animated = int(random.below(100)) < set.animated_percent;
            e.format = format_of(set.service, animated);
            e.width = emote_width(set.service, random);
            e.height = set.service == EmoteWorld::Service::SevenTv ? 32 : 28;
            if (animated) {
                e.frames = between(random, 4, 60);
                // Delays run from 20 to 100 ms in steps of 10.
                e.delay_ms = 10 * between(random, 2, 10);
            }
            // A few 7TV channel emotes are drawn over the emote before them.
            e.zero_width = set.service == EmoteWorld::Service::SevenTv && !set.global && i % 50 == 5;
            e.seed = uint8_t(random.below(256));
            out.push_back(std::move(e));
        }
    }
    return out;
}

// The picture of frame `f`: a gradient in the emote's colours, a bright band
// that moves across it from frame to frame, and for half the emotes a round
// shape on a transparent ground.
FixtureImage frame_image(const EmoteWorld::Emote& e, int f) {
    FixtureImage image = gradient_image(e.width, e.height, e.seed);
    const bool round = e.seed % 2 == 1;
    // The band moves by width / frames each frame: width 32 and 8 frames put it at x = 8 on frame
    // 2, lighting x 5 to 11. max keeps the divisor nonzero.
    const float band = float(f) * float(e.width) / float(std::max(e.frames, 1));
    const float cx = float(e.width) / 2.0f, cy = float(e.height) / 2.0f;
    const float radius = float(std::min(e.width, e.height)) / 2.0f;
    for (uint32_t y = 0; y < e.height; ++y) {
        for (uint32_t x = 0; x < e.width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * e.width + x) * 4];
            p[2] = uint8_t(p[2] + uint8_t(x + y));
            if (std::fabs(float(x) - band) < 4.0f) p[0] = p[1] = 255;
            // Odd seeds give a round emote: pixels whose centre lies beyond the radius become
            // fully transparent.
            if (round && std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) > radius) p[3] = 0;
        }
    }
    return image;
}

// GIFs take a palette of 16 colours from the emote's seed; index 0 is transparent.
FixtureBytes gif_of(const EmoteWorld::Emote& e) {
    std::vector<FixtureColor> palette{{0, 0, 0, 0}};
    for (int i = 1; i < 16; ++i)
        palette.push_back({uint8_t(e.seed + i * 16), uint8_t(255 - i * 12), uint8_t(e.seed * 3 + i * 40), 255});
    std::vector<GifFrameSpec> frames;
    const bool round = e.seed % 2 == 1;
    const float cx = float(e.width) / 2.0f, cy = float(e.height) / 2.0f;
    const float radius = float(std::min(e.width, e.height)) / 2.0f;
    for (int f = 0; f < e.frames; ++f) {
        GifFrameSpec frame;
        frame.width = int(e.width);
        frame.height = int(e.height);
        // GIF delays are in hundredths of a second, so 50 ms becomes 5.
        frame.delay_cs = e.delay_ms / 10;
        frame.transparent_index = 0;
        frame.disposal = 2;
        frame.indices.resize(size_t(e.width) * e.height);
        for (uint32_t y = 0; y < e.height; ++y)
            for (uint32_t x = 0; x < e.width; ++x) {
                const bool outside = round && std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) > radius;
                frame.indices[size_t(y) * e.width + x] =
                    outside ? 0 : uint8_t(1 + (x + y + uint32_t(f) * 3 + e.seed) / 3 % 15);
            }
        frames.push_back(std::move(frame));
    }
    return encode_gif(int(e.width), int(e.height), palette, frames);
}

FixtureBytes image_bytes(const EmoteWorld::Emote& e) {
    switch (e.format) {
        case EmoteWorld::Format::Gif:
            return gif_of(e);
        case EmoteWorld::Format::WebP: {
            // An emote with at most one frame is encoded as a still WebP; otherwise every frame
            // gets delay_ms.
            if (e.frames <= 1) return encode_webp_still(frame_image(e, 0));
            std::vector<FixtureImage> frames;
            for (int f = 0; f < e.frames; ++f) frames.push_back(frame_image(e, f));
            return encode_webp_animation(frames, std::vector<int>(size_t(e.frames), e.delay_ms));
        }
        case EmoteWorld::Format::Png:
            break;
    }
    return encode_png(frame_image(e, 0));
}

const char* content_type(EmoteWorld::Format format) {
    switch (format) {
        case EmoteWorld::Format::Gif:
            return "image/gif";
        case EmoteWorld::Format::WebP:
            return "image/webp";
        case EmoteWorld::Format::Png:
            break;
    }
    return "image/png";
}

// Splits on '/': "a//b" gives "a", "", "b", a trailing slash adds no empty segment, and an empty
// path gives none.
std::vector<std::string_view> path_segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// The emote an image path names: "7tv/{id}/1x.webp", "bttv/emote/{id}/1x",
// "ffz/{id}/1", "twitch/emoticons/v2/{id}/default/dark/1.0"; empty for badges and emoji.
std::string emote_key_of(std::string_view path) {
    // Keys match image_path's forms, e.g. "twitch/emoticons/v2/30001530/default/dark/1.0" gives
    // "twitch/30001530"; the file name is dropped, so every size of one emote shares a key.
    const std::vector<std::string_view> s = path_segments(path);
    if (s.size() >= 2 && (s[0] == "7tv" || s[0] == "ffz")) return std::string(s[0]) + "/" + std::string(s[1]);
    if (s.size() >= 3 && s[0] == "bttv" && s[1] == "emote") return "bttv/" + std::string(s[2]);
    if (s.size() >= 4 && s[0] == "twitch" && s[1] == "emoticons") return "twitch/" + std::string(s[3]);
    return {};
}

// A 7TV set's element for `e`, its id (and so its image URL) followed by `id_suffix`.
json seventv_element(const EmoteWorld::Emote& e, const std::string& host, const std::string& id_suffix) {
    json files = json::array({{{"name", "1x.webp"}, {"width", e.width}, {"height", e.height}, {"format", "WEBP"}},
                              {{"name", "2x.webp"}, {"width", 2 * e.width}, {"height", 2 * e.height}, {"format", "WEBP"}}});
    const std::string id = e.id + id_suffix;
    // flags is 1 only for zero-width emotes; the URL has no file name, and both listed files map
    // to one image because the image key ignores it.
    return {{"id", id}, {"name", e.code}, {"flags", e.zero_width ? 1 : 0},
            {"data", {{"animated", e.frames > 1}, {"host", {{"url", host + "7tv/" + id}, {"files", files}}}}}};
}

}  // namespace

// Image bytes made once per path, on the connection thread that asks first.
struct EmoteWorld::Images {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> made;

    // Builds outside the lock so a slow encode blocks no other path; if two threads race on one
    // path both build, emplace keeps the first entry and both return it.
    std::shared_ptr<const std::string> get(const std::string& path, const std::function<FixtureBytes()>& make) {
        {
            std::lock_guard lock(mutex);
            if (auto it = made.find(path); it != made.end()) return it->second;
        }
        auto bytes = std::make_shared<const std::string>(as_text(make()));
        std::lock_guard lock(mutex);
        return made.emplace(path, std::move(bytes)).first->second;
    }
};

EmoteWorld::EmoteWorld(EmoteWorldOptions options)
    : options_(options), emotes_(make_emotes(options.seed)), images_(std::make_shared<Images>()),
      server_({.tls = &test_certs().server}) {
    // by_image_path_ must be filled before requests arrive, since the image route only looks it
    // up.
    for (size_t i = 0; i < emotes_.size(); ++i) by_image_path_[image_path(emotes_[i])] = i;
    add_routes();
}

std::string EmoteWorld::image_path(const Emote& e) const {
    switch (e.service) {
        case Service::SevenTv:
            return "7tv/" + e.id;
        case Service::BetterTtv:
            return "bttv/" + e.id;
        case Service::FrankerFaceZ:
            return "ffz/" + e.id;
        case Service::Twitch:
            break;
    }
    return "twitch/" + e.id;
}

// Takes env by value and returns it with variables pointing every service's API and image URLs at
// this server.
std::vector<std::string> EmoteWorld::program_env(std::vector<std::string> env) const {
    const std::string base = server_.base_url();
    for (const char* name : {"WOMBLY_7TV_URL", "WOMBLY_BTTV_URL", "WOMBLY_FFZ_URL"})
        env.push_back(std::string(name) + "=" + base);
    env.push_back("WOMBLY_BTTV_CDN_URL=" + base + "/images/bttv");
    env.push_back("WOMBLY_TWITCH_CDN_URL=" + base + "/images/twitch");
    env.push_back("WOMBLY_EMOJI_URL=" + base + "/images/emoji/");
    return env;
}

ChatCorpus::Vocabulary EmoteWorld::vocabulary(size_t third_party) const {
    ChatCorpus::Vocabulary out;
    size_t third_party_total = 0;
    for (const SetPlan& set : SETS)
        if (set.service != Service::Twitch) third_party_total += size_t(set.count);
    size_t at = 0;
    for (const SetPlan& set : SETS) {
        // Twitch sets are taken whole; third-party ones get a rounded share of third_party in
        // proportion to their size. With 100, the 300-emote set takes (30000 + 265) / 530 = 57, so
        // the total can differ slightly from third_party.
        const size_t take = set.service == Service::Twitch
                                ? size_t(set.count)
                                : (third_party * size_t(set.count) + third_party_total / 2) / third_party_total;
        // Takes each set's first emotes, never more than the set holds.
        for (size_t i = 0; i < take && i < size_t(set.count); ++i) {
            const Emote& e = emotes_[at + i];
            if (e.service == Service::Twitch) out.twitch.emplace_back(e.id, e.code);
            else out.third_party.push_back(e.code);
        }
        at += size_t(set.count);
    }
    // Which emotes chat types most is no matter of their service.
    Xorshift random(options_.seed + 1);
    // A Fisher–Yates shuffle seeded with seed + 1, so the order stays the same for a seed and is
    // independent of the emotes' own draws.
    for (size_t i = out.third_party.size(); i > 1; --i) std::swap(out.third_party[i - 1], out.third_party[random.below(i)]);
    for (size_t i = out.twitch.size(); i > 1; --i) std::swap(out.twitch[i - 1], out.twitch[random.below(i)]);
    return out;
}

void EmoteWorld::add_routes() {
    // A scheme-relative base; 7TV and FrankerFaceZ elements carry URLs built on it, while
    // BetterTTV elements carry only ids.
    const std::string host = "//127.0.0.1:" + std::to_string(server_.port()) + "/images/";
    json seventv_channel = json::array(), seventv_global = json::array();
    json bttv_channel = json::array(), bttv_global = json::array();
    json ffz_channel = json::array(), ffz_global = json::array();
    for (const Emote& e : emotes_) {
        switch (e.service) {
            case Service::SevenTv:
                (e.global ? seventv_global : seventv_channel).push_back(seventv_element(e, host, ""));
                break;
            case Service::BetterTtv:
                (e.global ? bttv_global : bttv_channel)
                    .push_back({{"id", e.id}, {"code", e.code}, {"imageType", e.frames > 1 ? "gif" : "png"},
                                {"animated", e.frames > 1}});
                break;
            case Service::FrankerFaceZ: {
                const std::string url = host + image_path(e);
                (e.global ? ffz_global : ffz_channel)
                    .push_back({{"id", std::stoi(e.id.substr(1))}, {"name", e.code}, {"width", e.width},
                                {"height", e.height}, {"urls", {{"1", url + "/1"}, {"2", url + "/2"}}}});
                break;
            }
            case Service::Twitch:
                break;
        }
    }
    // The channel sets answer for every room: all channels share them.
    const size_t bttv_shared = bttv_channel.size() / 3;
    json bttv_room = {{"id", "u1"}, {"channelEmotes", json::array()}, {"sharedEmotes", json::array()}};
    for (size_t i = 0; i < bttv_channel.size(); ++i)
        bttv_room[i < bttv_shared ? "sharedEmotes" : "channelEmotes"].push_back(bttv_channel[i]);
    // Each body is built once here, so every request gets the same text.
    const auto serve_json = [this](const char* path, std::string body) {
        server_.route("GET", path, [body = std::move(body)](const RecordedRequest&) { return HttpReply::json(body); });
    };
    if (options_.seventv_set_per_room) {
        server_.route("GET", "/v3/users/twitch/*", [this, host](const RecordedRequest& request) {
            // The room is the last path segment; suffixing "-room" onto every id gives each room
            // its own ids and image URLs, built anew per request.
            const std::string room = request.path.substr(request.path.rfind('/') + 1);
            json emotes = json::array();
            for (const Emote& e : emotes_)
                if (e.service == Service::SevenTv && !e.global) emotes.push_back(seventv_element(e, host, "-" + room));
            return HttpReply::json(json{{"emote_set", {{"id", "room" + room}, {"emotes", emotes}}}}.dump());
        });
    } else {
        serve_json("/v3/users/twitch/*", json{{"emote_set", {{"id", "channel"}, {"emotes", seventv_channel}}}}.dump());
    }
    serve_json("/v3/emote-sets/global", json{{"id", "global"}, {"emotes", seventv_global}}.dump());
    serve_json("/3/cached/users/twitch/*", bttv_room.dump());
    serve_json("/3/cached/emotes/global", bttv_global.dump());
    serve_json("/v1/room/id/*", json{{"sets", {{"1001", {{"emoticons", ffz_channel}}}}}}.dump());
    serve_json("/v1/set/global", json{{"default_sets", {3}}, {"sets", {{"3", {{"emoticons", ffz_global}}}}}}.dump());

    server_.route("GET", "/images/*", [this](const RecordedRequest& request) {
        // Counted even when images are off, so a test sees requests that got 404.
        ++image_requests_;
        if (!options_.images_alive) return HttpReply::text("not found", 404);
        const std::string path = request.path.substr(std::string_view("/images/").size());
        const std::string key = emote_key_of(path);
        if (key.empty()) {
            // A badge or an emoji: a still picture of its own.
            Emote extra;
            // Emoji paths get 72-pixel squares and other paths 18; the path's hash seeds the
            // picture, and it is cached under the full path.
            extra.width = extra.height = path.rfind("emoji/", 0) == 0 ? 72 : 18;
            extra.seed = uint8_t(std::hash<std::string>{}(path));
            return HttpReply::bytes(*images_->get(path, [&] { return image_bytes(extra); }), "image/png");
        }
        auto found = by_image_path_.find(key);
        // A room's own 7TV emote looks like the world's emote it was made from.
        if (found == by_image_path_.end() && key.find('-') != std::string::npos)
            found = by_image_path_.find(key.substr(0, key.find('-')));
        if (found == by_image_path_.end()) return HttpReply::text("not found", 404);
        const Emote& e = emotes_[found->second];
        // Cached by key, not by path, so every file name and size of an emote gets the same bytes.
        return HttpReply::bytes(*images_->get(key, [&] { return image_bytes(e); }), content_type(e.format));
    });
}

}  // namespace wombly::test
