/*
 * Times lookups in ImageCache of images that are already ready. A helper creates a cache, asks for
 * each URL once and then stores a one-frame LoadedImage for it. The benchmarks then time `get` on
 * one URL, and a frame's worth of 1,000 lookups cycling over 300 URLs.
 */
#include <benchmark/benchmark.h>

#include "images/cache.hpp"

namespace {

using namespace wombly;

std::shared_ptr<ImageCache> cache_with_ready(const std::vector<SharedText>& urls) {
    auto [sender, receiver] = make_channel<SharedText>();
    auto cache = ImageCache::create(std::move(sender));
    for (const auto& url : urls) {
        cache->get(url);
        // Each stored image has one frame value and one frame end at 0 ms, enough for the cache to
        // hold it as ready.
        auto image = std::make_shared<LoadedImage>();
        image->frames = {1};
        image->frame_ends_ms = {0};
        cache->store_ready(url, image);
    }
    return cache;
}

void BM_ImageCacheGetHit(benchmark::State& state) {
    auto url = make_shared_text("https://static-cdn.example.net/emoticons/v2/25/default/dark/2.0");
    auto cache = cache_with_ready({url});
    for (auto _ : state) {
        auto found = cache->get(url);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ImageCacheGetHit);

// One frame of a busy chat: 1,000 lookups over a few hundred distinct images.
void BM_ImageCacheFrameOf1000Lookups(benchmark::State& state) {
    std::vector<SharedText> urls;
    for (int i = 0; i < 300; ++i) {
        // Since i differs for each URL, the 300 URLs are distinct.
        urls.push_back(make_shared_text("https://cdn.example.net/emote/" + std::to_string(i * 7919) + "/2x.webp"));
    }
    auto cache = cache_with_ready(urls);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // `i % 300` cycles the URLs: 1,000 = 3 × 300 + 100, so the first 100 URLs are looked
            // up four times per iteration and the rest three.
            auto found = cache->get(urls[static_cast<size_t>(i) % urls.size()]);
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ImageCacheFrameOf1000Lookups)->Unit(benchmark::kMicrosecond);

}  // namespace
