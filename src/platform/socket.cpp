/*
 * Wraps Winsock and POSIX sockets behind one set of calls, each picking its branch at compile
 * time. Failures are read through last_socket_error and turned into text by socket_error_text,
 * which send_all, resolve_tcp and connect_tcp return as their error. connect_tcp opens a socket of
 * the resolved address's family, connects it, and with a timeout waits through wait_for_socket.
 * The Socket it holds closes the handle on every early error return. SigpipeGuard carries state
 * from its constructor to its destructor: the thread's previous signal mask and whether SIGPIPE
 * was already pending.
 */
#include "platform/socket.hpp"

#include <cstring>
#include <memory>

#include "platform/socket_system.hpp"
#include "platform/socket_wait.hpp"

namespace wombly::platform {

namespace {

// SO_RCVTIMEO or SO_SNDTIMEO: Winsock takes milliseconds, POSIX a timeval.
void set_socket_timeout(SocketHandle s, int option, std::chrono::milliseconds t) {
#ifdef _WIN32
    DWORD ms = static_cast<DWORD>(t.count());
    setsockopt(native(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof(ms));
#else
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec
    // 500000.
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    setsockopt(native(s), SOL_SOCKET, option, &tv, sizeof(tv));
#endif
}

// The error of a connect that went on in the background, once the socket
// became writable: 0 when it succeeded.
int pending_connect_error(SocketHandle s) {
    int err = 0;
#ifdef _WIN32
    int len = sizeof(err);
#else
    socklen_t len = sizeof(err);
#endif
    getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    return err;
}

// Whether a non-blocking connect failed with "not done yet" rather than for good.
bool connect_in_progress(int error) {
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    return error == EINPROGRESS;
#endif
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};

std::string resolver_error_text(int rc) {
#ifdef _WIN32
    // On Windows getaddrinfo returns a Winsock error number, so the ordinary socket error text
    // serves.
    return socket_error_text(rc);
#else
    // EAI_SYSTEM means the real cause is in errno, not in the resolver's code.
    if (rc == EAI_SYSTEM) return socket_error_text(errno);
    return std::string("failed to lookup address information: ") + gai_strerror(rc);
#endif
}

}  // namespace

bool sockets_ready() {
#ifdef _WIN32
    // A function-local static is initialized once even with concurrent callers, so WSAStartup runs
    // a single time and its outcome is cached, failure included.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

void close_socket(SocketHandle socket) {
#ifdef _WIN32
    closesocket(native(socket));
#else
    ::close(native(socket));
#endif
}

int last_socket_error() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

void clear_socket_error() {
#ifdef _WIN32
    WSASetLastError(0);
#else
    errno = 0;
#endif
}

std::string socket_error_text(int error) {
#ifdef _WIN32
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   buf, sizeof(buf), nullptr);
    std::string text(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
#else
    std::string text = std::strerror(error);
#endif
    // Not every system has a text for every socket error.
    if (text.empty()) return "os error " + std::to_string(error);
    // For example "Connection refused (os error 111)".
    return text + " (os error " + std::to_string(error) + ")";
}

bool is_interrupted(int error) {
#ifdef _WIN32
    return error == WSAEINTR;
#else
    return error == EINTR;
#endif
}

bool is_would_block(int error) {
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    // Both are compared because some systems give EAGAIN and EWOULDBLOCK different values.
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

bool is_timeout_error(int error) {
#ifdef _WIN32
    // An expired SO_RCVTIMEO or SO_SNDTIMEO shows as would-block on POSIX and as WSAETIMEDOUT on
    // Winsock, so both count.
    return is_would_block(error) || error == WSAETIMEDOUT;
#else
    return is_would_block(error) || error == ETIMEDOUT;
#endif
}

bool set_blocking(SocketHandle socket, bool blocking) {
#ifdef _WIN32
    u_long nonblocking = blocking ? 0 : 1;
    return ioctlsocket(native(socket), FIONBIO, &nonblocking) == 0;
#else
    // The current flags are read first so only O_NONBLOCK changes and the other status flags stay
    // as they were.
    const int flags = ::fcntl(native(socket), F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(native(socket), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

void set_read_timeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    set_socket_timeout(socket, SO_RCVTIMEO, timeout);
}

void set_write_timeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    set_socket_timeout(socket, SO_SNDTIMEO, timeout);
}

void set_no_delay(SocketHandle socket) {
    int one = 1;
    setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

std::ptrdiff_t receive_some(SocketHandle socket, char* data, std::size_t size) {
    while (true) {
#ifdef _WIN32
        const int n = ::recv(native(socket), data, static_cast<int>(size), 0);
#else
        const ssize_t n = ::recv(native(socket), data, size, 0);
#endif
        // A signal only restarts the receive. Any other failure becomes -1 with the error left for
        // last_socket_error, and 0 keeps its meaning of an orderly end of stream.
        if (n < 0 && is_interrupted(last_socket_error())) continue;
        return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
    }
}

std::optional<std::string> send_all(SocketHandle socket, std::string_view data) {
    while (!data.empty()) {
#ifdef _WIN32
        const int n = ::send(native(socket), data.data(), static_cast<int>(data.size()), 0);
#else
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(native(socket), data.data(), data.size(), MSG_NOSIGNAL);
#endif
        if (n < 0 && is_interrupted(last_socket_error())) continue;
        // A send that moved no bytes also ends the loop, so it cannot spin without progress.
        if (n <= 0) return socket_error_text(last_socket_error());
        // Partial sends continue from where they stopped: with 10 bytes and n = 4, the next pass
        // sends the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

void end_sending(SocketHandle socket) {
#ifdef _WIN32
    ::shutdown(native(socket), SD_SEND);
#else
    ::shutdown(native(socket), SHUT_WR);
#endif
}

std::variant<std::vector<SocketAddress>, std::string> resolve_tcp(const std::string& host, std::uint16_t port,
                                                                   bool numeric_only) {
    // A failed start shows as the resolver's own error.
    (void)sockets_ready();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes getaddrinfo refuse a name instead of looking it up.
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    // The port goes in as a decimal service string, 443 as "443".
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return resolver_error_text(rc);
    }
    // Taken over only after success, so freeaddrinfo runs once on every later return, and never on
    // a list getaddrinfo did not produce.
    const std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        SocketAddress address;
        // Entries that would not fit the 32-byte buffer are skipped (a sockaddr_in6 takes 28). An
        // answer of only such entries yields an empty list, not an error.
        if (a->ai_addr == nullptr || a->ai_addrlen > sizeof address.bytes) continue;
        address.family = a->ai_family;
        address.size = static_cast<int>(a->ai_addrlen);
        std::memcpy(address.bytes, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    return addresses;
}

Socket open_tcp_socket(int family) {
    (void)sockets_ready();
#ifdef _WIN32
    return Socket(from_native(::socket(family, SOCK_STREAM, IPPROTO_TCP)));
#else
    // SOCK_CLOEXEC sets close-on-exec in the same call that creates the socket.
    return Socket(from_native(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)));
#endif
}

std::variant<Socket, std::string> connect_tcp(const SocketAddress& address,
                                              std::optional<std::chrono::milliseconds> timeout) {
    Socket socket = open_tcp_socket(address.family);
    if (!socket.is_open()) return socket_error_text(last_socket_error());
    const auto* at = reinterpret_cast<const sockaddr*>(address.bytes);
    const auto size = static_cast<socklen_t>(address.size);
    if (!timeout) {
        // On this and every later error return the Socket is destroyed, which closes the handle.
        if (::connect(native(socket.get()), at, size) != 0) return socket_error_text(last_socket_error());
        return socket;
    }
    // With a deadline: connect without blocking, wait until the socket is
    // writable, then back to blocking mode.
    set_blocking(socket.get(), false);
    if (::connect(native(socket.get()), at, size) != 0) {
        // Only "in progress" means the connect continues in the background. Any other error fails
        // at once.
        if (const int error = last_socket_error(); !connect_in_progress(error)) return socket_error_text(error);
        const int ready = wait_for_socket(socket.get(), SocketEvent::Writable, *timeout);
        // Besides a real timeout, this also covers a worker being asked to stop, which
        // wait_for_socket reports as 0.
        if (ready == 0) return std::string("connection timed out");
        if (ready < 0) return socket_error_text(last_socket_error());
        // Writable does not by itself mean connected; SO_ERROR tells whether the background
        // connect succeeded.
        if (const int error = pending_connect_error(socket.get()); error != 0) return socket_error_text(error);
    }
    // Reached both when connect succeeded at once and after a successful wait.
    set_blocking(socket.get(), true);
    return socket;
}

#ifdef _WIN32
SigpipeGuard::SigpipeGuard() {}
SigpipeGuard::~SigpipeGuard() {}
#else
SigpipeGuard::SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers whether SIGPIPE was pending before the guard, so the destructor drains only
    // signals raised while it lived.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    // The previous mask is kept in old_ so the destructor restores it exactly.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
}

SigpipeGuard::~SigpipeGuard() {
    if (!was_pending_) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec zero{0, 0};
        // sigtimedwait fails with EAGAIN once nothing is pending, so the caller's errno is saved
        // and restored around the drain.
        const int saved = errno;
        // A zero timeout takes pending SIGPIPEs without blocking, one per pass, until none is
        // left.
        while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
        }
        errno = saved;
    }
    // The mask is restored only after draining, so unblocking cannot deliver a signal that was
    // just taken.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}
#endif

}  // namespace wombly::platform
