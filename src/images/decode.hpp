// Recognising and decoding image bytes into RGBA frames. Every byte is
// treated as hostile: sizes are checked before anything is allocated and
// every decoder error comes back as a message, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "images/cache.hpp"

namespace wombly {

// Larger images are refused before any pixel memory is taken.
inline constexpr uint32_t MAX_IMAGE_SIDE = 4096;
inline constexpr uint64_t MAX_IMAGE_RGBA_BYTES = 256ull * 1024 * 1024;
// Animations are cut after this many frames.
inline constexpr size_t MAX_ANIMATION_FRAMES = 250;

enum class ImageFormat : uint8_t { Unknown, Png, Jpeg, Gif, WebP, Bmp };

// Guess by the magic bytes alone.
ImageFormat guess_image_format(std::span<const uint8_t> bytes);

using DecodeResult = std::variant<std::vector<DecodedFrame>, std::string>;

// Recognises the format and decodes it: every frame of a GIF or animated
// WebP (through `collect_animation_frames`), one frame of anything else.
DecodeResult decode_image(std::span<const uint8_t> bytes);

// One step of an animation decoder: a whole canvas-sized RGBA frame with its
// delay as a fraction of milliseconds, the end, or an error.
struct AnimationStep {
    enum class Kind : uint8_t { Frame, End, Error };
    Kind kind = Kind::End;
    DecodedFrame frame;  // delay_ms unused here
    uint32_t delay_numerator = 0;
    uint32_t delay_denominator = 1;
    std::string error;
};

class AnimationFrameSource {
public:
    virtual ~AnimationFrameSource() = default;
    // RGBA bytes of each frame this source gives (the canvas size).
    virtual uint64_t frame_bytes() const = 0;
    // Whether another frame follows, found without decoding it.
    virtual bool has_more() = 0;
    virtual AnimationStep next() = 0;
};

// Takes at most 250 frames (the rest are never read). Delays of 10 ms or
// less, or with a zero denominator, become 100 ms. Nothing when any frame is
// an error, when no frame came, or when the frames would pass the memory cap.
std::optional<std::vector<DecodedFrame>> collect_animation_frames(AnimationFrameSource& source);

// Frame sources over GIF and animated WebP bytes; an error text when the
// header cannot be read or the canvas is too large.
std::variant<std::unique_ptr<AnimationFrameSource>, std::string> open_gif_frames(std::span<const uint8_t> bytes);
std::variant<std::unique_ptr<AnimationFrameSource>, std::string> open_webp_frames(std::span<const uint8_t> bytes);

}  // namespace wombly
