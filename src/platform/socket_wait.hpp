// Waiting for a socket to become ready, the one wait every socket of the
// program goes through (the chat socket and the login's loopback connections).
#pragma once

#include <chrono>
#include <cstdint>

namespace wombly::platform {

enum class SocketEvent { Readable, Writable };

// Waits up to `timeout` for the socket to become readable (bytes, the end of
// the stream or an error) or writable: 1 when it did, 0 when the time ran
// out, -1 on an error (then the system's last socket error). A signal that
// interrupts the wait does not end it. Sockets wait here rather than through
// a receive timeout: Winsock leaves a socket whose blocking read timed out in
// an undefined state. On a worker thread (base/worker.hpp) the wait also
// ends, as if its time ran out, within a tenth of a second of the worker
// being asked to stop.
int wait_for_socket(std::intptr_t socket, SocketEvent event, std::chrono::milliseconds timeout);

}  // namespace wombly::platform
