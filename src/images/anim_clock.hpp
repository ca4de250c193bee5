// The process-wide animation clock and repaint pacing of chat traffic.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace wombly {

// How engine code asks the GUI for a redraw; the application implements it.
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
inline void repaint_now(const RepainterPtr& ctx) {
    if (ctx) ctx->repaint_now();
}

using MonoClock = std::chrono::steady_clock;

// First use fixes the instant; never changes afterwards.
MonoClock::time_point anim_clock_start();
// Whole milliseconds since the animation clock started (0 if `now` is earlier).
uint64_t anim_clock_ms(MonoClock::time_point now = MonoClock::now());

// The process-wide animation clock: animation frames and chat repaints share
// its 40 ms grid, so together they redraw at most 25 times a second.
struct AnimClock {
    MonoClock::time_point start() const { return anim_clock_start(); }
    uint64_t ms(MonoClock::time_point now = MonoClock::now()) const { return anim_clock_ms(now); }
};
inline constexpr AnimClock ANIM_CLOCK{};

inline constexpr uint64_t ANIM_TICK_MS = 40;

// The instant `ms` milliseconds after the animation clock started.
MonoClock::time_point anim_clock_instant(uint64_t ms);

// Delay until the first 40 ms tick more than 5 ms ahead, for a clock reading in ms
// (always 6 to 45 ms).
std::chrono::milliseconds paced_repaint_delay(uint64_t clock_ms);
// That tick itself, in ms on the clock.
uint64_t paced_repaint_tick(uint64_t clock_ms);
// Asks for a repaint on the next tick of ANIM_CLOCK (at `clock_ms` on it, for tests).
void request_paced_repaint(Repainter& ctx);
void request_paced_repaint(Repainter& ctx, uint64_t clock_ms);
inline void request_paced_repaint(const RepainterPtr& ctx) {
    if (ctx) request_paced_repaint(*ctx);
}

}  // namespace wombly
