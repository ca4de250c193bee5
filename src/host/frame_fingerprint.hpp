// Whether a frame would show what is already on screen: a 64-bit hash of
// everything the GL backend draws from (vertices, indices, commands with
// their clip rectangles and textures, the display's size and scale), with
// the buffers' sizes as a second check.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImDrawData;

namespace wombly::host {

struct FrameFingerprint {
    uint64_t hash = 0;
    size_t vertex_bytes = 0;
    size_t index_bytes = 0;
    size_t commands = 0;
    friend bool operator==(const FrameFingerprint&, const FrameFingerprint&) = default;
};

FrameFingerprint frame_fingerprint(const ImDrawData& data);

// The fingerprint of the frame on screen, and whether a new frame must reach
// the GPU: when it differs, or when the window's contents may have been lost
// (exposed, resized, first frame), or the textures it draws from changed
// under the same ids (a rebuilt font atlas).
class PresentedFrame {
public:
    bool needs_render(const FrameFingerprint& next, bool contents_may_be_lost) const {
        return contents_may_be_lost || !known_ || !(on_screen_ == next);
    }
    void presented(const FrameFingerprint& frame) {
        on_screen_ = frame;
        known_ = true;
    }
    void forget() { known_ = false; }

private:
    FrameFingerprint on_screen_;
    bool known_ = false;
};

}  // namespace wombly::host
