// When the window host must draw its next frame: the repaint requests of every
// thread, kept as instants on the steady clock that the animation clock reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace wombly::host {

inline constexpr int64_t NO_DEADLINE = std::numeric_limits<int64_t>::max();
// A frame serves every request due before it is under way: a request a moment
// after the frame starts would otherwise wake a second frame at once.
inline constexpr std::chrono::nanoseconds FRAME_TAKES_DUE_WITHIN = std::chrono::milliseconds(2);

// Steady-clock nanoseconds of an instant.
int64_t instant_ns(MonoClock::time_point t);
// The instant of a tick of ANIM_CLOCK, in the same nanoseconds.
int64_t anim_tick_ns(uint64_t tick_ms);

// Distinct deadlines in ascending order, one entry per instant: requests for
// one tick of the animation clock share one entry however many lines ask.
// Safe from any thread.
class RepaintDeadlines {
public:
    // True when `at_ns` became the earliest deadline (a waiting host must wake
    // up to wait for it instead).
    bool add(int64_t at_ns);
    // Takes every deadline due by `frame_start_ns` plus FRAME_TAKES_DUE_WITHIN;
    // true when there was one.
    bool take_due(int64_t frame_start_ns);
    // NO_DEADLINE when nothing is waiting.
    int64_t earliest() const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<int64_t> deadlines_;
};

}  // namespace wombly::host
