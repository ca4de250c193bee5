#include <benchmark/benchmark.h>

#include "images/decode.hpp"
#include "support/images_fixtures.hpp"

namespace {

using namespace wombly;

void run_decode(benchmark::State& state, const test::FixtureBytes& bytes, size_t want_frames) {
    for (auto _ : state) {
        auto result = decode_image(bytes);
        auto* frames = std::get_if<std::vector<DecodedFrame>>(&result);
        if (!frames || frames->size() != want_frames) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(frames->data());
    }
}

void BM_DecodePng112(benchmark::State& state) {
    run_decode(state, test::encode_png(test::gradient_image(112, 112)), 1);
}
BENCHMARK(BM_DecodePng112)->Unit(benchmark::kMillisecond);

void BM_DecodeGif100Frames112(benchmark::State& state) {
    std::vector<test::FixtureColor> colors;
    for (int i = 0; i < 256; ++i) colors.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 90});
    std::vector<test::GifFrameSpec> frames;
    for (int f = 0; f < 100; ++f) {
        test::GifFrameSpec frame;
        frame.width = 112;
        frame.height = 112;
        frame.delay_cs = 4;
        for (int p = 0; p < 112 * 112; ++p) frame.indices.push_back(static_cast<uint8_t>((p + f * 3) % 256));
        frames.push_back(std::move(frame));
    }
    run_decode(state, test::encode_gif(112, 112, colors, frames), 100);
}
BENCHMARK(BM_DecodeGif100Frames112)->Unit(benchmark::kMillisecond);

void BM_DecodeWebp50Frames112(benchmark::State& state) {
    std::vector<test::FixtureImage> images;
    for (int f = 0; f < 50; ++f) images.push_back(test::gradient_image(112, 112, static_cast<uint8_t>(f)));
    run_decode(state, test::encode_webp_animation(images, std::vector<int>(50, 40)), 50);
}
BENCHMARK(BM_DecodeWebp50Frames112)->Unit(benchmark::kMillisecond);

}  // namespace
