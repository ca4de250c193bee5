// The GUI half of the image pipeline: OpenGL textures for decoded frames,
// made and freed on the thread that owns the GL context.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "images/cache.hpp"
#include "repainter.hpp"

namespace wombly {

class GlTextureUploader final : public TextureUploader {
public:
    std::optional<TextureId> upload(std::string_view name, const DecodedFrame& frame) override;
    void release(TextureId texture) override;
};

// Per-frame upload time before the rest waits for the next frame, so a burst
// of new emotes never stalls drawing.
inline constexpr std::chrono::microseconds IMAGE_UPLOAD_BUDGET{4000};

// Call at the start of every frame, before drawing, on the GL thread. Asks
// for another frame at once when uploads are left over.
void upload_images_for_frame(ImageCache& cache, TextureUploader& uploader, Repainter* repainter,
                             std::chrono::microseconds budget = IMAGE_UPLOAD_BUDGET);

}  // namespace wombly
