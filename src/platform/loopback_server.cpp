/*
 * Listens for TCP connections on the loopback address only, IPv4 or IPv6, and wraps each accepted
 * socket in a TcpConnection. open() creates, binds and starts listening, then reads back the bound
 * port, so port 0 yields the port the system chose. accept() retries interrupted calls and sorts
 * every other result into accepted, nothing pending or failed. A connection may carry a read
 * timeout: reads first wait for data up to that limit, and close_gracefully uses it to drain the
 * peer for a bounded time.
 */
#include "platform/loopback_server.hpp"

#include <cstring>

#include "platform/socket_system.hpp"
#include "platform/socket_wait.hpp"

namespace wombly::platform {

namespace {

// A connection waiting on the listener, which started processes do not
// inherit; NO_SOCKET when there was none (then last_socket_error()).
SocketHandle accept_connection(SocketHandle listener) {
#ifdef _WIN32
    return from_native(::accept(native(listener), nullptr, nullptr));
#else
    // accept4 marks the new socket close-on-exec in the same call as the accept.
    return from_native(::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC));
#endif
}

// A connection the peer gave up before we took it is no failure of the listener.
bool nothing_pending(int e) {
#ifdef _WIN32
    return is_would_block(e) || e == WSAECONNRESET;
#else
    return is_would_block(e) || e == ECONNABORTED;
#endif
}

// Anything unlisted is Other, and the error text still carries the detail.
ListenError::Kind listen_error_kind(int e) {
#ifdef _WIN32
    // Another program's exclusive hold on the port reads as "access denied".
    if (e == WSAEADDRINUSE || e == WSAEACCES) return ListenError::Kind::PortInUse;
    if (e == WSAEADDRNOTAVAIL || e == WSAEAFNOSUPPORT) return ListenError::Kind::AddressUnavailable;
#else
    if (e == EADDRINUSE) return ListenError::Kind::PortInUse;
    if (e == EADDRNOTAVAIL || e == EAFNOSUPPORT) return ListenError::Kind::AddressUnavailable;
#endif
    return ListenError::Kind::Other;
}

ListenError listen_error(int e) { return ListenError{listen_error_kind(e), socket_error_text(e)}; }

// No other program may bind the port while we listen on it.
void hold_port_alone(SocketHandle s) {
#ifdef _WIN32
    // Called before bind in open(), as the option only governs binds made after it is set.
    BOOL exclusive = TRUE;
    setsockopt(native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof(exclusive));
#else
    // Lets a new login bind while connections of the last one linger in
    // TIME_WAIT; on Linux it never lets two listeners share the port.
    int one = 1;
    ::setsockopt(native(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
#endif
}

}  // namespace

// ---------------------------------------------------------------- connection

bool TcpConnection::set_blocking_with_read_timeout(std::chrono::milliseconds timeout) {
    if (!is_open()) return false;
    // read_some waits up to the timeout for data before each read, so a blocking read never hangs
    // past it.
    read_timeout_ = timeout;
    return set_blocking(socket_.get(), true);
}

std::size_t TcpConnection::read_some(char* data, std::size_t size) {
    if (!is_open() || size == 0) return 0;
    // The reply still has to go out on this socket after a read that timed out.
    if (read_timeout_ && wait_for_socket(socket_.get(), SocketEvent::Readable, *read_timeout_) == 0) return 0;
    const std::ptrdiff_t n = receive_some(socket_.get(), data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool TcpConnection::write_all(std::string_view data) { return is_open() && !send_all(socket_.get(), data); }

bool TcpConnection::has_input_waiting() const {
    // A zero wait is a poll: it says whether a read would return at once, without blocking.
    return is_open() && wait_for_socket(socket_.get(), SocketEvent::Readable, std::chrono::milliseconds::zero()) != 0;
}

void TcpConnection::end_sending() {
    if (is_open()) platform::end_sending(socket_.get());
}

void TcpConnection::close_gracefully(std::chrono::milliseconds linger) {
    if (!is_open()) return;
    // Reading until the peer closes, or until the linger time runs out, lets its remaining data be
    // consumed before the close. For example, with a 500 ms linger, each pass shrinks
    // read_timeout_ to what is left, rounded up so 0.4 ms still waits 1 ms. The loop ends at the
    // first zero-byte read.
    end_sending();
    const auto until = std::chrono::steady_clock::now() + linger;
    char sink[1024];
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        read_timeout_ = left;
        if (read_some(sink, sizeof sink) == 0) break;
    }
    socket_.reset();
}

// ---------------------------------------------------------------- listener

SocketAddress loopback_socket_address(LoopbackAddress address, std::uint16_t port) {
    SocketAddress at;
    if (address == LoopbackAddress::V6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        // Ports are stored in network byte order. Port 0 leaves the choice to the system at bind.
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(port);
        std::memcpy(at.bytes, &addr, sizeof addr);
        at.family = AF_INET6;
        at.size = sizeof addr;
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        std::memcpy(at.bytes, &addr, sizeof addr);
        at.family = AF_INET;
        at.size = sizeof addr;
    }
    return at;
}

std::variant<LoopbackTcpListener, ListenError> LoopbackTcpListener::open(std::uint16_t port, int backlog,
                                                                         LoopbackAddress address) {
    if (!sockets_ready()) return ListenError{ListenError::Kind::Other, "the socket library could not be started"};
    SocketAddress at = loopback_socket_address(address, port);
    Socket socket = open_tcp_socket(at.family);
    if (!socket.is_open()) return listen_error(last_socket_error());
    hold_port_alone(socket.get());
    auto* bound_at = reinterpret_cast<sockaddr*>(at.bytes);
    socklen_t len = at.size;
    // The calls run in order and stop at the first failure, and the socket is closed by its
    // destructor on that return. getsockname writes into the same buffer, so `at` then holds the
    // bound address.
    if (::bind(native(socket.get()), bound_at, len) != 0 || ::listen(native(socket.get()), backlog) != 0 ||
        ::getsockname(native(socket.get()), bound_at, &len) != 0) {
        return listen_error(last_socket_error());
    }
    // The port is read from the struct that matches the family and converted to host order.
    const std::uint16_t bound = at.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(at.bytes)->sin6_port
                                                      : reinterpret_cast<const sockaddr_in*>(at.bytes)->sin_port;
    return LoopbackTcpListener(std::move(socket), ntohs(bound));
}

bool LoopbackTcpListener::set_nonblocking() { return socket_.is_open() && set_blocking(socket_.get(), false); }

AcceptResult LoopbackTcpListener::accept() {
    AcceptResult result;
    if (!socket_.is_open()) {
        result.outcome = AcceptOutcome::Failed;
        result.error = "the listener is closed";
        return result;
    }
    while (true) {
        Socket accepted(accept_connection(socket_.get()));
        if (accepted.is_open()) {
            result.outcome = AcceptOutcome::Accepted;
            result.connection = TcpConnection(std::move(accepted));
            return result;
        }
        const int error = last_socket_error();
        // An interrupted accept is retried at once.
        if (is_interrupted(error)) continue;
        // On a nonblocking listener, an empty queue and a connection dropped before it was taken
        // both count as nothing pending.
        if (nothing_pending(error)) {
            result.outcome = AcceptOutcome::NothingPending;
        } else {
            result.outcome = AcceptOutcome::Failed;
            result.error = socket_error_text(error);
        }
        return result;
    }
}

}  // namespace wombly::platform
