// The system's TCP sockets: the handle and its owner, the socket library's
// start-up, errors and their texts, options, sends and receives, name
// resolution and connecting. The chat connection and the login's listener
// both build on it; socket_wait is the one wait for a socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

namespace wombly::platform {

// A socket as the system names it (a file descriptor on Linux, a SOCKET on
// Windows), in an integer wide enough for both.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NO_SOCKET = -1;

// Starts the system's socket library once for the process (Winsock; nothing
// to start on Linux); false when it could not be started.
bool sockets_ready();

void close_socket(SocketHandle socket);

// The owner of one socket, which it closes when dropped or reset.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : handle_(handle) {}
    Socket(Socket&& o) noexcept : handle_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    SocketHandle get() const { return handle_; }
    bool is_open() const { return handle_ != NO_SOCKET; }
    // Hands the socket on; this owner then holds none.
    SocketHandle release() {
        const SocketHandle handle = handle_;
        handle_ = NO_SOCKET;
        return handle;
    }
    // Closes the socket held, then holds `handle`.
    void reset(SocketHandle handle = NO_SOCKET) {
        if (handle_ != NO_SOCKET) close_socket(handle_);
        handle_ = handle;
    }

private:
    SocketHandle handle_ = NO_SOCKET;
};

// The calling thread's last socket error, and its clearing before a call
// whose failure is read afterwards (a TLS library's "system call failed").
int last_socket_error();
void clear_socket_error();

// The system's description of a socket error number, with the number:
// "Address already in use (os error 98)".
std::string socket_error_text(int error);

// A signal broke the call off; trying again is right.
bool is_interrupted(int error);
// A call on a non-blocking socket found nothing ready.
bool is_would_block(int error);
// A receive or send timeout ran out, or a non-blocking call found nothing ready.
bool is_timeout_error(int error);

// Whether a blocking read that timed out leaves the socket usable. Winsock
// leaves such a socket in an undefined state, so there the read timeout is
// only a bound for a stalled peer, never a way to wait for idle input.
#ifdef _WIN32
inline constexpr bool TIMED_OUT_READ_KEEPS_SOCKET = false;
#else
inline constexpr bool TIMED_OUT_READ_KEEPS_SOCKET = true;
#endif

// In non-blocking mode a call that would wait fails at once instead; false
// when the system refused.
bool set_blocking(SocketHandle socket, bool blocking);
// How long a blocking receive or send may wait (the system's receive and send
// timeouts); a failure to set one is ignored.
void set_read_timeout(SocketHandle socket, std::chrono::milliseconds timeout);
void set_write_timeout(SocketHandle socket, std::chrono::milliseconds timeout);
// Small writes go out at once rather than wait to be joined.
void set_no_delay(SocketHandle socket);

// Bytes received into `data` (at most `size`), 0 at the end of the stream, -1
// on an error (then last_socket_error()). A signal does not break it off.
std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size);
// Sends the whole of `data`; the error text when the connection failed first.
// A peer that went away raises no SIGPIPE.
std::optional<std::string> send_all(SocketHandle socket, std::string_view data);
// Ends our side of the stream (the peer reads its end); receiving goes on.
void end_sending(SocketHandle socket);

// An IPv4 or IPv6 socket address as the system takes it for connect() and
// bind(): a sockaddr_in or sockaddr_in6 in the first `size` bytes.
struct SocketAddress {
    int family = 0;  // AF_INET or AF_INET6
    int size = 0;
    alignas(8) unsigned char bytes[32] = {};
};

// The addresses `host` stands for, for a TCP connection to `port`, in the
// order the resolver gives them; with `numeric_only`, `host` must be a
// numeric address. The error is the resolver's description.
std::variant<std::vector<SocketAddress>, std::string> resolve_tcp(const std::string& host, std::uint16_t port,
                                                                   bool numeric_only = false);

// A new TCP socket of the family (AF_INET, AF_INET6) that started processes
// do not inherit; not open when the system refused (then last_socket_error()).
Socket open_tcp_socket(int family);

// A TCP connection to `address`, in blocking mode, or the error text. With a
// `timeout` the connect gives up after it ("connection timed out"); without
// one it waits as long as the system does.
std::variant<Socket, std::string> connect_tcp(const SocketAddress& address,
                                              std::optional<std::chrono::milliseconds> timeout);

// Blocks SIGPIPE on this thread while it lives and takes away a pending one
// unseen: for libraries (OpenSSL among them) that write to a socket without
// MSG_NOSIGNAL, so a peer that went away cannot end the whole program.
// Windows raises no such signal.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
#ifndef _WIN32
    sigset_t old_;
    bool was_pending_ = false;
#endif
};

}  // namespace wombly::platform
