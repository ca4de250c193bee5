// The one shape of a worker thread: a record of what it needs goes in, the
// start says whether a thread runs, and the thread's stop token is how it is
// told to end. Every thread a part of the program starts lives in that
// part's WorkerThreads, which joins them when asked (or when dropped).
//
//   StartResult started = threads.start([args = std::move(args)](std::stop_token stop) mutable {
//       run(std::move(args), stop);
//   });
//   if (!started) ... started.refusal ...
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace wombly {

// Whether a thread was started, and when not, why: the system's words, or
// that the threads are being joined and take no more.
struct StartResult {
    bool started = false;
    std::string refusal;

    explicit operator bool() const { return started; }
    static StartResult ok() { return {true, {}}; }
    static StartResult refused(std::string why) { return {false, std::move(why)}; }
};

// The stop token of the WorkerThreads thread the caller runs on; on any
// other thread a token that never stops. Blocking calls far below a worker's
// body (an HTTP transfer, a socket wait) give up on it without every caller
// in between handing it down.
std::stop_token current_worker_stop_token();

// Waits `duration` unless `stop` is asked for first (the wait ends within
// STOP_CHECK_EVERY of it); false when it was asked for.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration);

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();  // stop_and_join

    // Runs `body(stop_token)` on a thread of its own. The token stops when
    // stop_and_join begins, and also when `also_stop_on` (when it can stop)
    // is asked to stop, so an owner can end one thread early. Threads whose
    // bodies have returned are joined here, so one-shot threads started all
    // run long do not pile up.
    template <class Body>
    StartResult start(Body body, std::stop_token also_stop_on = {}) {
        return start_task(std::make_unique<TaskOf<Body>>(std::move(body)), std::move(also_stop_on));
    }

    // Asks every thread to stop, then joins them in the order they were
    // started. From its start on, nothing more is started: a thread being
    // joined that starts another is refused.
    void stop_and_join();

    // Threads started and not yet joined (their bodies may have returned).
    size_t held() const;

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run(std::stop_token stop) = 0;
    };
    template <class Body>
    struct TaskOf final : Task {
        explicit TaskOf(Body b) : body(std::move(b)) {}
        void run(std::stop_token stop) override { body(std::move(stop)); }
        Body body;
    };
    // Shared with the thread itself, which may outlive its entry (see
    // stop_and_join).
    struct ThreadState {
        std::stop_source stop;
        std::atomic<bool> finished{false};
    };
    struct Entry {
        std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
        // Made before the thread runs, so a body never sees a token that an
        // owner's stop missed.
        std::optional<std::stop_callback<std::function<void()>>> linked_stop;
        std::thread thread;
    };

    StartResult start_task(std::unique_ptr<Task> task, std::stop_token also_stop_on);
    void join_finished_locked();

    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Entry>> threads_;
    bool closed_ = false;
};

}  // namespace wombly
