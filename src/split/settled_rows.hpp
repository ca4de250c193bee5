// The oldest rows of a split's chat list that a frame has nothing to do for:
// laid out for the current generation and width, no image pending, items let
// go, far from the view. The chat list counts their heights from here instead
// of visiting each of them every frame, so a frame's work follows the rows
// near the view, not the number of rows kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "layout/layout.hpp"

namespace wombly {

class SettledRows {
public:
    // Lets go of what no longer holds: rows trimmed off the front, a new
    // generation or width, rows renumbered or replaced. Returns how many rows
    // from the front of `rows` are settled.
    size_t sync(const std::deque<MessageRow>& rows, LayoutGeneration generation, float width);
    // Takes rows from the newest settled end back into the walk until at
    // least `height` of them is out, or none is left; returns the new count.
    size_t release(const std::deque<MessageRow>& rows, double height);
    // Adds the rows after the settled ones, oldest first, for as long as each
    // is settled. `far_from_view` tells whether a row's index is.
    template <typename FarFromView>
    void extend(const std::deque<MessageRow>& rows, LayoutGeneration generation, float width, FarFromView far_from_view) {
        if (rows.empty()) return;
        for (size_t i = heights_.size(); i < rows.size(); ++i) {
            const MessageRow& row = rows[i];
            if (!row.height_current(generation, width) || !row.items_dropped || !far_from_view(i)) break;
            add(row);
        }
    }
    // Height of the settled rows, and how many they are.
    double height() const { return total_; }
    size_t count() const { return heights_.size(); }
    void clear();

private:
    void add(const MessageRow& row);

    std::deque<float> heights_;        // of rows first_seq_, first_seq_ + 1, ...
    uint64_t first_seq_ = 0;
    const ChatMessage* last_message_ = nullptr;  // the newest settled row's, to see replaced rows
    std::optional<LayoutGeneration> generation_;
    float width_ = -1.0f;
    double total_ = 0.0;
};

}  // namespace wombly
