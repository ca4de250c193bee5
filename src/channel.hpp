// Unbounded multi-producer queue between threads. A send after the receiver
// is gone is dropped silently; the receiver can tell "empty" from "closed".
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/stop_check.hpp"

namespace wombly {

namespace detail {
// Shared through shared_ptr by every Sender and the one Receiver; every field is read and written
// only under `mutex`.
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    // Live Sender objects holding this state; once it is zero and `items` is drained, the receiver
    // reports Disconnected.
    size_t senders = 0;
    // Cleared by Receiver::close; from then on send drops its item and returns false.
    bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Item, Empty, Disconnected };

template <class T>
class Sender {
public:
    Sender() = default;
    // Each Sender that holds a state counts itself in `senders`, so make_channel leaves the count
    // at one.
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    // A copy registers as one more sender through the constructor above.
    Sender(const Sender& o) : Sender(o.state_) {}
    // A move hands over the share without touching the count: the source is left empty, so its
    // destructor releases nothing.
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    // Copy-and-swap: `o` was copied or moved in, and after the swap it carries the old state away
    // and releases it when it is destroyed at the end of this call.
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Returns false when the receiver is gone (the item is dropped).
    bool send(T item) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
        }
        // Notified after the lock is released, so the woken receiver does not block on the mutex
        // straight away; one waiter is enough because only the Receiver waits on `ready`.
        state_->ready.notify_one();
        return true;
    }
    bool valid() const { return state_ != nullptr; }

private:
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        // notify_all rather than one, so that a waiting recv wakes to see `senders` reach zero and
        // returns Disconnected.
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // Never waits: Item when one was queued, Empty while a sender lives, Disconnected once every
    // sender is gone and the queue is drained, or when this Receiver holds no state.
    RecvStatus try_recv(T& out) {
        if (!state_) return RecvStatus::Disconnected;
        std::lock_guard lock(state_->mutex);
        return take(out);
    }
    // Needs a default-constructible T; Empty and Disconnected both come out as nullopt, so a
    // caller that must tell them apart uses the overload above.
    std::optional<T> try_recv() {
        T item;
        if (try_recv(item) == RecvStatus::Item) return std::optional<T>(std::move(item));
        return std::nullopt;
    }
    // Waits at most `timeout` for an item.
    RecvStatus recv_timeout(T& out, std::chrono::nanoseconds timeout) {
        if (!state_) return RecvStatus::Disconnected;
        std::unique_lock lock(state_->mutex);
        // The predicate also absorbs spurious wakeups; when the timeout passes with nothing
        // queued, take reports Empty or Disconnected.
        state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(out);
    }
    // Blocks until an item arrives or every sender is gone.
    RecvStatus recv(T& out) {
        if (!state_) return RecvStatus::Disconnected;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(out);
    }
    // recv and recv_timeout that also end, with Empty when nothing came,
    // within STOP_CHECK_EVERY of `stop` being asked for.
    RecvStatus recv(T& out, const std::stop_token& stop) {
        return recv_until(out, std::chrono::steady_clock::time_point::max(), stop);
    }
    RecvStatus recv_timeout(T& out, std::chrono::nanoseconds timeout, const std::stop_token& stop) {
        const auto now = std::chrono::steady_clock::now();
        // Clamps instead of adding blindly: a timeout of nanoseconds::max() would overflow now +
        // timeout, so any timeout at least as long as the time left before time_point::max() waits
        // until max().
        const auto longest = std::chrono::steady_clock::time_point::max() - now;
        return recv_until(out, timeout < longest ? now + timeout : std::chrono::steady_clock::time_point::max(), stop);
    }
    void close() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed after the lock is released
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->items);
    }
    bool valid() const { return state_ != nullptr; }

private:
    RecvStatus recv_until(T& out, std::chrono::steady_clock::time_point until, const std::stop_token& stop) {
        if (!state_) return RecvStatus::Disconnected;
        std::unique_lock lock(state_->mutex);
        // The lambda waits one slice and returns whether an item or the last sender's departure
        // was seen; the result of the whole wait is not used, since take decides from the queue
        // itself.
        wait_in_stop_slices(stop, until, [&](auto slice_end) {
            return state_->ready.wait_until(lock, slice_end,
                                            [&] { return !state_->items.empty() || state_->senders == 0; });
        });
        return take(out);
    }
    RecvStatus take(T& out) {
        // Queued items come out before Disconnected is reported, so nothing sent before the last
        // sender left is lost.
        if (!state_->items.empty()) {
            out = std::move(state_->items.front());
            state_->items.pop_front();
            return RecvStatus::Item;
        }
        return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    // Both ends share the one state; the Sender constructor brings `senders` to one.
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace wombly
