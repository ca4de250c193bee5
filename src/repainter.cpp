/*
 * Turns a reading of ANIM_CLOCK into the next tick and its delay, and passes both to a Repainter.
 */
#include "repainter.hpp"

namespace wombly {

std::chrono::milliseconds paced_repaint_delay(uint64_t clock_ms) {
    // With 40 ms ticks, clock 1000 gives 45 - 5 = 40 ms to tick 1040, and clock 1036 gives 44 ms
    // to tick 1080.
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
