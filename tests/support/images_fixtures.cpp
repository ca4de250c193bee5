/*
 * Builds image bytes for decoder tests: plain RGBA buffers come from solid_image and
 * gradient_image, and the encode_* functions turn them into PNG, BMP, WebP or GIF bytes with the
 * real libraries. GIF frames are instead given as colour indices and maps through GifFrameSpec,
 * and solid_gif builds such specs for encode_gif. png_header_only assembles its chunks by hand
 * with a local CRC, so it can produce a file no encoder would write. Every encoder returns a fresh
 * byte vector, and the libpng, libwebp and giflib paths throw std::runtime_error when their
 * library reports a failure.
 */
#include "support/images_fixtures.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace wombly::test {

// Fills each pixel with the same four bytes. A zero width or height gives an empty buffer. The
// size_t cast keeps width * height * 4 from wrapping in 32 bits.
FixtureImage solid_image(uint32_t width, uint32_t height, FixtureColor color) {
    FixtureImage image{width, height, {}};
    image.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = color.r;
        image.rgba[i + 1] = color.g;
        image.rgba[i + 2] = color.b;
        image.rgba[i + 3] = color.a;
    }
    return image;
}

// Red rises from 0 at the left column to 255 at the right, and green does the same from the top
// row to the bottom. For width 5, x = 2 gives 2 * 255 / 4 = 127. A width or height of 1 divides by
// 1 instead of 0. Blue depends only on `seed`, so images made with different seeds differ.
FixtureImage gradient_image(uint32_t width, uint32_t height, uint8_t seed) {
    FixtureImage image{width, height, {}};
    image.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>(seed * 37);
            p[3] = 255;
        }
    }
    return image;
}

// Uses libpng's simplified API twice. The first call, with no buffer, only reports the size
// needed. The second call writes into a buffer of that size, and `size` is then trimmed to the
// bytes actually written. Stride 0 lets libpng derive the row length from the width and the RGBA
// format.
FixtureBytes encode_png(const FixtureImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
        throw std::runtime_error("png size");
    }
    FixtureBytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
        throw std::runtime_error("png write");
    }
    out.resize(size);
    return out;
}

namespace {
// stb_image_write's output callback, which may be called several times. `context` is the
// FixtureBytes being filled, and each call appends its chunk.
void append_to(void* context, void* data, int size) {
    auto* out = static_cast<FixtureBytes*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// giflib's output function. The target vector travels in UserData, as set by EGifOpen. Returning
// `length` tells giflib that every byte was taken.
int gif_write(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<FixtureBytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The map size is the smallest power of two that is at least 2 and holds every colour. For
// example, 3 colours give 4 entries, 5 give 8, and 0 or 1 give 2. Unused entries stay zero
// (black).
ColorMapObject* make_color_map(const std::vector<FixtureColor>& colors) {
    int count = 2;
    while (count < static_cast<int>(colors.size())) count *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(count));
    for (size_t i = 0; i < colors.size(); ++i) entries[i] = {colors[i].r, colors[i].g, colors[i].b};
    return GifMakeMapObject(count, entries.data());
}

// Computes the CRC-32 that PNG chunks carry, bit by bit and without a table. `0u - (crc & 1u)` is
// all ones when the low bit is set, so the polynomial is XORed in only then.
uint32_t crc32_of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(FixtureBytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
}  // namespace

FixtureBytes encode_bmp(const FixtureImage& image) {
    FixtureBytes out;
    stbi_write_bmp_to_func(append_to, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                           image.rgba.data());
    return out;
}

// libwebp allocates the output itself, so it is copied into a vector and then released with
// WebPFree. A size of 0 is libwebp's failure signal.
FixtureBytes encode_webp_still(const FixtureImage& image) {
    uint8_t* data = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width),
                                               static_cast<int>(image.height), static_cast<int>(image.width * 4), &data);
    if (size == 0) throw std::runtime_error("webp still");
    FixtureBytes out(data, data + size);
    WebPFree(data);
    return out;
}

// The canvas takes the first frame's size, and a loop_count of 0 makes the animation repeat
// forever. Timestamps accumulate the durations: durations {100, 50} place the frames at 0 ms and
// 100 ms. The closing Add with no picture at 150 ms gives the last frame its length.
// `durations_ms` needs at least one entry per frame.
FixtureBytes encode_webp_animation(const std::vector<FixtureImage>& frames, const std::vector<int>& durations_ms) {
    if (frames.empty()) throw std::runtime_error("webp animation without frames");
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = 0;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(static_cast<int>(frames[0].width),
                                                  static_cast<int>(frames[0].height), &options);
    if (!encoder) throw std::runtime_error("webp encoder");
    int timestamp = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = 1;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = static_cast<int>(frames[i].width);
        picture.height = static_cast<int>(frames[i].height);
        WebPPictureImportRGBA(&picture, frames[i].rgba.data(), static_cast<int>(frames[i].width * 4));
        const bool added = WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added) throw std::runtime_error("webp frame");
        timestamp += durations_ms[i];
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder, &data)) throw std::runtime_error("webp assemble");
    FixtureBytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

