// GIF frames read record by record with giflib and composed onto the
// canvas: disposal, transparency and local colour maps, frames clipped to
// the canvas.
#include <algorithm>
#include <array>
#include <cstring>

#include <gif_lib.h>

#include "images/decode.hpp"
#include "images/decode_formats.hpp"

namespace wombly {

namespace {

// Read position over the caller's bytes. The span must outlive the frame source, because the
// source reads from it lazily, frame by frame.
struct MemoryReader {
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

// The input callback for giflib copies up to `length` bytes from the current position. It returns
// fewer once the span runs short, and 0 at its end.
int read_from_memory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const size_t left = reader->bytes.size() - reader->position;
    const size_t n = std::min(left, static_cast<size_t>(length));
    std::memcpy(buffer, reader->bytes.data() + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

// Example: gif_error("bad frame", code) gives "GIF: bad frame: " followed by giflib's text for the
// code, or just "GIF: bad frame" when giflib has no text for it.
std::string gif_error(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + what + (text ? std::string(": ") + text : std::string());
}

// Keeps one canvas the size of the logical screen and draws each frame's pixels onto it, so every
// emitted frame is a full copy of the canvas. look_ahead reads the records before a frame, which
// lets has_more answer without decoding, and next then decodes exactly that frame. open must
// succeed before any other call.
class GifFrameSource final : public AnimationFrameSource {
public:
    GifFrameSource(std::span<const uint8_t> bytes) : reader_{bytes, 0} {}
    // DGifCloseFile releases the giflib state that open created; when DGifOpen returned null there
    // is nothing to close.
    ~GifFrameSource() override {
        if (gif_) {
            int error = 0;
            DGifCloseFile(gif_, &error);
        }
    }

    std::optional<std::string> open() {
        int error = 0;
        gif_ = DGifOpen(&reader_, read_from_memory, &error);
        if (!gif_) return gif_error("unreadable header", error);
        // Dimensions are checked before the canvas is allocated, so an oversized header never
        // takes pixel memory.
        if (auto e = image_formats::check_dimensions(static_cast<uint64_t>(gif_->SWidth), static_cast<uint64_t>(gif_->SHeight))) {
            return e;
        }
        width_ = static_cast<uint32_t>(gif_->SWidth);
        height_ = static_cast<uint32_t>(gif_->SHeight);
        // The canvas starts as transparent black, and disposal to background returns regions to
        // this same value.
        canvas_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
        return std::nullopt;
    }

    uint64_t frame_bytes() const override { return static_cast<uint64_t>(width_) * height_ * 4; }

    // Reading ahead consumes the extensions, so the graphics control block found there waits in
    // control_ for the next call to next.
    bool has_more() override {
        look_ahead();
        return ahead_ == Ahead::Image;
    }

    AnimationStep next() override {
        look_ahead();
        switch (ahead_) {
            case Ahead::Image: {
                // Resetting to Unknown makes the following call read the records that come after
                // this frame.
                ahead_ = Ahead::Unknown;
                return read_frame(control_);
            }
            case Ahead::Error: return fail(ahead_error_);
            // After look_ahead only End reaches this branch. finish marks the source done, so
            // later calls keep answering End.
            default: return finish();
        }
    }

private:
    enum class Ahead : uint8_t { Unknown, Image, End, Error };

    // Reads the extensions up to the next image descriptor (cheap: no pixels),
    // so the caller can tell whether another frame comes before decoding it.
    void look_ahead() {
        // The answer is kept until next consumes it, so repeated has_more calls read no further
        // records.
        if (ahead_ != Ahead::Unknown) return;
        if (finished_) {
            ahead_ = Ahead::End;
            return;
        }
        // Each frame starts from these defaults, so a frame without its own graphics control
        // extension does not inherit the previous frame's delay, disposal or transparency.
        control_ = GraphicsControlBlock{};
        control_.DisposalMode = DISPOSAL_UNSPECIFIED;
        control_.TransparentColor = NO_TRANSPARENT_COLOR;
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &record) == GIF_ERROR) {
                // A file cut off between two frames still holds whole frames.
                if (frames_ > 0 && reader_.position >= reader_.bytes.size()) {
                    ahead_ = Ahead::End;
                } else {
                    ahead_ = Ahead::Error;
                    ahead_error_ = gif_error("bad record", gif_->Error);
                }
                return;
            }
            switch (record) {
                case EXTENSION_RECORD_TYPE:
                    if (auto error = read_extension(control_)) {
                        ahead_ = Ahead::Error;
                        ahead_error_ = *error;
                        return;
                    }
                    break;
                case IMAGE_DESC_RECORD_TYPE:
                    ahead_ = Ahead::Image;
                    return;
                case TERMINATE_RECORD_TYPE:
                    ahead_ = Ahead::End;
                    return;
                default:
                    ahead_ = Ahead::Error;
                    ahead_error_ = "GIF: unknown record";
                    return;
            }
        }
    }

