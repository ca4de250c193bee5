// Which rows of a split each user wrote, so that clearing a user's lines
// marks them, of any age, without a pass over every row. Brought up to date
// when asked: rows added since are indexed then, and rows trimmed off the
// front are skipped and, now and then, pruned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/layout.hpp"

namespace wombly {

class UserRows {
public:
    // Calls `visit` with every row of `rows` whose message has `user_id`, oldest first.
    template <typename Visit>
    void for_each_row_of(const std::deque<MessageRow>& rows, const std::string& user_id, Visit visit) {
        catch_up(rows);
        const auto found = seqs_.find(user_id);
        if (found == seqs_.end() || rows.empty()) return;
        const uint64_t front_seq = rows.front().seq;
        for (uint64_t seq : found->second) {
            if (seq < front_seq) continue;
            const size_t index = size_t(seq - front_seq);
            if (index < rows.size() && rows[index].seq == seq) visit(rows[index]);
        }
    }
    void clear();

private:
    void catch_up(const std::deque<MessageRow>& rows);

    std::unordered_map<std::string, std::vector<uint64_t>> seqs_;  // user id -> row numbers, ascending
    uint64_t end_seq_ = 0;                        // rows numbered below are indexed
    const ChatMessage* last_message_ = nullptr;   // of the row numbered end_seq_ - 1
    size_t entries_ = 0;
};

}  // namespace wombly
