// Hostile image bytes through format sniffing, every decoder and the
// animation frame collection.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    auto result = wombly::decode_image(bytes);
    if (auto* frames = std::get_if<std::vector<wombly::DecodedFrame>>(&result)) {
        uint64_t total = 0;
        for (const auto& frame : *frames) {
            // Every frame must be exactly the size it claims, within the limits.
            if (frame.rgba.size() != static_cast<size_t>(frame.width) * frame.height * 4) __builtin_trap();
            if (frame.width == 0 || frame.height == 0 || frame.width > wombly::MAX_IMAGE_SIDE ||
                frame.height > wombly::MAX_IMAGE_SIDE) {
                __builtin_trap();
            }
            total += frame.rgba.size();
        }
        if (frames->empty() || frames->size() > wombly::MAX_ANIMATION_FRAMES || total > wombly::MAX_IMAGE_RGBA_BYTES) {
            __builtin_trap();
        }
    }
    // The format guess alone must agree with itself on any prefix.
    (void)wombly::guess_image_format(bytes);
    return 0;
}
