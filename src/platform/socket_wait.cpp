#include "platform/socket_wait.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace wombly::platform {

int wait_for_socket(std::intptr_t socket, SocketEvent event, std::chrono::milliseconds timeout) {
    const short events = event == SocketEvent::Readable ? POLLIN : POLLOUT;
#ifdef _WIN32
    WSAPOLLFD pfd{static_cast<SOCKET>(socket), events, 0};
    return WSAPoll(&pfd, 1, static_cast<INT>(timeout.count()));
#else
    pollfd pfd{static_cast<int>(socket), events, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready;
#endif
}

}  // namespace wombly::platform