FixtureBytes encode_gif(int canvas_width, int canvas_height, const std::vector<FixtureColor>& global_colors,
                        const std::vector<GifFrameSpec>& frames) {
    FixtureBytes out;
    int error = 0;
    struct GifClose {
        void operator()(GifFileType* g) const noexcept {
            int ignored = 0;
            EGifCloseFile(g, &ignored);
        }
    };
    // The unique_ptr closes the encoder if a throw leaves this function early.
    std::unique_ptr<GifFileType, GifClose> owned(EGifOpen(&out, gif_write, &error));
    GifFileType* gif = owned.get();
    if (!gif) throw std::runtime_error("gif open");
    // Asks for GIF89, which the graphics control extensions written for each frame require.
    EGifSetGifVersion(gif, true);
    // With no global colours, the screen descriptor is written without a global map, and each
    // frame must then bring its own.
    ColorMapObject* global = global_colors.empty() ? nullptr : make_color_map(global_colors);
    const int described = EGifPutScreenDesc(gif, canvas_width, canvas_height, 8, 0, global);
    if (global) GifFreeMapObject(global);
    if (described == GIF_ERROR) throw std::runtime_error("gif screen");
    for (const GifFrameSpec& frame : frames) {
        // Every frame gets a graphics control extension, even with all defaults, so disposal,
        // delay and transparency are always stated.
        GraphicsControlBlock control{};
        control.DisposalMode = frame.disposal;
        control.UserInputFlag = false;
        control.DelayTime = frame.delay_cs;
        control.TransparentColor = frame.transparent_index;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        // giflib keeps its own copy of a frame's local colours and forgets it,
        // unfreed, when the next frame has none.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        ColorMapObject* local = frame.local_colors.empty() ? nullptr : make_color_map(frame.local_colors);
        const int placed = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace, local);
        if (local) GifFreeMapObject(local);
        if (placed == GIF_ERROR) throw std::runtime_error("gif frame");
        std::vector<int> order;
        // Interlaced frames are written in GIF's four-pass row order. For a height of 5, the order
        // is 0, 4, 2, 1, 3.
        if (frame.interlace) {
            const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = starts[pass]; y < frame.height; y += steps[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            // Row y is taken from indices[y * width, (y + 1) * width), so `indices` must hold
            // width * height entries.
            std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                           frame.indices.begin() + (y + 1) * frame.width);
            if (EGifPutLine(gif, line.data(), frame.width) == GIF_ERROR) throw std::runtime_error("gif line");
        }
    }
    // The handle is released from the unique_ptr so that the close happens only once and its
    // result can be checked. Closing writes the trailer into `out`.
    const int closed = EGifCloseFile(owned.release(), &error);
    if (closed == GIF_ERROR) throw std::runtime_error("gif close");
    return out;
}

FixtureBytes solid_gif(int width, int height, int count, int delay_cs) {
    std::vector<FixtureColor> colors = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    std::vector<GifFrameSpec> frames;
    for (int i = 0; i < count; ++i) {
        GifFrameSpec frame;
        frame.width = width;
        frame.height = height;
        // Frame i uses map entry i % 4, so the frames cycle through the four colours. A fifth
        // frame uses the first colour again.
        frame.indices.assign(static_cast<size_t>(width) * height, static_cast<uint8_t>(i % 4));
        frame.delay_cs = delay_cs;
        frames.push_back(std::move(frame));
    }
    return encode_gif(width, height, colors, frames);
}

FixtureBytes png_header_only(uint32_t width, uint32_t height) {
    FixtureBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Writes one chunk: the data length, then the type and data, then a CRC taken over the type
    // and data only.
    auto chunk = [&out](const char* type, const FixtureBytes& data) {
        put_be32(out, static_cast<uint32_t>(data.size()));
        FixtureBytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        put_be32(out, crc32_of(typed.data(), typed.size()));
    };
    FixtureBytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    // No image data chunk is written, so a decoder can read the size but finds no pixels.
    chunk("IEND", {});
    return out;
}

std::string as_text(const FixtureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace wombly::test
