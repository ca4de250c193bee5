/*
 * Keeps the requested instants sorted and free of duplicates under one mutex. add inserts each
 * instant in order, take_due removes the leading run a starting frame serves, and earliest reads
 * the front.
 */
#include "host/repaint_deadlines.hpp"

#include <algorithm>

namespace wombly::host {

int64_t instant_ns(MonoClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t anim_tick_ns(uint64_t tick_ms) { return instant_ns(anim_clock_instant(tick_ms)); }

bool RepaintDeadlines::add(int64_t at_ns) {
    std::lock_guard lock(mutex_);
    const auto at = std::lower_bound(deadlines_.begin(), deadlines_.end(), at_ns);
    // An instant already present is not added twice and cannot have become the earliest.
    if (at != deadlines_.end() && *at == at_ns) return false;
    const bool earliest = at == deadlines_.begin();
    deadlines_.insert(at, at_ns);
    return earliest;
}

bool RepaintDeadlines::take_due(int64_t frame_start_ns) {
    const int64_t limit = frame_start_ns + FRAME_TAKES_DUE_WITHIN.count();
    std::lock_guard lock(mutex_);
    // Every deadline at or before the limit goes. Example: deadlines 10, 20 and 30 ms with a frame
    // starting at 18 ms give a limit of 20, so 10 and 20 are taken and 30 stays.
    const auto end = std::upper_bound(deadlines_.begin(), deadlines_.end(), limit);
    if (end == deadlines_.begin()) return false;
    deadlines_.erase(deadlines_.begin(), end);
    return true;
}

int64_t RepaintDeadlines::earliest() const {
    std::lock_guard lock(mutex_);
    return deadlines_.empty() ? NO_DEADLINE : deadlines_.front();
}

size_t RepaintDeadlines::size() const {
    std::lock_guard lock(mutex_);
    return deadlines_.size();
}

}  // namespace wombly::host
