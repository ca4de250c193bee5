/*
 * Opens loopback TCP sockets for the test peers and offers small wrappers over the platform socket
 * helpers. bound_socket lets the kernel choose a free port on 127.0.0.1. listen_on_loopback
 * listens on that socket, while unused_loopback_port closes it at once and keeps only the port
 * number. Failing to make a peer's socket aborts the process. exchange_on_loopback acts as a
 * one-shot client: it sends a request and collects whatever comes back.
 */
#include "support/loopback.hpp"

#include "platform/socket_wait.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wombly::test {

namespace {

// A peer without its socket cannot serve any test: say why and stop at once
// rather than fail later far from the cause.
[[noreturn]] void give_up(const char* what) {
    std::perror(what);
    std::abort();
}

LoopbackListener bound_socket() {
    LoopbackListener l;
    // SOCK_CLOEXEC keeps the socket from being inherited by programs the tests spawn.
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) give_up("test peer: socket");
    int one = 1;
    // SO_REUSEADDR lets a port closed a moment ago be bound again.
    setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) give_up("test peer: bind");
    socklen_t len = sizeof(addr);
    // Port 0 asked the kernel to choose a port, and getsockname reports which one it chose.
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l.port = ntohs(addr.sin_port);
    return l;
}

}  // namespace

LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener l = bound_socket();
    if (::listen(l.fd, backlog) != 0) give_up("test peer: listen");
    return l;
}

void close_socket(int fd) { platform::close_socket(fd); }

// Sleeps in 20 ms steps, so a stop request is noticed within about that long. A 100 ms pause makes
// about five checks. Returns true only if the whole pause passed without a stop request.
bool pause_unless_stopping(const std::atomic<bool>& stopping, std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping;
}

// Timeouts and errors both give false.
bool wait_readable(int fd, int milliseconds) {
    return platform::wait_for_socket(fd, platform::SocketEvent::Readable, std::chrono::milliseconds(milliseconds)) > 0;
}

void set_nonblocking(int fd) { platform::set_blocking(fd, false); }

bool last_call_would_block() { return platform::is_would_block(platform::last_socket_error()); }

bool last_call_was_interrupted() { return platform::is_interrupted(platform::last_socket_error()); }

// Nothing listens on the returned port, which makes it useful for tests of a refused connection.
std::uint16_t unused_loopback_port() {
    LoopbackListener l = bound_socket();
    close_socket(l.fd);
    return l.port;
}

// Returns an empty string when the socket cannot be made or the connection fails. The timeout
// starts only after the request has been sent. Reading stops when the peer closes, on an error, or
// at the deadline.
std::string exchange_on_loopback(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout,
                                 platform::LoopbackAddress address) {
    const platform::SocketAddress at = platform::loopback_socket_address(address, port);
    const int fd = ::socket(at.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string received;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(at.bytes), at.size) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL makes a peer that has already closed produce an error instead of a
            // SIGPIPE that would kill the test process.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        const auto until = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        while (true) {
            // Each wait gets only the time left before the shared deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (!wait_readable(fd, int(left.count()))) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, size_t(n));
        }
    }
    close_socket(fd);
    return received;
}

}  // namespace wombly::test
