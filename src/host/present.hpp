// Putting a frame on screen. Where the GL's window system can copy part of
// the back buffer to the window (Mesa's GLX_MESA_copy_sub_buffer, which its
// software rasterizer has too), a frame that changes one split draws only the
// commands reaching that split's pixels and copies those pixels alone: the
// window's other pixels keep what they show. Elsewhere every frame is drawn
// whole and swapped.
#pragma once

#include "host/frame_damage.hpp"

struct GLFWwindow;
struct ImDrawData;

namespace wombly::host {

// The window's background, the central panel's colour: what a frame draws on.
void clear_to_background();

class Presenter {
public:
    // The window's context must be current.
    explicit Presenter(GLFWwindow* window);
    bool shows_parts() const { return copy_sub_buffer_ != nullptr; }
    // Draws and shows the pixels `damage` holds (the frame's commands that
    // miss them are left out of `data`), or the whole frame.
    void present(ImDrawData& data, const Damage& damage);

private:
    void draw(ImDrawData& data) const;

    GLFWwindow* window_;
    // What the last frame was shown at, and whether only in part: a part
    // copied to the window leaves the GL's drawable at the size it had.
    PixelBox last_framebuffer_;
    bool last_was_part_ = false;
    void (*copy_sub_buffer_)() = nullptr;  // glXCopySubBufferMESA
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

}  // namespace wombly::host
