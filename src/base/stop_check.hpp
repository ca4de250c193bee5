// How waits that a stop may end look at the stop. They look at it instead of
// being woken by a stop callback: under MinGW a stop callback's destructor
// that meets the callback running on another thread may wait for it forever,
// since its wake can be lost. A worker's waits are seconds to minutes long,
// so these wake-ups cost nothing that shows.
#pragma once

#include <chrono>
#include <stop_token>

namespace wombly {

inline constexpr std::chrono::milliseconds STOP_CHECK_EVERY{25};

// Calls `wait_until(slice_end)` for slices of STOP_CHECK_EVERY up to `until`
// while `stop` is not asked for; ends when it returns true. True unless the
// stop ended it.
template <class WaitUntil>
bool wait_in_stop_slices(const std::stop_token& stop, std::chrono::steady_clock::time_point until,
                         WaitUntil wait_until) {
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        if (wait_until(until - now < STOP_CHECK_EVERY ? until : now + STOP_CHECK_EVERY)) return true;
    }
    return false;
}

}  // namespace wombly
