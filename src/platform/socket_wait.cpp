/*
 * Waits for one socket with poll or WSAPoll. Off a worker thread, wait_for_socket polls once for
 * the whole timeout. On a worker it polls toward a fixed deadline in slices of at most
 * STOP_CHECK_SLICE and checks the stop token between them.
 */
#include "platform/socket_wait.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

#include <algorithm>

#include "base/worker.hpp"

namespace wombly::platform {

namespace {

// How soon a wait notices that its worker was asked to stop.
constexpr std::chrono::milliseconds STOP_CHECK_SLICE{100};

int wait_once(std::intptr_t socket, SocketEvent event, std::chrono::milliseconds timeout) {
    const short events = event == SocketEvent::Readable ? POLLIN : POLLOUT;
#ifdef _WIN32
    WSAPOLLFD pfd{static_cast<SOCKET>(socket), events, 0};
    return WSAPoll(&pfd, 1, static_cast<INT>(timeout.count()));
#else
    pollfd pfd{static_cast<int>(socket), events, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready;
#endif
}

}  // namespace

int wait_for_socket(std::intptr_t socket, SocketEvent event, std::chrono::milliseconds timeout) {
    const std::stop_token stop = current_worker_stop_token();
    if (!stop.stop_possible()) return wait_once(socket, event, timeout);
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stop.stop_requested()) return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int ready = wait_once(socket, event, std::clamp(left, std::chrono::milliseconds(0), STOP_CHECK_SLICE));
        // Once fewer than a slice remain, that poll was the last. A 250 ms timeout polls for 100,
        // then 100, then 50 ms before returning 0.
        if (ready != 0 || left <= STOP_CHECK_SLICE) return ready;
    }
}

}  // namespace wombly::platform
