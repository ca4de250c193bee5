/*
 * Checks `decode_image`, `guess_image_format` and `collect_animation_frames` against images built
 * in memory, mostly by the shared fixture encoders and by a local libjpeg encoder. Every test
 * decodes bytes and then checks the frame count, the frame size, each frame's delay and sampled
 * pixel colours. Still formats give one frame with a zero delay. GIF and animated WebP give one
 * composed RGBA frame per source frame, and at most 250 frames are kept. `FakeFrames` feeds
 * scripted steps to the collector, so delay rounding, the frame cap and the memory cap can be
 * checked without real files. Broken or oversized inputs must come back as an error string rather
 * than as frames.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "images/decode.hpp"
#include "support/images_fixtures.hpp"

namespace wombly {
namespace {

using test::FixtureBytes;
using test::FixtureColor;
using test::GifFrameSpec;

// Builds real JPEG bytes at quality 95 through libjpeg's memory destination. JCS_EXT_RGBA with
// four input components makes libjpeg read the fixture's RGBA rows directly and drop the alpha
// byte. JPEG is lossy, so callers compare its pixels with a tolerance.
FixtureBytes encode_jpeg(const test::FixtureImage& image) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // `jpeg_mem_dest` allocates `buffer` and sets `size` during compression. The bytes are copied
    // out before the struct is destroyed, and the buffer is freed afterwards.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Row y starts at byte y*width*4. The cast to size_t is done before multiplying so the
        // offset is not computed in 32 bits. The const_cast only satisfies JSAMPROW's non-const
        // type, because compression reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(&image.rgba[static_cast<size_t>(cinfo.next_scanline) * image.width * 4]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    FixtureBytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return out;
}

// Unwraps a successful decode. On an error it records a non-fatal failure carrying the decoder's
// message and returns no frames, so the caller's size assertion then stops the test.
std::vector<DecodedFrame> decode_ok(const FixtureBytes& bytes) {
    DecodeResult result = decode_image(bytes);
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "decode failed: " << *error;
        return {};
    }
    return std::get<std::vector<DecodedFrame>>(std::move(result));
}

// True only when the result holds the error string, whatever that string says.
bool decode_fails(const FixtureBytes& bytes) {
    return std::holds_alternative<std::string>(decode_image(bytes));
}

// Reads the pixel at byte offset (y*width + x)*4. For example, (6,4) in a 7-wide frame is
// (4*7+6)*4 = 136. Callers must keep x below the width and y below the height.
FixtureColor pixel(const DecodedFrame& frame, uint32_t x, uint32_t y) {
    const uint8_t* p = &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expect_color(FixtureColor got, FixtureColor want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
    EXPECT_NEAR(got.a, want.a, tolerance) << where;
}

// Overwrites the GIF logical screen size, which is stored little-endian at bytes 6..9 right after
// the six-byte signature. For example, 60000 = 0xEA60 is written as 0x60 then 0xEA.
FixtureBytes with_gif_canvas(FixtureBytes gif, uint16_t width, uint16_t height) {
    gif[6] = static_cast<uint8_t>(width & 0xff);
    gif[7] = static_cast<uint8_t>(width >> 8);
    gif[8] = static_cast<uint8_t>(height & 0xff);
    gif[9] = static_cast<uint8_t>(height >> 8);
    return gif;
}

// Encodes the same 7x5 solid picture in each still format. It expects the format to be sniffed
// correctly, exactly one frame with delay 0, and a buffer of 7*5*4 = 140 bytes. The two opposite
// corners must hold the colour.
TEST(ImageDecode, EveryStillFormatGivesOneRgbaFrameWithItsPixels) {
    const FixtureColor color{200, 40, 90, 255};
    const auto image = test::solid_image(7, 5, color);
    struct Case {
        const char* name;
        FixtureBytes bytes;
        ImageFormat format;
        int tolerance;
    };
    // Only the lossy JPEG case gets a tolerance. The other formats must round-trip exactly.
    const Case cases[] = {
        {"png", test::encode_png(image), ImageFormat::Png, 0},
        {"jpeg", encode_jpeg(image), ImageFormat::Jpeg, 6},
        {"bmp", test::encode_bmp(image), ImageFormat::Bmp, 0},
        {"webp", test::encode_webp_still(image), ImageFormat::WebP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guess_image_format(c.bytes), c.format);
        auto frames = decode_ok(c.bytes);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, 7u);
        EXPECT_EQ(frames[0].height, 5u);
        EXPECT_EQ(frames[0].delay_ms, 0u);
        ASSERT_EQ(frames[0].rgba.size(), 7u * 5u * 4u);
        expect_color(pixel(frames[0], 0, 0), color, c.tolerance, "top left");
        expect_color(pixel(frames[0], 6, 4), color, c.tolerance, "bottom right");
    }
}

TEST(ImageDecode, PngKeepsAlphaAndRowOrder) {
    auto image = test::solid_image(2, 2, {0, 0, 0, 0});
    // Only the red byte (0) and the alpha byte (3) of pixel 0 are set. A flipped row order or lost
    // alpha would then show at one of the two sampled corners.
    image.rgba[0] = 255;  // top-left opaque red
    image.rgba[3] = 255;
    auto frames = decode_ok(test::encode_png(image));
    ASSERT_EQ(frames.size(), 1u);
    expect_color(pixel(frames[0], 0, 0), {255, 0, 0, 255}, 0, "opaque");
    expect_color(pixel(frames[0], 1, 1), {0, 0, 0, 0}, 0, "clear");
}

TEST(ImageDecode, GifDelaysFollowTheMinimumRule) {
    // Declared delays in hundredths: 0, 0.5 (not expressible: 0), 1 (10 ms), 2 (20 ms), 7 (70 ms).
    std::vector<GifFrameSpec> frames;
    // Frame indices alternate 0 and 1 so that consecutive frames differ.
    for (int cs : {0, 1, 2, 7}) {
        GifFrameSpec f;
        f.indices = {static_cast<uint8_t>(frames.size() % 2)};
        f.delay_cs = cs;
        frames.push_back(f);
    }
    auto decoded = decode_ok(test::encode_gif(1, 1, {{0, 0, 0}, {255, 255, 255}}, frames));
    ASSERT_EQ(decoded.size(), 4u);
    // Both 0 cs and 1 cs (10 ms) become 100 ms, while 20 ms and 70 ms are kept as declared.
    EXPECT_EQ(decoded[0].delay_ms, 100u);
    EXPECT_EQ(decoded[1].delay_ms, 100u);
    EXPECT_EQ(decoded[2].delay_ms, 20u);
    EXPECT_EQ(decoded[3].delay_ms, 70u);
}

// A scripted animation source. Each item becomes either a 1x1 frame carrying the given delay
// fraction or an Error step. `read()` counts the items consumed, so a test can prove that the
// collector stopped asking.
class FakeFrames : public AnimationFrameSource {
public:
    struct Item {
        uint32_t numerator, denominator;
        bool error = false;
    };
    explicit FakeFrames(std::vector<Item> items, uint64_t bytes = 4) : items_(std::move(items)), bytes_(bytes) {}
    uint64_t frame_bytes() const override { return bytes_; }
    bool has_more() override { return read_ < items_.size(); }
    AnimationStep next() override {
        AnimationStep step;
        // Past the end, a default step is returned and nothing is consumed.
        if (read_ >= items_.size()) return step;
        const Item& item = items_[read_++];
        if (item.error) {
            step.kind = AnimationStep::Kind::Error;
            return step;
        }
        step.kind = AnimationStep::Kind::Frame;
        step.frame.width = 1;
        step.frame.height = 1;
        // `frame_bytes()` may claim up to 64 MiB for the memory cap, but the real buffer stays at
        // most 64 bytes (4 when the claim is 64 or more), so the cap test costs no real memory.
        step.frame.rgba.assign(bytes_ < 64 ? bytes_ : 4, 0);
        step.delay_numerator = item.numerator;
        step.delay_denominator = item.denominator;
        return step;
    }
    size_t read() const { return read_; }

private:
    std::vector<Item> items_;
    size_t read_ = 0;
    uint64_t bytes_;
};

// The delay in ms is numerator/denominator truncated: 205/10 becomes 20 and 1000/3 becomes 333. A
// zero denominator, or any result of 10 ms or less, becomes 100 ms, while 11 ms is kept.
TEST(CollectAnimationFrames, DelayFractionsAndTheirFloor) {
    struct Case {
        uint32_t numerator, denominator, want_ms;
    };
    const Case cases[] = {{0, 1, 100}, {5, 1, 100}, {10, 1, 100}, {11, 1, 11}, {20, 1, 20},
                          {50, 0, 100}, {205, 10, 20}, {1000, 3, 333}};
    for (const Case& c : cases) {
        FakeFrames source({{c.numerator, c.denominator}});
        auto frames = collect_animation_frames(source);
        ASSERT_TRUE(frames) << c.numerator << "/" << c.denominator;
        EXPECT_EQ((*frames)[0].delay_ms, c.want_ms) << c.numerator << "/" << c.denominator;
    }
}

TEST(CollectAnimationFrames, StopsAt250WithoutReadingFurther) {
    // Offers 300 frames and expects exactly 250 `next()` calls, not 300.
    FakeFrames source(std::vector<FakeFrames::Item>(300, {20, 1}));
    auto frames = collect_animation_frames(source);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 250u);
    EXPECT_EQ(source.read(), 250u);
}

TEST(CollectAnimationFrames, NothingOnAnErrorNoFramesOrTooMuchMemory) {
    // The error on the third step throws away the two good frames already read, so nothing is
    // returned.
    FakeFrames with_error({{20, 1}, {20, 1}, {0, 0, true}});
    EXPECT_FALSE(collect_animation_frames(with_error));
    FakeFrames empty({});
    EXPECT_FALSE(collect_animation_frames(empty));
    // Four frames of 64 MiB fit exactly; the fifth would pass the cap and is never decoded.
    FakeFrames exactly({{20, 1}, {20, 1}, {20, 1}, {20, 1}}, 64ull << 20);
    EXPECT_TRUE(collect_animation_frames(exactly));
    FakeFrames over({{20, 1}, {20, 1}, {20, 1}, {20, 1}, {20, 1}}, 64ull << 20);
    EXPECT_FALSE(collect_animation_frames(over));
    // Four reads show the cap is checked from `frame_bytes()` before the fifth `next()` call.
    EXPECT_EQ(over.read(), 4u);
}

TEST(ImageDecode, GifOf300FramesKeepsTheFirst250) {
    // The end-to-end GIF path keeps the same 250-frame cap as the collector.
    auto frames = decode_ok(test::solid_gif(2, 2, 300, 4));
    ASSERT_EQ(frames.size(), 250u);
    expect_color(pixel(frames[249], 0, 0), {0, 255, 0, 255}, 0, "frame 249 is colour 249 % 4 = 1");
}

// Composes four frames on a 4x1 canvas to cover disposal 1 (keep), 3 (restore the previous canvas)
// and 2 (clear to transparent). It also covers a transparent index over earlier pixels and a local
// colour table that overrides the global one. Each row of `want` is the canvas after that frame.
TEST(ImageDecode, GifComposesDisposalTransparencyAndLocalColours) {
    const std::vector<FixtureColor> global = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    std::vector<GifFrameSpec> frames(4);
    // 0: whole 4x1 canvas red; kept.
    frames[0].width = 4;
    frames[0].indices = {0, 0, 0, 0};
    frames[0].disposal = 1;
    // 1: pixels 1..2 green with pixel 2 transparent (index 3); restored to frame 0 afterwards.
    frames[1].left = 1;
    frames[1].width = 2;
    frames[1].indices = {1, 3};
    frames[1].transparent_index = 3;
    frames[1].disposal = 3;
    // 2: pixel 3 from a local map (index 0 = white); cleared afterwards.
    frames[2].left = 3;
    frames[2].indices = {0};
    frames[2].local_colors = {{255, 255, 255}, {1, 2, 3}};
    frames[2].disposal = 2;
    // 3: pixel 0 blue.
    frames[3].indices = {2};
    auto decoded = decode_ok(test::encode_gif(4, 1, global, frames));
    ASSERT_EQ(decoded.size(), 4u);
    const FixtureColor red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        clear{0, 0, 0, 0};
    const FixtureColor want[4][4] = {
        {red, red, red, red},
        {red, green, red, red},    // transparent pixel shows the red below
        {red, red, red, white},    // frame 1 was put back to what came before it
        {blue, red, red, clear},   // frame 2's area went back to transparent
    };
    for (int f = 0; f < 4; ++f) {
        for (uint32_t x = 0; x < 4; ++x) {
            expect_color(pixel(decoded[static_cast<size_t>(f)], x, 0), want[f][x], 0,
                         "frame " + std::to_string(f) + " x " + std::to_string(x));
        }
    }
}

// Interlaced GIF stores rows in passes: rows 0 and 8, then row 4, then rows 2 and 6, then rows 1,
// 3, 5 and 7. With colours alternating by row, any row written to its stored position instead of
// its real one shows the wrong colour.
TEST(ImageDecode, InterlacedGifRowsLandInPlace) {
    GifFrameSpec frame;
    frame.width = 1;
    frame.height = 9;
    for (int y = 0; y < 9; ++y) frame.indices.push_back(static_cast<uint8_t>(y % 2));
    frame.interlace = true;
    auto decoded = decode_ok(test::encode_gif(1, 9, {{0, 0, 0}, {255, 255, 255}}, {frame}));
    ASSERT_EQ(decoded.size(), 1u);
    for (uint32_t y = 0; y < 9; ++y) {
        EXPECT_EQ(pixel(decoded[0], 0, y).r, y % 2 ? 255 : 0) << "row " << y;
    }
}

// A 4x4 frame at (2,1) on a 3x3 canvas covers only column 2, rows 1..2. The output keeps the
// canvas size of 3*3*4 = 36 bytes. The sampled pixels above and to the left of that area stay
// clear.
TEST(ImageDecode, GifFrameOutsideItsCanvasIsClipped) {
    GifFrameSpec frame;
    frame.left = 2;
    frame.top = 1;
    frame.width = 4;
    frame.height = 4;
    frame.indices.assign(16, 1);
    auto decoded = decode_ok(test::encode_gif(3, 3, {{0, 0, 0}, {255, 255, 255}}, {frame}));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].width, 3u);
    EXPECT_EQ(decoded[0].height, 3u);
    EXPECT_EQ(decoded[0].rgba.size(), 36u);
    EXPECT_EQ(pixel(decoded[0], 2, 2).r, 255);
    EXPECT_EQ(pixel(decoded[0], 2, 0).a, 0);
    EXPECT_EQ(pixel(decoded[0], 1, 2).a, 0);

    // A frame wholly beyond the canvas draws nothing but still counts.
    frame.left = 60;
    frame.top = 60;
    decoded = decode_ok(test::encode_gif(3, 3, {{0, 0, 0}, {255, 255, 255}}, {frame}));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(pixel(decoded[0], 2, 2).a, 0);
}

TEST(ImageDecode, AnimatedWebpGivesEveryFrameWithItsDuration) {
    std::vector<test::FixtureImage> images;
    for (uint8_t i = 0; i < 3; ++i) images.push_back(test::solid_image(4, 4, {static_cast<uint8_t>(80 * i), 0, 0, 255}));
    // The 5 ms middle duration is expected back as 100 ms. The red channel is 80*i, so the last
    // frame is 160.
    auto decoded = decode_ok(test::encode_webp_animation(images, {40, 5, 200}));
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].delay_ms, 40u);
    EXPECT_EQ(decoded[1].delay_ms, 100u);
    EXPECT_EQ(decoded[2].delay_ms, 200u);
    EXPECT_EQ(pixel(decoded[2], 3, 3).r, 160);
}

// Rewrites the canvas size of an extended WebP header. The width-1 and height-1 values are 24-bit
// little-endian at bytes 24..26 and 27..29. For example, width 5000 stores 4999 = 0x001387 as
// 0x87, 0x13, 0x00. It throws when offset 12 is not a VP8X chunk.
FixtureBytes with_webp_canvas(FixtureBytes webp, uint32_t width, uint32_t height) {
    // VP8X chunk at offset 12: "VP8X", size, flags(4), then 24-bit width-1 and height-1.
    if (std::memcmp(&webp[12], "VP8X", 4) != 0) throw std::runtime_error("no VP8X");
    for (int i = 0; i < 3; ++i) {
        webp[24 + static_cast<size_t>(i)] = static_cast<uint8_t>((width - 1) >> (8 * i));
        webp[27 + static_cast<size_t>(i)] = static_cast<uint8_t>((height - 1) >> (8 * i));
    }
    return webp;
}

TEST(ImageDecode, HostileAndBrokenInputFails) {
    // Each case must decode to an error string. Together with the last test, 5000 wide and 4097
    // high failing while 4096 succeeds puts the largest allowed side at 4096.
    const auto png = test::encode_png(test::gradient_image(16, 16));
    auto truncated_png = png;
    truncated_png.resize(png.size() / 2);
    const auto gif = test::solid_gif(4, 4, 3, 5);
    auto truncated_gif = gif;
    truncated_gif.resize(gif.size() - 12);  // inside the last frame's pixels
    auto jpeg = encode_jpeg(test::gradient_image(16, 16));
    auto broken_jpeg = jpeg;
    // Overwrites bytes 200..259 with 0xff, but only those that exist in the file.
    for (size_t i = 200; i < broken_jpeg.size() && i < 260; ++i) broken_jpeg[i] = 0xff;
    std::vector<test::FixtureImage> images = {test::solid_image(4, 4, {1, 2, 3}), test::solid_image(4, 4, {9, 8, 7})};
    const auto webp_anim = test::encode_webp_animation(images, {50, 50});
    FixtureBytes riff_not_webp = test::encode_webp_still(test::solid_image(2, 2, {1, 2, 3}));
    // Keeps the RIFF header but replaces the form type at byte 8, so the bytes are RIFF but not
    // WebP.
    std::memcpy(&riff_not_webp[8], "WAVE", 4);
    // A RIFF header whose size field claims 4 bytes, followed only by the WEBP tag and no chunks.
    const FixtureBytes exactly_12 = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};

    struct Case {
        const char* name;
        FixtureBytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"GIF8 alone", {'G', 'I', 'F', '8'}},
        {"png signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
        {"png cut in half", truncated_png},
        {"png header 5000 wide", test::png_header_only(5000, 16)},
        {"png header 4097 high", test::png_header_only(16, 4097)},
        {"gif cut inside a frame", truncated_gif},
        {"gif canvas 60000 square", with_gif_canvas(gif, 60000, 60000)},
        {"gif canvas 0 wide", with_gif_canvas(gif, 0, 4)},
        {"webp animation canvas 5000", with_webp_canvas(webp_anim, 5000, 4)},
        {"riff with another tag", riff_not_webp},
        {"riff webp of 12 bytes", exactly_12},
        {"jpeg with damaged data", FixtureBytes(jpeg.begin(), jpeg.begin() + 40)},
        {"bmp header only", {'B', 'M', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(decode_fails(c.bytes)) << c.name;
    }
    // Damaged entropy data decodes to something or fails, but never crashes.
    (void)decode_image(broken_jpeg);
}

TEST(ImageDecode, GifWhoseClippedFramesHoldTooManyPixelsFails) {
    // One 4096x4096 frame, then its records repeated five times over a 1x1
    // canvas: little memory, but 80 M pixels to decompress.
    GifFrameSpec big;
    big.width = 4096;
    big.height = 4096;
    big.indices.assign(4096u * 4096u, 1);
    const FixtureBytes one = test::encode_gif(4096, 4096, {{0, 0, 0}, {255, 255, 255}}, {big});
    // The 13-byte header plus a global table of 2 colours × 3 bytes.
    const size_t header = 13 + 6;  // screen descriptor and a two-colour global map
    // The last byte must be the GIF trailer so that everything between the header and it is frame
    // records.
    ASSERT_EQ(one.back(), 0x3b);
    const FixtureBytes frame_records(one.begin() + header, one.end() - 1);
    auto build = [&](int copies) {
        // The canvas is shrunk to 1x1, so each composed frame costs only 4 bytes however large the
        // stored frame is.
        FixtureBytes gif = with_gif_canvas(FixtureBytes(one.begin(), one.begin() + header), 1, 1);
        for (int i = 0; i < copies; ++i) gif.insert(gif.end(), frame_records.begin(), frame_records.end());
        gif.push_back(0x3b);
        return gif;
    };
    // Two copies are 2 × 16,777,216 = 33,554,432 pixels and decode. Five copies, 83,886,080
    // pixels, must fail, so the pixel limit lies between them.
    auto two = decode_ok(build(2));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].rgba.size(), 4u);
    EXPECT_TRUE(decode_fails(build(5)));
}

TEST(ImageDecode, GifCutBetweenFramesKeepsItsWholeFrames) {
    // Dropping only the trailer after three complete frames must keep all three frames rather than
    // fail.
    auto gif = test::solid_gif(2, 2, 3, 5);
    ASSERT_EQ(gif.back(), 0x3b);  // trailer
    gif.pop_back();
    auto frames = decode_ok(gif);
    EXPECT_EQ(frames.size(), 3u);
}

TEST(ImageDecode, LargestAllowedSideDecodes) {
    // 4096 is accepted, so the side limit is inclusive.
    auto frames = decode_ok(test::encode_png(test::solid_image(4096, 1, {1, 2, 3})));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 4096u);
}

}  // namespace
}  // namespace wombly
