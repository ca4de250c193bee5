// How engine code asks the GUI for a redraw. Workers hold a repainter beside
// their event sender; the application implements it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace wombly {

// Safe to call from any thread.
class Repainter {
public:
    virtual ~Repainter() = default;
    virtual void repaint_now() = 0;
    virtual void repaint_after(std::chrono::milliseconds delay) = 0;
    // A repaint at `tick_ms` on ANIM_CLOCK (a multiple of the 40 ms tick),
    // which is `delay` after the reading that chose it. Every request for one
    // tick names the same instant, so a host that keeps its deadlines on that
    // clock draws one frame for all of them; others may count `delay` from now.
    virtual void repaint_at_tick(uint64_t tick_ms, std::chrono::milliseconds delay) {
        (void)tick_ms;
        repaint_after(delay);
    }
};
using RepainterPtr = std::shared_ptr<Repainter>;

// Engine code that may run without a GUI (tests, tools) holds no repainter.
inline void repaint_now(const RepainterPtr& repainter) {
    if (repainter) repainter->repaint_now();
}

}  // namespace wombly
