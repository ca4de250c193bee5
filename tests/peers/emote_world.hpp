// Loopback emote services holding a world of emotes like a busy channel's:
// 7TV, BetterTTV and FrankerFaceZ sets (one served for every channel, one
// global) and Twitch emote ids, each with an image of its own made at its
// first request: still or animated (4 to 60 frames of 20 to 100 ms), PNG,
// GIF or WebP, in varied sizes and colours. Badge and emoji images are
// served too. One TLS server (test_certs().server) answers everything.
//
// With the images dead the sets are still served, so chat lines hold the
// same emotes, but every image request gets a 404.
//
//   wombly::test::EmoteWorld world;
//   env = world.program_env(std::move(env));      // every emote and image service
//   wombly::test::ChatCorpus corpus(7, world.vocabulary(120));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/http_server.hpp"
#include "support/chat_corpus.hpp"

namespace wombly::test {

struct EmoteWorldOptions {
    bool images_alive = true;
    uint64_t seed = 35;
    // Each room gets a 7TV set of its own: the same codes, but emotes (ids
    // and image URLs) no other room shares, as different channels have.
    bool seventv_set_per_room = false;
};

class EmoteWorld {
public:
    enum class Service : uint8_t { SevenTv, BetterTtv, FrankerFaceZ, Twitch };
    enum class Format : uint8_t { Png, Gif, WebP };

    struct Emote {
        Service service = Service::SevenTv;
        bool global = false;
        std::string id;
        std::string code;
        Format format = Format::Png;
        uint32_t width = 28, height = 28;
        int frames = 1;          // 1: a still image
        int delay_ms = 0;        // of every frame of an animation
        bool zero_width = false; // 7TV only
        uint8_t seed = 0;        // the picture's colours
    };

    explicit EmoteWorld(EmoteWorldOptions options = {});
    EmoteWorld(const EmoteWorld&) = delete;
    EmoteWorld& operator=(const EmoteWorld&) = delete;

    // `env` with the program's emote, badge and emoji services pointed here.
    std::vector<std::string> program_env(std::vector<std::string> env) const;
    // What chat lines type: every Twitch emote, and `third_party` codes taken
    // from every BetterTTV, FrankerFaceZ and 7TV set in proportion to its
    // size, in an order of use that mixes the services.
    ChatCorpus::Vocabulary vocabulary(size_t third_party) const;

    const std::vector<Emote>& emotes() const { return emotes_; }
    // Image requests answered so far, served or refused.
    size_t image_requests() const { return image_requests_.load(); }
    HttpServer& server() { return server_; }

private:
    struct Images;
    std::string image_path(const Emote& emote) const;  // below "/images/", without the size
    void add_routes();

    EmoteWorldOptions options_;
    std::vector<Emote> emotes_;
    std::map<std::string, size_t> by_image_path_;
    std::shared_ptr<Images> images_;
    std::atomic<size_t> image_requests_{0};
    HttpServer server_;
};

}  // namespace wombly::test
