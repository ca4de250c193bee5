// How engine code asks the GUI for a redraw. Workers hold a repainter beside
// their event sender; the application implements it. Chat traffic asks for a
// paced repaint, on the grid of the animation clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.hpp"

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

// Delay until the first 40 ms tick more than 5 ms ahead, for a clock reading in ms
// (always 6 to 45 ms).
std::chrono::milliseconds paced_repaint_delay(uint64_t clock_ms);
// That tick itself, in ms on the clock.
uint64_t paced_repaint_tick(uint64_t clock_ms);
// Asks for a repaint on the next tick of ANIM_CLOCK (at `clock_ms` on it, for tests).
void request_paced_repaint(Repainter& repainter);
void request_paced_repaint(Repainter& repainter, uint64_t clock_ms);
inline void request_paced_repaint(const RepainterPtr& repainter) {
    if (repainter) request_paced_repaint(*repainter);
}

}  // namespace wombly
