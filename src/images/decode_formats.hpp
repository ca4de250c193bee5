// Per-format decoders behind decode_image; each returns one RGBA frame
// (delay 0) or an error text. The window icon is read with decode_png too.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "images/cache.hpp"

namespace wombly::image_formats {

using StillResult = std::variant<DecodedFrame, std::string>;

StillResult decode_png(std::span<const uint8_t> bytes);
StillResult decode_jpeg(std::span<const uint8_t> bytes);
StillResult decode_bmp(std::span<const uint8_t> bytes);
// A still WebP (or the first frame of an animated one).
StillResult decode_webp_still(std::span<const uint8_t> bytes);
bool webp_is_animated(std::span<const uint8_t> bytes);

// Checks width and height against the side limit before anything is allocated.
std::optional<std::string> check_dimensions(uint64_t width, uint64_t height);

}  // namespace wombly::image_formats
