#include "loopback_server.hpp"

#include <cstring>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "windows_api.hpp"
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace wombly::platform {

namespace {

#ifdef _WIN32
using Handle = SOCKET;
Handle native(std::intptr_t h) { return static_cast<Handle>(h); }
std::intptr_t wrap(Handle h) { return h == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(h); }
int last_error() { return WSAGetLastError(); }
// A connection the peer gave up before we took it is no failure of the listener.
bool nothing_pending(int e) { return e == WSAEWOULDBLOCK || e == WSAECONNRESET; }
bool interrupted(int e) { return e == WSAEINTR; }
void close_handle(Handle h) { closesocket(h); }
bool sockets_ready() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Handle = int;
Handle native(std::intptr_t h) { return static_cast<Handle>(h); }
std::intptr_t wrap(Handle h) { return h; }
int last_error() { return errno; }
// A connection the peer gave up before we took it is no failure of the listener.
bool nothing_pending(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED; }
bool interrupted(int e) { return e == EINTR; }
void close_handle(Handle h) { ::close(h); }
bool sockets_ready() { return true; }
#endif

bool set_blocking(Handle h, bool blocking) {
#ifdef _WIN32
    u_long nonblocking = blocking ? 0 : 1;
    return ioctlsocket(h, FIONBIO, &nonblocking) == 0;
#else
    const int flags = ::fcntl(h, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(h, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

}  // namespace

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
    return text + " (os error " + std::to_string(error) + ")";
}

namespace {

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

}  // namespace

// ---------------------------------------------------------------- connection

TcpConnection::TcpConnection(TcpConnection&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), read_timeout_(std::exchange(o.read_timeout_, std::nullopt)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = std::exchange(o.handle_, -1);
        read_timeout_ = std::exchange(o.read_timeout_, std::nullopt);
    }
    return *this;
}

TcpConnection::~TcpConnection() { close(); }

bool TcpConnection::is_open() const { return handle_ != -1; }

void TcpConnection::close() {
    if (handle_ != -1) close_handle(native(handle_));
    handle_ = -1;
}

bool TcpConnection::set_blocking_with_read_timeout(std::chrono::milliseconds timeout) {
    if (!is_open()) return false;
    read_timeout_ = timeout;
    return set_blocking(native(handle_), true);
}

std::size_t TcpConnection::read_some(char* data, std::size_t size) {
    if (!is_open() || size == 0) return 0;
    // The reply still has to go out on this socket after a read that timed out.
    if (read_timeout_ && wait_for_socket(handle_, SocketEvent::Readable, *read_timeout_) == 0) return 0;
    while (true) {
#ifdef _WIN32
        const int n = ::recv(native(handle_), data, static_cast<int>(size), 0);
#else
        const ssize_t n = ::recv(native(handle_), data, size, 0);
#endif
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && interrupted(last_error())) continue;
        return 0;
    }
}

bool TcpConnection::write_all(std::string_view data) {
    if (!is_open()) return false;
    while (!data.empty()) {
#ifdef _WIN32
        const int n = ::send(native(handle_), data.data(), static_cast<int>(data.size()), 0);
#else
        // MSG_NOSIGNAL: a browser that went away must not end the program.
        const ssize_t n = ::send(native(handle_), data.data(), data.size(), MSG_NOSIGNAL);
#endif
        if (n < 0 && interrupted(last_error())) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TcpConnection::has_input_waiting() const {
    return is_open() && wait_for_socket(handle_, SocketEvent::Readable, std::chrono::milliseconds::zero()) != 0;
}

void TcpConnection::end_sending() {
    if (!is_open()) return;
#ifdef _WIN32
    ::shutdown(native(handle_), SD_SEND);
#else
    ::shutdown(native(handle_), SHUT_WR);
#endif
}

void TcpConnection::close_gracefully(std::chrono::milliseconds linger) {
    if (!is_open()) return;
    end_sending();
    const auto until = std::chrono::steady_clock::now() + linger;
    char sink[1024];
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        read_timeout_ = left;
        if (read_some(sink, sizeof sink) == 0) break;
    }
    close();
}

// ---------------------------------------------------------------- listener

LoopbackSocketAddress loopback_socket_address(LoopbackAddress address, std::uint16_t port) {
    LoopbackSocketAddress at;
    if (address == LoopbackAddress::V6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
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
    LoopbackSocketAddress at = loopback_socket_address(address, port);
    const Handle h = ::socket(at.family, SOCK_STREAM, IPPROTO_TCP);
    if (wrap(h) == -1) return listen_error(last_error());
#ifdef _WIN32
    // No other program may bind the same port while we listen on it.
    BOOL exclusive = TRUE;
    setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
#else
    // Lets a new login bind while connections of the last one linger in
    // TIME_WAIT; on Linux it never lets two listeners share the port.
    int one = 1;
    ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ::fcntl(h, F_SETFD, FD_CLOEXEC);
#endif
    auto* bound_at = reinterpret_cast<sockaddr*>(at.bytes);
    socklen_t len = at.size;
    if (::bind(h, bound_at, len) != 0 || ::listen(h, backlog) != 0 || ::getsockname(h, bound_at, &len) != 0) {
        const int error = last_error();
        close_handle(h);
        return listen_error(error);
    }
    const std::uint16_t bound = at.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(at.bytes)->sin6_port
                                                      : reinterpret_cast<const sockaddr_in*>(at.bytes)->sin_port;
    return LoopbackTcpListener(wrap(h), ntohs(bound));
}

LoopbackTcpListener::LoopbackTcpListener(LoopbackTcpListener&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), port_(o.port_) {}

LoopbackTcpListener& LoopbackTcpListener::operator=(LoopbackTcpListener&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = std::exchange(o.handle_, -1);
        port_ = o.port_;
    }
    return *this;
}

LoopbackTcpListener::~LoopbackTcpListener() { close(); }

void LoopbackTcpListener::close() {
    if (handle_ != -1) close_handle(native(handle_));
    handle_ = -1;
}

bool LoopbackTcpListener::set_nonblocking() { return handle_ != -1 && set_blocking(native(handle_), false); }

AcceptResult LoopbackTcpListener::accept() {
    AcceptResult result;
    if (handle_ == -1) {
        result.outcome = AcceptOutcome::Failed;
        result.error = "the listener is closed";
        return result;
    }
    while (true) {
        const Handle h = ::accept(native(handle_), nullptr, nullptr);
        if (wrap(h) != -1) {
#ifndef _WIN32
            ::fcntl(h, F_SETFD, FD_CLOEXEC);
#endif
            result.outcome = AcceptOutcome::Accepted;
            result.connection = TcpConnection(wrap(h));
            return result;
        }
        const int error = last_error();
        if (interrupted(error)) continue;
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
