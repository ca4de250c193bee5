/*
 * Implements the loopback CONNECT proxy on a shared State. The constructor opens the listener and
 * starts an acceptor thread, which spawns one worker thread per accepted connection. Each worker
 * reads the request head up to its blank line, records it under the mutex and wakes any waiter,
 * then replies, refuses, closes or tunnels as its mode says. The destructor sets stopping, joins
 * the acceptor and then every worker, and only then closes the listener. requests() and
 * wait_for_requests() read the recorded heads under that same mutex.
 */
#include "peers/connect_proxy.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/loopback.hpp"

namespace wombly::test {

struct ConnectProxy::State {
    ProxyMode mode;
    uint16_t target_port;
    int listen_fd = -1;
    uint16_t port = 0;
    // Every loop reads this without the mutex, and each of them polls with a 20 ms timeout, so a
    // set flag is seen within about that time.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    // Guards requests and workers; changed is signalled after each head is recorded so
    // wait_for_requests can wake.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> requests;
    std::vector<std::thread> workers;

    // Loops because send may take only part of the string; MSG_NOSIGNAL makes a write to a closed
    // peer return an error instead of raising SIGPIPE, and an error or zero result gives false.
    static bool send_all(int fd, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int client) {
        std::string head;
        char buf[16384];
        // Ends on the blank line, on stopping, or on end of stream or error; a head cut short that
        // way is still recorded below.
        while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
            pollfd p{client, POLLIN, 0};
            // A timeout or poll error just loops again, so stopping is rechecked about every 20
            // ms.
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(client, buf, sizeof(buf), 0);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before any reply, so a test waiting for n requests sees the head even in
            // modes that close at once.
            requests.push_back(head);
            changed.notify_all();
        }
        if (mode == ProxyMode::CloseWithoutReply) {
            close_socket(client);
            return;
        }
        if (mode == ProxyMode::StatusThenClose) {
            send_all(client, "HTTP/1.1 200 OK");
            close_socket(client);
            return;
        }
        if (mode == ProxyMode::RequireAuth) {
            send_all(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
            close_socket(client);
            return;
        }
        int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_port);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
            close_socket(upstream);
            close_socket(client);
            return;
        }
        const std::string reply = "HTTP/1.0 200 Connection established\r\nProxy-Agent: loopback-test\r\n\r\n";
        if (mode != ProxyMode::TrickleReply) {
            send_all(client, reply);
        } else {
            for (char byte : reply) {
                // Each byte is followed by a pause of up to a second; a failed send or a false
                // result from the pause ends both sockets at once.
                if (!send_all(client, std::string(1, byte)) || !pause_unless_stopping(stopping, std::chrono::seconds(1))) {
                    close_socket(upstream);
                    close_socket(client);
                    return;
                }
            }
        }
        // Relays both ways: bytes read from one side go to the other (fds[1 - i]). POLLHUP and
        // POLLERR are included so recv sees the close, and end of stream, an error or a failed
        // send on either side ends both.
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!stopping) {
            int ready = ::poll(fds, 2, 20);
            if (ready <= 0) continue;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
                if (n <= 0 || !send_all(fds[1 - i].fd, std::string(buf, static_cast<size_t>(n)))) done = true;
            }
            if (done) break;
        }
        close_socket(upstream);
        close_socket(client);
    }
};

ConnectProxy::ConnectProxy(ProxyMode mode, std::uint16_t target_port) : state_(std::make_shared<State>()) {
    state_->mode = mode;
    state_->target_port = target_port;
    const LoopbackListener listener = listen_on_loopback(16);
    state_->listen_fd = listener.fd;
    state_->port = listener.port;
    State* s = state_.get();
    // The thread keeps a raw pointer; it stays valid because the destructor joins every thread
    // before state_ can be released.
    state_->acceptor = std::thread([s] {
        while (!s->stopping) {
            pollfd p{s->listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(s->listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            // Workers are appended under the mutex, so the destructor, which joins the acceptor
            // first, walks a list that no longer grows.
            std::lock_guard lock(s->mutex);
            s->workers.emplace_back([s, fd] { s->serve(fd); });
        }
    });
}

ConnectProxy::~ConnectProxy() {
    state_->stopping = true;
    if (state_->acceptor.joinable()) state_->acceptor.join();
    for (std::thread& t : state_->workers)
        if (t.joinable()) t.join();
    close_socket(state_->listen_fd);
}

std::uint16_t ConnectProxy::port() const { return state_->port; }

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Returns true once at least n heads are recorded, false on timeout; the predicate form also
// counts heads recorded before the call.
bool ConnectProxy::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

}  // namespace wombly::test
