// PNG, JPEG and BMP through their maintained decoders, with every error
// turned into a message.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
// This limit matches MAX_IMAGE_SIDE, so stb itself also refuses larger headers.
#define STBI_MAX_DIMENSIONS 4096
#include <stb/stb_image.h>

#include "images/decode.hpp"
#include "images/decode_formats.hpp"

namespace wombly::image_formats {

// Uses libpng's simplified API, where begin_read parses only the header, so the dimensions are
// checked before the pixel buffer is sized. png_image_free runs on every exit path to release
// libpng's state.
StillResult decode_png(std::span<const uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // The simplified API needs a zeroed struct with its version set.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        // message is libpng's fixed text buffer; when it is empty, a generic text is used instead.
        std::string message = image.message[0] ? image.message : "unreadable PNG";
        png_image_free(&image);
        return "PNG: " + message;
    }
    if (auto error = check_dimensions(image.width, image.height)) {
        png_image_free(&image);
        return *error;
    }
    image.format = PNG_FORMAT_RGBA;
    DecodedFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    // The buffer is sized after the format is set to RGBA, so it holds width * height * 4 bytes.
    // The row stride of 0 below asks libpng for rows packed at that width.
    frame.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr)) {
        std::string message = image.message[0] ? image.message : "unreadable PNG";
        png_image_free(&image);
        return "PNG: " + message;
    }
    png_image_free(&image);
    return frame;
}

namespace {

// base must come first, because libjpeg keeps a pointer to it in cinfo->err and the handlers cast
// that pointer back to the whole struct.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit on fatal errors. The message is formatted into the struct, and
// control then jumps back to the setjmp in decode_jpeg_into, which destroys the decompressor and
// reports the text.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    errors->base.format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are dropped, so only fatal errors reach the caller.
void jpeg_silent_message(j_common_ptr, int) {}

// Progressive files can hold thousands of tiny scans that each cost a pass
// over the image; real images need a few dozen.
constexpr int MAX_JPEG_SCANS = 500;

// libjpeg calls this during decoding. Passing the scan limit jumps out just like a fatal error,
// but with its own message.
void jpeg_progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > MAX_JPEG_SCANS) {
            auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
            std::snprintf(errors->message, sizeof errors->message, "too many scans");
            std::longjmp(errors->jump, 1);
        }
    }
}

// Everything libjpeg may jump out of stays in this frame of plain C data;
// the output lives in the caller's frame and is only written through a pointer.
bool decode_jpeg_into(const uint8_t* data, size_t size, DecodedFrame* out, char* error_text, size_t error_size) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_error_exit;
    errors.base.emit_message = jpeg_silent_message;
    errors.message[0] = '\0';
    // setjmp returns nonzero when a handler jumps back here. Whatever out holds at that point is a
    // partial frame, and decode_jpeg discards it.
    if (setjmp(errors.jump)) {
        std::snprintf(error_text, error_size, "JPEG: %s", errors.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpeg_progress;
    cinfo.progress = &progress;
    // Caps libjpeg's working memory at 512 MiB.
    cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(error_text, error_size, "JPEG: no image");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (auto error = check_dimensions(cinfo.image_width, cinfo.image_height)) {
        std::snprintf(error_text, error_size, "%s", error->c_str());
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // CMYK and YCCK files are read as raw CMYK and converted below, and every other file asks
    // libjpeg for RGBA directly.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const uint32_t width = cinfo.output_width;
    const uint32_t height = cinfo.output_height;
    // The sizes are checked again on the output side, and a component count other than four would
    // not fit the 4-byte rows written below.
    if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        cinfo.output_components != 4) {
        std::snprintf(error_text, error_size, "JPEG: unsupported layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out->width = width;
    out->height = height;
    out->rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    // Without the Adobe marker, each channel is inverted first, and then each colour is scaled by
    // k. Example without the marker: C=0, M=255, Y=255, K=0 become 255, 0, 0, 255, which gives red
    // 255*255/255 = 255, green 0 and blue 0.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < height) {
        uint8_t* row = out->rgba.data() + static_cast<size_t>(cinfo.output_scanline) * width * 4;
        JSAMPROW rows[1] = {row};
        // A short read ends the loop, and any rows not yet read stay zero.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        if (cmyk) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = row + x * 4;
                unsigned c = p[0], m = p[1], y = p[2], k = p[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                p[0] = static_cast<uint8_t>(c * k / 255);
                p[1] = static_cast<uint8_t>(m * k / 255);
                p[2] = static_cast<uint8_t>(y * k / 255);
                p[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

StillResult decode_jpeg(std::span<const uint8_t> bytes) {
    DecodedFrame frame;
    // The buffer has room for libjpeg's longest message plus the "JPEG: " prefix.
    char error[JMSG_LENGTH_MAX + 16] = {0};
    if (!decode_jpeg_into(bytes.data(), bytes.size(), &frame, error, sizeof error)) return std::string(error);
    return frame;
}

StillResult decode_bmp(std::span<const uint8_t> bytes) {
    // stb_image takes the length as an int, so larger inputs are refused before the cast.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return std::string("BMP: too large");
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    // stbi_info reads only the header, so the size check runs before any pixels are decoded.
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels)) {
        return std::string("BMP: unreadable");
    }
    if (auto error = check_dimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return *error;
    // Asking for 4 channels makes stb convert any BMP layout to RGBA. channels receives the file's
    // own count, which goes unused.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (!pixels) return std::string("BMP: unreadable");
    DecodedFrame frame;
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    // The pixels are copied into the frame so that the stb buffer can be freed through stb's own
    // function.
    frame.rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return frame;
}

}  // namespace wombly::image_formats
