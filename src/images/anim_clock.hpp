// The process-wide animation clock and repaint pacing of chat traffic.
#pragma once

#include <chrono>
#include <cstdint>

#include "repainter.hpp"

namespace wombly {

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
void request_paced_repaint(Repainter& repainter);
void request_paced_repaint(Repainter& repainter, uint64_t clock_ms);
inline void request_paced_repaint(const RepainterPtr& repainter) {
    if (repainter) request_paced_repaint(*repainter);
}

}  // namespace wombly
