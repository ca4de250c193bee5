#include "split/user_rows.hpp"

namespace wombly {

void UserRows::clear() {
    seqs_.clear();
    end_seq_ = 0;
    last_message_ = nullptr;
    entries_ = 0;
}

void UserRows::catch_up(const std::deque<MessageRow>& rows) {
    if (rows.empty()) {
        clear();
        return;
    }
    const uint64_t front_seq = rows.front().seq;
    // The newest indexed row must still hold the message it held: rows
    // renumbered or replaced (a merge, a cleared split) are indexed anew.
    bool valid = last_message_ != nullptr;
    if (valid && end_seq_ - 1 >= front_seq) {
        const size_t index = size_t(end_seq_ - 1 - front_seq);
        valid = index < rows.size() && rows[index].seq == end_seq_ - 1 && rows[index].message.get() == last_message_;
    } else if (valid) {
        valid = end_seq_ <= front_seq;  // all of them trimmed off: what follows is new
    }
    // Entries of trimmed rows pile up; past twice the rows kept they go.
    if (!valid || entries_ > 2 * rows.size() + 1024) clear();
    if (end_seq_ < front_seq) end_seq_ = front_seq;
    for (size_t i = size_t(end_seq_ - front_seq); i < rows.size(); ++i) {
        const MessageRow& row = rows[i];
        if (!row.message) continue;
        seqs_[row.message->user_id()].push_back(row.seq);
        ++entries_;
    }
    end_seq_ = rows.back().seq + 1;
    last_message_ = rows.back().message.get();
}

}  // namespace wombly
