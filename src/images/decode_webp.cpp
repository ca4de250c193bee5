// WebP stills and animations through libwebp and libwebpdemux; the canvas
// size is checked before the animation decoder allocates it.
#include <algorithm>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "images/decode.hpp"
#include "images/decode_formats.hpp"

namespace wombly {

namespace {

// Plays a WebP animation frame by frame through libwebp's animation decoder, which this object
// owns and deletes. open must succeed before has_more or next is called, because the decoder is
// null until then.
class WebPFrameSource final : public AnimationFrameSource {
public:
    ~WebPFrameSource() override {
        if (decoder_) WebPAnimDecoderDelete(decoder_);
    }

    std::optional<std::string> open(std::span<const uint8_t> bytes) {
        WebPData data{bytes.data(), bytes.size()};
        // A demuxer reads the canvas size and frame count from the container without decoding
        // anything. It is deleted once they are read.
        WebPDemuxer* demux = WebPDemux(&data);
        if (!demux) return std::string("WebP: unreadable container");
        const uint32_t canvas_w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
        const uint32_t canvas_h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        const uint64_t frame_count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        WebPDemuxDelete(demux);
        if (auto error = image_formats::check_dimensions(canvas_w, canvas_h)) return error;
        // The container says how many frames follow, so the memory cap is
        // checked before the decoder allocates anything.
        const uint64_t kept = std::min<uint64_t>(frame_count, MAX_ANIMATION_FRAMES);
        // Budgets at most MAX_ANIMATION_FRAMES frames of 4 bytes per pixel. For example, a 500x500
        // canvas needs 1,000,000 bytes per frame, times the kept frames.
        if (kept * canvas_w * canvas_h * 4 > MAX_IMAGE_RGBA_BYTES) return std::string("WebP: animation too large");

        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return std::string("WebP: decoder unavailable");
        options.color_mode = MODE_RGBA;
        // Decoding stays on the calling thread.
        options.use_threads = 0;
        decoder_ = WebPAnimDecoderNew(&data, &options);
        if (!decoder_) return std::string("WebP: unreadable animation");
        WebPAnimInfo info;
        if (!WebPAnimDecoderGetInfo(decoder_, &info)) return std::string("WebP: unreadable animation");
        // The decoder must agree with the demuxer's canvas, which was the size checked against the
        // budget.
        if (info.canvas_width != canvas_w || info.canvas_height != canvas_h) return std::string("WebP: inconsistent canvas");
        width_ = canvas_w;
        height_ = canvas_h;
        return std::nullopt;
    }

    // Widened to 64 bits before multiplying so a large canvas does not wrap.
    uint64_t frame_bytes() const override { return static_cast<uint64_t>(width_) * height_ * 4; }

    bool has_more() override { return WebPAnimDecoderHasMoreFrames(decoder_) != 0; }

    AnimationStep next() override {
        AnimationStep step;
        // A step with its default kind signals the end of the frames.
        if (!WebPAnimDecoderHasMoreFrames(decoder_)) return step;
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder_, &pixels, &timestamp) || !pixels) {
            step.kind = AnimationStep::Kind::Error;
            step.error = "WebP: bad frame";
            return step;
        }
        step.kind = AnimationStep::Kind::Frame;
        step.frame.width = width_;
        step.frame.height = height_;
        // The pixels are copied out of the decoder's buffer, so the frame stays valid after later
        // calls.
        step.frame.rgba.assign(pixels, pixels + frame_bytes());
        // The decoder reports when each frame ends; its delay is the difference.
        const int delay = timestamp > previous_end_ ? timestamp - previous_end_ : 0;
        previous_end_ = timestamp;
        step.delay_numerator = static_cast<uint32_t>(delay);
        step.delay_denominator = 1;
        return step;
    }

private:
    WebPAnimDecoder* decoder_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    int previous_end_ = 0;
};

}  // namespace

namespace image_formats {

bool webp_is_animated(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    // Unreadable input counts as not animated.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    return features.has_animation != 0;
}

StillResult decode_webp_still(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::string("WebP: unreadable");
    if (features.has_animation) {
        // An animated file decoded as a still gives its first frame, with its delay cleared.
        auto opened = open_webp_frames(bytes);
        if (auto* error = std::get_if<std::string>(&opened)) return *error;
        AnimationStep step = std::get<std::unique_ptr<AnimationFrameSource>>(opened)->next();
        if (step.kind != AnimationStep::Kind::Frame) return std::string("WebP: no frames");
        step.frame.delay_ms = 0;
        return std::move(step.frame);
    }
    // Negative header sizes become 0 before the check, rather than wrapping to huge unsigned
    // values.
    if (auto error = check_dimensions(static_cast<uint64_t>(std::max(features.width, 0)),
                                      static_cast<uint64_t>(std::max(features.height, 0)))) {
        return *error;
    }
    int width = 0, height = 0;
    uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    if (!pixels) return std::string("WebP: bad image");
    // The decoded size must match the checked header size. The buffer is freed on this path and
    // after copying.
    if (width != features.width || height != features.height) {
        WebPFree(pixels);
        return std::string("WebP: inconsistent size");
    }
    DecodedFrame frame;
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    WebPFree(pixels);
    return frame;
}

}  // namespace image_formats

std::variant<std::unique_ptr<AnimationFrameSource>, std::string> open_webp_frames(std::span<const uint8_t> bytes) {
    auto source = std::make_unique<WebPFrameSource>();
    if (auto error = source->open(bytes)) return *error;
    return std::unique_ptr<AnimationFrameSource>(std::move(source));
}

}  // namespace wombly
