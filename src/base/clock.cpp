/*
 * Holds the animation clock's start instant, fixed at its first use, and converts instants to and
 * from whole milliseconds after that start.
 */
#include "base/clock.hpp"

namespace wombly {

MonoClock::time_point anim_clock_start() {
    // A function-local static gives the thread-safe one-time initialisation.
    static const MonoClock::time_point start = MonoClock::now();
    return start;
}

uint64_t anim_clock_ms(MonoClock::time_point now) {
    const MonoClock::time_point start = anim_clock_start();
    // An earlier instant gives 0 rather than a negative count cast to unsigned.
    if (now < start) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

MonoClock::time_point anim_clock_instant(uint64_t ms) {
    return anim_clock_start() + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace wombly
