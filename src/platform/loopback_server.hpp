// A TCP listener on a loopback address (127.0.0.1 or [::1]) and the
// connections it accepts, for servers that only the user's own browser talks
// to (the Twitch login).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/socket.hpp"

namespace wombly::platform {

// One accepted connection; dropping it closes the socket.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(Socket socket) : socket_(std::move(socket)) {}

    bool is_open() const { return socket_.is_open(); }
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
    Socket socket_;
    std::optional<std::chrono::milliseconds> read_timeout_;
};

enum class AcceptOutcome { Accepted, NothingPending, Failed };

struct AcceptResult {
    AcceptOutcome outcome = AcceptOutcome::NothingPending;
    TcpConnection connection;  // when Accepted
    std::string error;         // when Failed
};

enum class LoopbackAddress { V4, V6 };  // 127.0.0.1, [::1]

// The system's socket address of a loopback address and a port.
SocketAddress loopback_socket_address(LoopbackAddress address, std::uint16_t port);

struct ListenError {
    enum class Kind {
        PortInUse,           // another socket holds the address and port
        AddressUnavailable,  // the system has no such loopback address (IPv6 switched off)
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;  // the system's description
};

class LoopbackTcpListener {
public:
    // Binds `address`:`port` (port 0: the system picks one) and listens. The
    // port is the program's alone while it listens: no other socket may bind
    // it on that address, whatever options it sets.
    static std::variant<LoopbackTcpListener, ListenError> open(std::uint16_t port, int backlog,
                                                                LoopbackAddress address = LoopbackAddress::V4);

    std::uint16_t port() const { return port_; }
    // accept() then returns NothingPending instead of waiting.
    bool set_nonblocking();
    AcceptResult accept();
    void close() { socket_.reset(); }

private:
    LoopbackTcpListener(Socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
    Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace wombly::platform
