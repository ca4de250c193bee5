/*
 * Counts whole milliseconds from one fixed steady-clock instant and turns such readings back into
 * instants. The paced functions find the next 40 ms grid tick more than 5 ms ahead and hand both
 * the tick and the delay to the repainter.
 */
#include "images/anim_clock.hpp"

namespace wombly {

MonoClock::time_point anim_clock_start() {
    // A function-local static gives the thread-safe one-time initialisation.
    static const MonoClock::time_point start = MonoClock::now();
    return start;
}

uint64_t anim_clock_ms(MonoClock::time_point now) {
    const MonoClock::time_point start = anim_clock_start();
    // An instant before the start would give a negative duration, which cannot be cast to
    // unsigned.
    if (now < start) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

MonoClock::time_point anim_clock_instant(uint64_t ms) {
    return anim_clock_start() + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

std::chrono::milliseconds paced_repaint_delay(uint64_t clock_ms) {
    // Example: at 100 ms, (105 % 40) = 25 gives 20 ms, the tick at 120. At 36 ms, (41 % 40) = 1
    // gives 44 ms, the tick at 80, because 40 is only 4 ms ahead.
    return std::chrono::milliseconds(45 - static_cast<int64_t>((clock_ms + 5) % ANIM_TICK_MS));
}

uint64_t paced_repaint_tick(uint64_t clock_ms) {
    return clock_ms + static_cast<uint64_t>(paced_repaint_delay(clock_ms).count());
}

void request_paced_repaint(Repainter& repainter, uint64_t clock_ms) {
    repainter.repaint_at_tick(paced_repaint_tick(clock_ms), paced_repaint_delay(clock_ms));
}

void request_paced_repaint(Repainter& repainter) { request_paced_repaint(repainter, ANIM_CLOCK.ms()); }

}  // namespace wombly
