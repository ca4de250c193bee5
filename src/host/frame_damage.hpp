// Which pixels a frame changes against the one on screen, from its draw data
// alone. Each draw command is keyed by what the GL backend draws it from: the
// vertices its indices reach, the indices relative to the first of them, its
// clip rectangle and its texture. A command whose vertices only moved within
// the buffer (a split drawn before it gained a line) keeps its key.
//
// A pixel is covered by the commands whose scissor boxes hold it. Where every
// command covering it is the same, in the same order, as on screen, the pixel
// keeps its value; so a frame changes only the boxes of commands that are new
// or gone, and a draw list's whole extent when the commands it shares with
// the frame on screen are drawn in another order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct ImDrawData;
struct ImDrawCmd;

namespace wombly::host {

// Framebuffer pixels in GL's window coordinates (origin at the lower left), as
// glScissor takes them; x1 and y1 are past the last pixel.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    PixelBox united(const PixelBox& other) const;
    PixelBox intersected(const PixelBox& other) const;
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// The pixels a frame changes, as a few boxes: splits side by side that both
// changed stay two boxes, not the one that holds both and those between.
class Damage {
public:
    Damage() = default;
    explicit Damage(const PixelBox& box) { add(box); }
    // Boxes that overlap become one; past a handful, all become their bounds.
    void add(const PixelBox& box);
    bool empty() const { return boxes_.empty(); }
    bool reaches(const PixelBox& box) const;
    const std::vector<PixelBox>& boxes() const { return boxes_; }
    friend bool operator==(const Damage&, const Damage&) = default;

private:
    std::vector<PixelBox> boxes_;
};

// The framebuffer's pixels, sized as the GL backend sizes them.
PixelBox framebuffer_box(const ImDrawData& data);

// The pixels the GL backend's scissor lets `cmd` reach: the backend's own
// arithmetic, clamped to the framebuffer.
PixelBox command_scissor(const ImDrawData& data, const ImDrawCmd& cmd);

struct DrawnCommand {
    uint64_t key = 0;
    PixelBox box;
};

struct DrawnList {
    const void* list = nullptr;  // the same window draws into the same list from frame to frame
    std::vector<DrawnCommand> commands;
};

// What a frame draws, as far as its pixels go.
struct DrawnFrame {
    uint64_t display_key = 0;  // position, size and scale of the display
    PixelBox framebuffer;
    bool has_callbacks = false;  // commands that run code: their pixels are unknown
    std::vector<DrawnList> lists;
};

DrawnFrame drawn_frame(const ImDrawData& data);

// The pixels `next` changes against `shown`: empty when it shows the same,
// the whole framebuffer when the two cannot be compared command by command.
Damage changed_pixels(const DrawnFrame& shown, const DrawnFrame& next);

// Leaves out the commands whose scissor misses `damage`. What remains draws
// every pixel of `damage` as the whole frame would: the commands left out
// cover none.
void keep_commands_reaching(ImDrawData& data, const Damage& damage);

// The frame on screen, and the pixels a new frame must draw: all of them when
// the window's contents may have been lost (exposed, resized, first frame) or
// the textures changed under the same ids (a rebuilt font atlas).
class PresentedFrame {
public:
    Damage damage(const DrawnFrame& next, bool contents_may_be_lost) const {
        if (contents_may_be_lost || !known_) return Damage(next.framebuffer);
        return changed_pixels(on_screen_, next);
    }
    void presented(DrawnFrame frame) {
        on_screen_ = std::move(frame);
        known_ = true;
    }
    void forget() { known_ = false; }

private:
    DrawnFrame on_screen_;
    bool known_ = false;
};

}  // namespace wombly::host
