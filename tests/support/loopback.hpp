// Loopback sockets for test peers: a listener on 127.0.0.1 with an ephemeral
// port, a port where nothing listens, and one exchange with a server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/loopback_server.hpp"
#include "support/deadline.hpp"

namespace wombly::test {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

// Closes a socket of a peer (on Windows a socket is no file descriptor).
void close_socket(int fd);

// Waits up to `milliseconds` for something to read on `fd` (data, end of
// stream or an error). Peers read only once this says so, and check between
// waits whether they are stopping: a receive timeout would serve as well on
// Linux, but Winsock leaves a socket whose blocking read timed out unusable.
bool wait_readable(int fd, int milliseconds);

// Lets `pause` pass, a peer's own slowness (a trickle), unless `stopping`
// is set first; false then.
bool pause_unless_stopping(const std::atomic<bool>& stopping, std::chrono::milliseconds pause);

// Puts the socket in non-blocking mode: calls that would wait fail at once,
// and last_call_would_block() then says so.
void set_nonblocking(int fd);
bool last_call_would_block();
// Whether the last socket call failed because a signal interrupted it.
bool last_call_was_interrupted();

// A listening TCP socket on 127.0.0.1 with a port the system picked.
LoopbackListener listen_on_loopback(int backlog);

// A loopback port that was free a moment ago and has no listener, so a
// connect to it is refused.
std::uint16_t unused_loopback_port();

// Connects to 127.0.0.1:`port` (or [::1]:`port`), sends `request` as it
// stands and returns all the peer sends until it closes the connection or
// `timeout` passes (empty when nothing could connect). The raw bytes, as a
// browser would receive them.
std::string exchange_on_loopback(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds timeout = WAIT_DEADLINE,
                                 platform::LoopbackAddress address = platform::LoopbackAddress::V4);

}  // namespace wombly::test
