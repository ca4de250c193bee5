/*
 * Turns raw image bytes into RGBA frames or an error text. decode_image routes by the leading
 * bytes: GIF and animated WebP open an AnimationFrameSource and go through
 * collect_animation_frames, and every other format goes through a per-format still decoder whose
 * single frame from_still wraps in a vector. collect_animation_frames pulls one frame at a time,
 * checks the memory total before each frame is decoded, and fixes each frame's delay.
 * check_dimensions is the shared size gate that the per-format decoders call before they allocate.
 */
#include "images/decode.hpp"

#include <algorithm>
#include <cstring>

#include "images/decode_formats.hpp"

namespace wombly {

namespace {

// The length test comes first so memcmp never reads past the span; a magic at offset 8 needs at
// least 8 plus its own length in bytes.
bool starts_with(std::span<const uint8_t> bytes, size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() &&
           std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

DecodeResult from_still(image_formats::StillResult r) {
    if (auto* frame = std::get_if<DecodedFrame>(&r)) {
        std::vector<DecodedFrame> frames;
        frames.push_back(std::move(*frame));
        return frames;
    }
    return std::get<std::string>(std::move(r));
}

// An opening error passes through unchanged, but a source that opens and then yields no usable
// frames gets a generic text, because collect_animation_frames returns no reason.
DecodeResult from_animation(std::variant<std::unique_ptr<AnimationFrameSource>, std::string> opened) {
    if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
    auto& source = std::get<std::unique_ptr<AnimationFrameSource>>(opened);
    auto frames = collect_animation_frames(*source);
    if (!frames) return std::string("unusable animation");
    return std::move(*frames);
}

// The first frame of an animation, as a still image.
DecodeResult first_frame_of(std::variant<std::unique_ptr<AnimationFrameSource>, std::string> opened) {
    if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
    auto& source = std::get<std::unique_ptr<AnimationFrameSource>>(opened);
    AnimationStep step = source->next();
    if (step.kind != AnimationStep::Kind::Frame) {
        return step.kind == AnimationStep::Kind::Error ? step.error : std::string("no frames");
    }
    // Zeroing the delay makes the single frame read as a still image once it reaches the cache.
    step.frame.delay_ms = 0;
    std::vector<DecodedFrame> frames;
    frames.push_back(std::move(step.frame));
    return frames;
}

}  // namespace

namespace image_formats {

std::optional<std::string> check_dimensions(uint64_t width, uint64_t height) {
    // Example: 5000x10 gives "image too large (5000x10)", while 4096x4096 passes.
    if (width == 0 || height == 0) return std::string("empty image");
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        return "image too large (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    }
    return std::nullopt;
}

}  // namespace image_formats

ImageFormat guess_image_format(std::span<const uint8_t> bytes) {
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, 0, "\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return ImageFormat::Gif;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return ImageFormat::WebP;
    if (starts_with(bytes, 0, "BM")) return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

DecodeResult decode_image(std::span<const uint8_t> bytes) {
    // GIF and WebP are tested before the switch, so every GIF takes the animation path. Even a
    // one-frame GIF comes back with a 100 ms delay, because collect_animation_frames turns its 0
    // delay into 100.
    if (bytes.size() > 3 && starts_with(bytes, 0, "GIF8")) return from_animation(open_gif_frames(bytes));
    if (bytes.size() > 12 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) {
        if (image_formats::webp_is_animated(bytes)) return from_animation(open_webp_frames(bytes));
        return from_still(image_formats::decode_webp_still(bytes));
    }
    switch (guess_image_format(bytes)) {
        case ImageFormat::Png: return from_still(image_formats::decode_png(bytes));
        case ImageFormat::Jpeg: return from_still(image_formats::decode_jpeg(bytes));
        case ImageFormat::Bmp: return from_still(image_formats::decode_bmp(bytes));
        case ImageFormat::Gif: return first_frame_of(open_gif_frames(bytes));
        case ImageFormat::WebP: return from_still(image_formats::decode_webp_still(bytes));
        case ImageFormat::Unknown: break;
    }
    return std::string("unknown image format");
}

std::optional<std::vector<DecodedFrame>> collect_animation_frames(AnimationFrameSource& source) {
    std::vector<DecodedFrame> frames;
    uint64_t total_bytes = 0;
    // Frames past the 250th are never read, so a long animation is cut rather than refused.
    while (frames.size() < MAX_ANIMATION_FRAMES) {
        // Checked before the source allocates the next frame.
        if (source.has_more() && total_bytes + source.frame_bytes() > MAX_IMAGE_RGBA_BYTES) return std::nullopt;
        AnimationStep step = source.next();
        if (step.kind == AnimationStep::Kind::Error) return std::nullopt;
        if (step.kind == AnimationStep::Kind::End) break;
        // This is integer division. A GIF delay of 5 hundredths arrives as 50/1 and stays 50 ms,
        // while 1 hundredth (10 ms) or 0 becomes 100 ms.
        uint32_t delay = step.delay_denominator == 0 ? 0 : step.delay_numerator / step.delay_denominator;
        if (delay <= 10) delay = 100;
        step.frame.delay_ms = delay;
        // Counting at least the canvas size keeps this total in step with the check above, even
        // when a frame's buffer is smaller.
        total_bytes += std::max<uint64_t>(step.frame.rgba.size(), source.frame_bytes());
        frames.push_back(std::move(step.frame));
    }
    // A source that reports End on its first step counts as a failure, not as an empty animation.
    if (frames.empty()) return std::nullopt;
    return frames;
}

}  // namespace wombly
