#include "base/worker.hpp"

#include <thread>
#include <system_error>

#include "base/stop_check.hpp"

namespace wombly {

namespace {

// A plain pointer: under MinGW a thread-local object with a destructor may be
// destroyed after the runtime has freed the thread's storage, which corrupts
// the heap at every thread's end.
thread_local const std::stop_token* current_stop = nullptr;

}  // namespace

std::stop_token current_worker_stop_token() { return current_stop ? *current_stop : std::stop_token(); }

bool wait_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration) {
    return wait_in_stop_slices(stop, std::chrono::steady_clock::now() + duration, [](auto slice_end) {
        std::this_thread::sleep_until(slice_end);
        return false;
    });
}

WorkerThreads::~WorkerThreads() { stop_and_join(); }

StartResult WorkerThreads::start_task(std::unique_ptr<Task> task, std::stop_token also_stop_on) {
    std::lock_guard lock(mutex_);
    if (closed_) return StartResult::refused("the program is ending");
    join_finished_locked();
    auto entry = std::make_unique<Entry>();
    if (also_stop_on.stop_possible()) {
        entry->linked_stop.emplace(std::move(also_stop_on),
                                   std::function<void()>([state = entry->state] { state->stop.request_stop(); }));
    }
    try {
        entry->thread = std::thread([state = entry->state, task = std::move(task)] {
            const std::stop_token stop = state->stop.get_token();
            current_stop = &stop;
            task->run(stop);
            current_stop = nullptr;
            state->finished.store(true);
        });
    } catch (const std::system_error& e) {
        return StartResult::refused(e.what());
    }
    threads_.push_back(std::move(entry));
    return StartResult::ok();
}

void WorkerThreads::join_finished_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->state->finished.load()) {
            (*it)->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreads::stop_and_join() {
    std::list<std::unique_ptr<Entry>> joining;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        joining.swap(threads_);
    }
    for (auto& entry : joining) entry->state->stop.request_stop();
    for (auto& entry : joining) {
        // A thread that holds the last share of its own group ends it while
        // it returns; it cannot wait for itself.
        if (entry->thread.get_id() == std::this_thread::get_id()) entry->thread.detach();
        else if (entry->thread.joinable()) entry->thread.join();
    }
}

size_t WorkerThreads::held() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace wombly
