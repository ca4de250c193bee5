// How long an in-process test waits for what it expects: an event of a
// worker, a request at a peer, a thread's end, a file appearing.
//
// One generous deadline for every such wait. A sanitizer build on a machine
// busy with other work runs many times slower than an idle one, so a wait of
// a few seconds fails there while nothing is wrong; every wait ends as soon
// as its condition holds, so a passing test is no slower for the margin.
// Where the program itself waits first (a back-off, a poll interval, a
// keep-alive), a test waits for that delay plus WAIT_DEADLINE.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wombly::test {

inline constexpr std::chrono::seconds WAIT_DEADLINE{60};

// Checks `done` again and again, `pause` apart, until it holds; false when
// `limit` passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = WAIT_DEADLINE,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace wombly::test
