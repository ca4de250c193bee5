// Image files made at test time with the real encoders (libpng, giflib,
// libwebp/libwebpmux, stb_image_write), for the image decoder and loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wombly::test {

using FixtureBytes = std::vector<uint8_t>;

struct FixtureColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct FixtureImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

FixtureImage solid_image(uint32_t width, uint32_t height, FixtureColor color);
// A left-to-right gradient, so pixels differ and compression has work to do.
FixtureImage gradient_image(uint32_t width, uint32_t height, uint8_t seed = 0);

FixtureBytes encode_png(const FixtureImage& image);
FixtureBytes encode_bmp(const FixtureImage& image);
FixtureBytes encode_webp_still(const FixtureImage& image);
// Every frame the same size; durations in milliseconds.
FixtureBytes encode_webp_animation(const std::vector<FixtureImage>& frames, const std::vector<int>& durations_ms);

struct GifFrameSpec {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> indices;            // width * height colour indices
    std::vector<FixtureColor> local_colors;  // empty: the global colour map
    int delay_cs = 0;                        // hundredths of a second
    int disposal = 0;                        // 0..3 as in the GIF format
    int transparent_index = -1;              // -1: none
    bool interlace = false;
};
// Frames outside the canvas are written as given (the encoder is not asked
// to check them).
FixtureBytes encode_gif(int canvas_width, int canvas_height, const std::vector<FixtureColor>& global_colors,
                        const std::vector<GifFrameSpec>& frames);
// `count` full-canvas frames of alternating colours with the same delay.
FixtureBytes solid_gif(int width, int height, int count, int delay_cs);

// PNG signature and an IHDR claiming the given size, with no pixel data.
FixtureBytes png_header_only(uint32_t width, uint32_t height);

std::string as_text(const FixtureBytes& bytes);

}  // namespace wombly::test
