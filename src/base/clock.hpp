// The process-wide clocks: the steady clock every deadline is measured on, and
// the animation clock that animation frames and chat repaints share.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace wombly