    AnimationStep finish() {
        finished_ = true;
        return {};
    }
    AnimationStep fail(std::string text) {
        finished_ = true;
        AnimationStep step;
        step.kind = AnimationStep::Kind::Error;
        step.error = std::move(text);
        return step;
    }

    std::optional<std::string> read_extension(GraphicsControlBlock& control) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return gif_error("bad extension", gif_->Error);
        // block[0] is the sub-block length. A block shorter than four bytes cannot hold the
        // control fields, so it is read past but ignored.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            DGifExtensionToGCB(block[0], block + 1, &control);
        }
        // Every sub-block must be consumed, or the next DGifGetRecordType would start inside
        // extension data.
        while (block) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return gif_error("bad extension", gif_->Error);
        }
        return std::nullopt;
    }

    AnimationStep read_frame(const GraphicsControlBlock& control) {
        // The descriptor is read into gif_->Image, together with the frame's local colour map when
        // it has one.
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail(gif_error("bad frame", gif_->Error));
        const GifImageDesc& desc = gif_->Image;
        // Negative sizes and sides over the limit are refused before line_ is sized from them.
        if (desc.Width < 0 || desc.Height < 0 || desc.Width > static_cast<int>(MAX_IMAGE_SIDE) ||
            desc.Height > static_cast<int>(MAX_IMAGE_SIDE)) {
            return fail("GIF: frame too large");
        }
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
        const int frame_w = desc.Width, frame_h = desc.Height;
        // Frames far larger than a small canvas are clipped, but their pixels
        // still have to be decompressed: bound that work like the memory.
        pixels_read_ += static_cast<uint64_t>(frame_w) * static_cast<uint64_t>(frame_h);
        // The total across all frames is capped at 67,108,864 pixels, which is the RGBA byte cap
        // divided by four bytes per pixel.
        if (pixels_read_ > MAX_IMAGE_RGBA_BYTES / 4) return fail("GIF: too many pixels");

        std::vector<uint8_t> previous;
        // The canvas is saved before drawing, so that disposal to previous can restore it after
        // this frame has been emitted.
        if (control.DisposalMode == DISPOSE_PREVIOUS) previous = canvas_;

        if (frame_w == 0 || frame_h == 0) {
            // A zero-sized frame still has compressed data in the stream, and skipping that data
            // keeps the reader at the next record.
            if (auto error = skip_image_data()) return fail(*error);
        } else {
            if (!colors) return fail("GIF: no colour map");
            line_.resize(static_cast<size_t>(frame_w));
            build_palette(colors, control.TransparentColor);
            // Interlaced GIFs store rows in four passes: every 8th row from 0, every 8th from 4,
            // every 4th from 2, then every 2nd from 1. Each line is read in file order and drawn
            // at its real row.
            static constexpr int pass_start[] = {0, 4, 2, 1};
            static constexpr int pass_step[] = {8, 8, 4, 2};
            const int passes = desc.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                const int start = desc.Interlace ? pass_start[pass] : 0;
                const int step = desc.Interlace ? pass_step[pass] : 1;
                for (int row = start; row < frame_h; row += step) {
                    if (DGifGetLine(gif_, line_.data(), frame_w) == GIF_ERROR) {
                        return fail(gif_error("bad pixels", gif_->Error));
                    }
                    draw_line(desc.Left, desc.Top + row);
                }
            }
        }

        AnimationStep step;
        step.kind = AnimationStep::Kind::Frame;
        step.frame.width = width_;
        step.frame.height = height_;
        // This is a copy, so the disposal below changes canvas_ only for the next frame, not for
        // this one.
        step.frame.rgba = canvas_;
        // giflib gives DelayTime in hundredths of a second, so multiplying by ten gives
        // milliseconds; for example, 7 becomes 70. Zero is left for collect_animation_frames to
        // replace.
        step.delay_numerator = control.DelayTime > 0 ? static_cast<uint32_t>(control.DelayTime) * 10u : 0u;
        step.delay_denominator = 1;
        ++frames_;

        // Disposal takes effect after the frame is emitted. Background clears the frame's
        // rectangle to transparent black, and previous puts back the saved canvas.
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            clear_rect(desc.Left, desc.Top, frame_w, frame_h);
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas_ = std::move(previous);
        }
        return step;
    }

    // Colour-map entries as RGBA; out-of-range indices draw transparent black.
    void build_palette(const ColorMapObject* colors, int transparent) {
        palette_.fill(0);
        opaque_.fill(false);
        const int count = std::min(colors->ColorCount, 256);
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = colors->Colors[i];
            const uint8_t rgba[4] = {c.Red, c.Green, c.Blue, 255};
            std::memcpy(&palette_[static_cast<size_t>(i)], rgba, 4);
        }
        // The transparent index draws nothing, which leaves the canvas pixel beneath it.
        // NO_TRANSPARENT_COLOR matches no index, so in that case every index draws.
        for (int i = 0; i < 256; ++i) opaque_[static_cast<size_t>(i)] = i != transparent;
    }

    void draw_line(int left, int y) {
        if (y < 0 || y >= static_cast<int>(height_)) return;
        const int count = static_cast<int>(line_.size());
        // Clips the line to the canvas. Example: with canvas width 10, left -3 and an 8-pixel
        // line, first is 3 and last is min(8, 13) = 8, so line pixels 3 to 7 land on canvas
        // columns 0 to 4.
        const int first = std::max(0, -left);
        const int last = std::min(count, static_cast<int>(width_) - left);  // exclusive
        if (last <= first) return;
        uint8_t* out = canvas_.data() + (static_cast<size_t>(y) * width_ + static_cast<size_t>(left + first)) * 4;
        const GifPixelType* in = line_.data() + first;
        for (int i = first; i < last; ++i, ++in, out += 4) {
            if (opaque_[*in]) std::memcpy(out, &palette_[*in], 4);
        }
    }

    void clear_rect(int left, int top, int w, int h) {
        // The rectangle is clamped to the canvas in the same way, because a frame's rectangle may
        // reach past the canvas edge.
        const int x0 = std::max(left, 0), y0 = std::max(top, 0);
        const int x1 = std::min(left + w, static_cast<int>(width_));
        const int y1 = std::min(top + h, static_cast<int>(height_));
        for (int y = y0; y < y1; ++y) {
            if (x1 <= x0) break;
            uint8_t* p = canvas_.data() + (static_cast<size_t>(y) * width_ + static_cast<size_t>(x0)) * 4;
            std::memset(p, 0, static_cast<size_t>(x1 - x0) * 4);
        }
    }

    // Drains the compressed pixel blocks without decoding them, which leaves the reader at the
    // next record.
    std::optional<std::string> skip_image_data() {
        int code_size = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif_, &code_size, &block) == GIF_ERROR) return gif_error("bad pixels", gif_->Error);
        while (block) {
            if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return gif_error("bad pixels", gif_->Error);
        }
        return std::nullopt;
    }

    MemoryReader reader_;
    GifFileType* gif_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> canvas_;
    std::vector<GifPixelType> line_;
    std::array<uint32_t, 256> palette_{};
    std::array<bool, 256> opaque_{};
    // Counts the frames emitted so far, which is how look_ahead tells a cut-off file from a broken
    // one.
    size_t frames_ = 0;
    // Counts the pixels decoded across all frames, including those clipped off the canvas.
    uint64_t pixels_read_ = 0;
    bool finished_ = false;
    Ahead ahead_ = Ahead::Unknown;
    // Holds the graphics control block of the frame at which look_ahead stopped.
    GraphicsControlBlock control_{};
    std::string ahead_error_;
};

}  // namespace

// Example: a GIF whose header declares 0x0 comes back as "empty image", with no source created.
std::variant<std::unique_ptr<AnimationFrameSource>, std::string> open_gif_frames(std::span<const uint8_t> bytes) {
    auto source = std::make_unique<GifFrameSource>(bytes);
    if (auto error = source->open()) return *error;
    return std::unique_ptr<AnimationFrameSource>(std::move(source));
}

}  // namespace wombly
