// A TCP listener on 127.0.0.1 and the connections it accepts, for servers
// that only the user's own browser talks to (the Twitch login).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "socket_wait.hpp"

namespace wombly::platform {

// The system's description of a socket error number, with the number:
// "Address already in use (os error 98)".
std::string socket_error_text(int error);

// One accepted connection; dropping it closes the socket.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
    TcpConnection(TcpConnection&& o) noexcept;
    TcpConnection& operator=(TcpConnection&& o) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    bool is_open() const;
    // Blocking reads that give up after `timeout`; false when the system refused.
    bool set_blocking_with_read_timeout(std::chrono::milliseconds timeout);
    // At most `size` bytes; 0 at the end of the stream, on a timeout or an error.
    std::size_t read_some(char* data, std::size_t size);
    // Whether a read would return at once (bytes, the end of the stream or
    // an error are waiting), found without waiting: a server with several
    // connections asks each in turn rather than block on one.
    bool has_input_waiting() const;
    // Ends our side of the stream (the peer reads its end); reads go on.
    void end_sending();
    // The whole of `data`; false when the connection failed first.
    bool write_all(std::string_view data);
    // Ends our side, then reads and drops what the peer still sends for at
    // most `linger`, so request bytes left unread cannot make the system
    // reset the connection before the peer has read our reply.
    void close_gracefully(std::chrono::milliseconds linger);

private:
    void close();
    std::intptr_t handle_ = -1;
    std::optional<std::chrono::milliseconds> read_timeout_;
};

enum class AcceptOutcome { Accepted, NothingPending, Failed };

struct AcceptResult {
    AcceptOutcome outcome = AcceptOutcome::NothingPending;
    TcpConnection connection;  // when Accepted
    std::string error;         // when Failed
};

class LoopbackTcpListener {
public:
    // Binds 127.0.0.1:`port` (0: the system picks one) and listens; the error
    // is the system's description of why it could not.
    static std::variant<LoopbackTcpListener, std::string> open(std::uint16_t port, int backlog);

    LoopbackTcpListener(LoopbackTcpListener&& o) noexcept;
    LoopbackTcpListener& operator=(LoopbackTcpListener&& o) noexcept;
    LoopbackTcpListener(const LoopbackTcpListener&) = delete;
    LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;
    ~LoopbackTcpListener();

    std::uint16_t port() const { return port_; }
    // accept() then returns NothingPending instead of waiting.
    bool set_nonblocking();
    AcceptResult accept();
    void close();

private:
    LoopbackTcpListener(std::intptr_t handle, std::uint16_t port) : handle_(handle), port_(port) {}
    std::intptr_t handle_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace wombly::platform
