#include "split/row_disposal.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"

namespace wombly {

namespace {

class RowDisposal {
public:
    void take(std::vector<MessageRow> rows) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(rows));
        }
        wake_.notify_one();
    }

    void run() {
        platform::set_current_thread_name("row-disposal");
        for (;;) {
            std::vector<std::vector<MessageRow>> batches;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !pending_.empty(); });
                batches.swap(pending_);
            }
            batches.clear();  // the freeing, outside the lock
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::vector<MessageRow>> pending_;
};

RowDisposal& disposal() {
    // Made on first use and never destroyed; its thread is never joined. It
    // belongs to the process rather than to an App (tests make and drop many
    // Apps), holds nothing but rows to free, and waits on nothing but its own
    // queue, so the process's end (which does not wait for it) costs nothing.
    static RowDisposal* const shared = [] {
        auto* made = new RowDisposal;
        std::thread([made] { made->run(); }).detach();
        return made;
    }();
    return *shared;
}

}  // namespace

void free_rows_elsewhere(std::vector<MessageRow> rows) {
    if (!rows.empty()) disposal().take(std::move(rows));
}

}  // namespace wombly
