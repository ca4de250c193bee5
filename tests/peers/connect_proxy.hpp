// A loopback HTTP CONNECT proxy for tests: 127.0.0.1, an ephemeral port. It
// records each request head and, depending on its mode, tunnels to
// 127.0.0.1:{target_port} (whatever host the request names), refuses, or closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/deadline.hpp"

namespace wombly::test {

enum class ProxyMode {
    Tunnel,           // "HTTP/1.0 200 Connection established", a header line, then bytes both ways
    RequireAuth,      // "HTTP/1.1 407 Proxy Authentication Required"
    CloseWithoutReply,
    StatusThenClose,  // "HTTP/1.1 200 OK" without its line end, then closes
    TrickleReply,     // as Tunnel, but its reply head comes one byte a second
};

class ConnectProxy {
public:
    ConnectProxy(ProxyMode mode, std::uint16_t target_port);
    ~ConnectProxy();  // closes every connection and joins every thread
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    std::vector<std::string> requests() const;  // request heads, CR LF included
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = WAIT_DEADLINE) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace wombly::test
