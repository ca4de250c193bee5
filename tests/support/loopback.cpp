#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wombly::test {

namespace {

LoopbackListener bound_socket() {
    LoopbackListener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l.port = ntohs(addr.sin_port);
    return l;
}

}  // namespace

LoopbackListener listen_on_loopback(int backlog) {
    LoopbackListener l = bound_socket();
    ::listen(l.fd, backlog);
    return l;
}

std::uint16_t unused_loopback_port() {
    LoopbackListener l = bound_socket();
    ::close(l.fd);
    return l.port;
}

}  // namespace wombly::test
