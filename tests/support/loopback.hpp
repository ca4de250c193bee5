// Loopback sockets for test peers: a listener on 127.0.0.1 with an ephemeral
// port, and a port where nothing listens.
#pragma once

#include <cstdint>

namespace wombly::test {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

// A listening TCP socket on 127.0.0.1 with a port the system picked.
LoopbackListener listen_on_loopback(int backlog);

// A loopback port that was free a moment ago and has no listener, so a
// connect to it is refused.
std::uint16_t unused_loopback_port();

}  // namespace wombly::test
