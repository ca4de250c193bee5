/*
 * Turns decoded RGBA frames into OpenGL textures and deletes them again. It also runs the image
 * cache's budgeted upload once per frame. All calls need the GL context current on the calling
 * thread.
 */
#include "host/gl_upload.hpp"

#ifdef _WIN32
#include "platform/windows_api.hpp"
#endif
#include <GL/gl.h>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F  // the Windows header stops at OpenGL 1.1
#endif

namespace wombly {

std::optional<TextureId> GlTextureUploader::upload(std::string_view, const DecodedFrame& frame) {
    // Rejects an empty frame or one whose pixel bytes do not match its size: a 2x3 frame needs
    // exactly 24 bytes.
    if (frame.width == 0 || frame.height == 0 ||
        frame.rgba.size() != static_cast<size_t>(frame.width) * frame.height * 4) {
        return std::nullopt;
    }
    // Drains earlier errors so that the check after glTexImage2D sees only this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    // The caller's texture binding is put back afterwards, on success and on failure alike.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows of 4-byte pixels are always 4-byte aligned, whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(frame.width), static_cast<GLsizei>(frame.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
        glDeleteTextures(1, &texture);
        return std::nullopt;
    }
    return static_cast<TextureId>(texture);
}

void GlTextureUploader::release(TextureId texture) {
    const GLuint name = static_cast<GLuint>(texture);
    // Name 0 is never handed out by glGenTextures, so there is nothing to delete.
    if (name != 0) glDeleteTextures(1, &name);
}

void upload_images_for_frame(ImageCache& cache, TextureUploader& uploader, Repainter* repainter,
                             std::chrono::microseconds budget) {
    const ImageCache::UploadReport report = cache.upload_pending(uploader, budget);
    // With a null repainter, leftover uploads wait for whatever frame comes next.
    if (report.more_waiting && repainter) repainter->repaint_now();
}

}  // namespace wombly
