/*
 * Keeps the heights of the settled rows at the front of a split's rows in step with them. `sync`
 * comes first each frame: it starts over on a new generation or width and drops rows trimmed off
 * the front. `release` hands rows back from the newest end, and `extend` appends through `add`.
 */
#include "split/settled_rows.hpp"

#include <cmath>

namespace wombly {

void SettledRows::clear() {
    heights_.clear();
    total_ = 0.0;
    last_message_ = nullptr;
}

void SettledRows::add(const MessageRow& row) {
    if (heights_.empty()) first_seq_ = row.seq;
    heights_.push_back(row.height);
    total_ += row.height;
    last_message_ = row.message.get();
}

size_t SettledRows::sync(const std::deque<MessageRow>& rows, LayoutGeneration generation, float width) {
    // A width change of half a point or less keeps the heights; for example, 300.0 to 300.4 does
    // not reset.
    if (generation != generation_ || std::fabs(width - width_) > 0.5f || rows.empty()) {
        clear();
        generation_ = generation;
        width_ = width;
    }
    // Rows trimmed off the front take their heights along.
    const uint64_t front_seq = rows.empty() ? 0 : rows.front().seq;
    while (!heights_.empty() && first_seq_ < front_seq) {
        total_ -= heights_.front();
        heights_.pop_front();
        ++first_seq_;
    }
    if (heights_.empty()) {
        clear();
        return 0;
    }
    // The rows must still be the ones counted: numbered on from the first,
    // with the newest counted row holding the same message.
    const size_t count = heights_.size();
    // With first_seq_ 10 and three heights, rows[2] must be numbered 12 and hold last_message_.
    if (first_seq_ != front_seq || rows.size() < count || rows[count - 1].seq != first_seq_ + count - 1 ||
        rows[count - 1].message.get() != last_message_) {
        clear();
        return 0;
    }
    return count;
}

size_t SettledRows::release(const std::deque<MessageRow>& rows, double height) {
    double released = 0.0;
    // Whole rows go, so the released height may pass `height`.
    while (!heights_.empty() && released < height) {
        released += heights_.back();
        total_ -= heights_.back();
        heights_.pop_back();
    }
    if (heights_.empty() || heights_.size() > rows.size()) {
        clear();
        return 0;
    }
    // The new newest settled row becomes the one the next `sync` checks.
    last_message_ = rows[heights_.size() - 1].message.get();
    return heights_.size();
}

}  // namespace wombly
