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

// 100 full-canvas 112x112 frames over a 256-colour map, each one different.
test::FixtureBytes gif_100_frames_112() {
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
    return test::encode_gif(112, 112, colors, frames);
}

void BM_DecodeGif100Frames112(benchmark::State& state) { run_decode(state, gif_100_frames_112(), 100); }
BENCHMARK(BM_DecodeGif100Frames112)->Unit(benchmark::kMillisecond);

// The same file stepped through without keeping the frames: each frame's
// memory is given back before the next one is taken, so this is the decoding
// and composing alone. The gap to BM_DecodeGif100Frames112 is what it costs to
// hold every frame in its own freshly allocated buffer.
void BM_StepGif100Frames112(benchmark::State& state) {
    const test::FixtureBytes bytes = gif_100_frames_112();
    for (auto _ : state) {
        auto opened = open_gif_frames(bytes);
        auto* source = std::get_if<std::unique_ptr<AnimationFrameSource>>(&opened);
        if (!source) {
            state.SkipWithError("open failed");
            return;
        }
        size_t count = 0;
        for (AnimationStep step = (*source)->next(); step.kind == AnimationStep::Kind::Frame; step = (*source)->next()) {
            benchmark::DoNotOptimize(step.frame.rgba.data());
            ++count;
        }
        if (count != 100) {
            state.SkipWithError("wrong frame count");
            return;
        }
    }
}
BENCHMARK(BM_StepGif100Frames112)->Unit(benchmark::kMillisecond);

void BM_DecodeWebp50Frames112(benchmark::State& state) {
    std::vector<test::FixtureImage> images;
    for (int f = 0; f < 50; ++f) images.push_back(test::gradient_image(112, 112, static_cast<uint8_t>(f)));
    run_decode(state, test::encode_webp_animation(images, std::vector<int>(50, 40)), 50);
}
BENCHMARK(BM_DecodeWebp50Frames112)->Unit(benchmark::kMillisecond);

}  // namespace
