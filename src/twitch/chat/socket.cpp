#include "twitch/chat/socket.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/text.hpp"
#include "net/tls.hpp"
#include "platform/loopback_server.hpp"
#include "platform/platform.hpp"
#include "platform/socket_wait.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace wombly {

namespace {

using platform::socket_error_text;

#ifdef _WIN32
using socket_handle = SOCKET;
constexpr socket_handle NO_SOCKET = INVALID_SOCKET;
void close_socket(socket_handle s) { closesocket(s); }
int last_socket_error() { return WSAGetLastError(); }
void clear_socket_error() { WSASetLastError(0); }
bool is_timeout_error(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK; }
void ensure_sockets_started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using socket_handle = int;
constexpr socket_handle NO_SOCKET = -1;
void close_socket(socket_handle s) { ::close(s); }
int last_socket_error() { return errno; }
void clear_socket_error() { errno = 0; }
bool is_timeout_error(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT; }
void ensure_sockets_started() {}
#endif

// SO_RCVTIMEO or SO_SNDTIMEO; a failure to set it is ignored.
void set_socket_timeout(socket_handle s, int option, std::chrono::milliseconds t) {
#ifdef _WIN32
    DWORD ms = static_cast<DWORD>(t.count());
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof(ms));
#else
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    setsockopt(s, SOL_SOCKET, option, &tv, sizeof(tv));
#endif
}

void set_read_timeout(socket_handle s, std::chrono::milliseconds t) { set_socket_timeout(s, SO_RCVTIMEO, t); }

// Whether bytes (or the end of the stream, or an error) arrive within `t`.
// Idle chat is waited out here rather than by a receive timeout, which would
// leave a Winsock socket unusable.
bool wait_readable(socket_handle s, std::chrono::milliseconds t) {
    return platform::wait_for_socket(static_cast<std::intptr_t>(s), platform::SocketEvent::Readable, t) != 0;
}

#ifdef _WIN32
// Once poll saw bytes, a read waits for the rest of a TLS record that came in
// pieces. Only where a timed-out read leaves the socket usable can that wait
// be as short as the idle wait; on Windows it is the long bound, and running
// out of it ends the connection.
constexpr bool TIMED_OUT_READ_KEEPS_SOCKET = false;
#else
constexpr bool TIMED_OUT_READ_KEEPS_SOCKET = true;
#endif
void set_write_timeout(socket_handle s, std::chrono::milliseconds t) { set_socket_timeout(s, SO_SNDTIMEO, t); }

void set_no_delay(socket_handle s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

// Closes the socket on every path that does not hand it on.
struct SocketGuard {
    socket_handle s = NO_SOCKET;
    ~SocketGuard() {
        if (s != NO_SOCKET) close_socket(s);
    }
    socket_handle release() {
        socket_handle r = s;
        s = NO_SOCKET;
        return r;
    }
};

struct AddrInfoFree {
    void operator()(addrinfo* a) const noexcept { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

std::variant<AddrInfoPtr, std::string> resolve(const std::string& host, uint16_t port, int flags = 0) {
    ensure_sockets_started();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0) {
#ifdef _WIN32
        return socket_error_text(rc);
#else
        if (rc == EAI_SYSTEM) return socket_error_text(errno);
        return std::string("failed to lookup address information: ") + gai_strerror(rc);
#endif
    }
    return AddrInfoPtr(result);
}

// The chat host's addresses in the order they are tried: the options' own
// resolver (numeric addresses) when set, else the system's.
std::variant<std::vector<AddrInfoPtr>, std::string> resolve_chat_host(const ChatEndpoint& endpoint,
                                                                      const ChatConnectOptions& options) {
    std::vector<AddrInfoPtr> lists;
    if (!options.resolve_host) {
        auto resolved = resolve(endpoint.host, endpoint.port);
        if (auto* err = std::get_if<std::string>(&resolved)) return *err;
        lists.push_back(std::move(std::get<AddrInfoPtr>(resolved)));
        return lists;
    }
    for (const std::string& address : options.resolve_host(endpoint.host)) {
        auto resolved = resolve(address, endpoint.port, AI_NUMERICHOST);
        if (auto* err = std::get_if<std::string>(&resolved)) return *err;
        lists.push_back(std::move(std::get<AddrInfoPtr>(resolved)));
    }
    return lists;
}

// Connect with a deadline: non-blocking connect, wait for writability, then
// back to blocking mode.
std::variant<socket_handle, std::string> connect_with_timeout(const addrinfo& a, std::chrono::milliseconds timeout) {
    SocketGuard g{::socket(a.ai_family, a.ai_socktype, a.ai_protocol)};
    if (g.s == NO_SOCKET) return socket_error_text(last_socket_error());
#ifdef _WIN32
    u_long nonblocking = 1;
    ioctlsocket(g.s, FIONBIO, &nonblocking);
    int rc = ::connect(g.s, a.ai_addr, static_cast<int>(a.ai_addrlen));
    if (rc != 0 && WSAGetLastError() != WSAEWOULDBLOCK) return socket_error_text(WSAGetLastError());
#else
    int flags = fcntl(g.s, F_GETFL, 0);
    fcntl(g.s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(g.s, a.ai_addr, a.ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) return socket_error_text(errno);
#endif
    if (rc != 0) {
        int ready = platform::wait_for_socket(static_cast<std::intptr_t>(g.s), platform::SocketEvent::Writable, timeout);
        if (ready == 0) return std::string("connection timed out");
        if (ready < 0) return socket_error_text(last_socket_error());
        int err = 0;
#ifdef _WIN32
        int len = sizeof(err);
#else
        socklen_t len = sizeof(err);
#endif
        getsockopt(g.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0) return socket_error_text(err);
    }
#ifdef _WIN32
    nonblocking = 0;
    ioctlsocket(g.s, FIONBIO, &nonblocking);
#else
    fcntl(g.s, F_SETFL, flags);
#endif
    return g.release();
}

std::variant<socket_handle, std::string> connect_blocking(const addrinfo& a) {
    SocketGuard g{::socket(a.ai_family, a.ai_socktype, a.ai_protocol)};
    if (g.s == NO_SOCKET) return socket_error_text(last_socket_error());
    if (::connect(g.s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) return socket_error_text(last_socket_error());
    return g.release();
}

bool send_all(socket_handle s, std::string_view data, std::string& error) {
    while (!data.empty()) {
#ifdef _WIN32
        int n = ::send(s, data.data(), static_cast<int>(data.size()), 0);
#else
        ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
#endif
        if (n < 0) {
            int e = last_socket_error();
#ifndef _WIN32
            if (e == EINTR) continue;
#endif
            error = socket_error_text(e);
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads the proxy's reply head; nothing when it accepted the tunnel, else why not.
std::optional<std::string> read_proxy_reply(socket_handle s) {
    // Reads the reply head in 8 KiB pieces; bytes after the head are not used
    // (the chat server speaks only after our TLS hello). The head is bounded so
    // a proxy cannot make us buffer without end.
    constexpr size_t max_head = 64u << 10;
    std::string head;
    char buf[8192];
    bool status_done = false;
    for (;;) {
        size_t line_end = head.find('\n');
        if (!status_done && line_end != std::string::npos) {
            std::string_view status = std::string_view(head).substr(0, line_end + 1);
            if (status.find(" 200") == std::string_view::npos)
                return "proxy refused: " + std::string(trim_ascii(status));
            status_done = true;
        }
        if (status_done) {
            // Header lines end at the first line that is exactly CR LF.
            size_t pos = head.find('\n') + 1;
            bool ended = false;
            while (pos < head.size()) {
                size_t next = head.find('\n', pos);
                if (next == std::string::npos) break;
                if (next == pos + 1 && head[pos] == '\r') {
                    ended = true;
                    break;
                }
                pos = next + 1;
            }
            if (ended) break;
        }
        if (head.size() > max_head) return std::string("proxy reply header too long");
#ifdef _WIN32
        int n = ::recv(s, buf, sizeof(buf), 0);
#else
        ssize_t n = ::recv(s, buf, sizeof(buf), 0);
#endif
        if (n == 0) {
            // End of stream ends the status line and the head alike.
            if (!status_done && head.find(" 200") == std::string::npos)
                return "proxy refused: " + std::string(trim_ascii(head));
            break;
        }
        if (n < 0) {
            int e = last_socket_error();
#ifndef _WIN32
            if (e == EINTR) continue;
#endif
            if (is_timeout_error(e)) return std::string("Resource temporarily unavailable: proxy reply timed out");
            return socket_error_text(e);
        }
        head.append(buf, static_cast<size_t>(n));
    }
    return std::nullopt;
}

// The tunnel through an HTTP CONNECT proxy, up to the end of its reply head.
std::variant<socket_handle, std::string> open_tunnel(const std::string& proxy, const ChatEndpoint& target,
                                                     const ChatTiming& timing) {
    auto address = parse_proxy_address(proxy);
    if (auto* err = std::get_if<std::string>(&address)) return "proxy: " + *err;
    auto& [host, port] = std::get<std::pair<std::string, uint16_t>>(address);
    auto resolved = resolve(host, port);
    if (auto* err = std::get_if<std::string>(&resolved)) return "proxy: " + *err;
    const addrinfo* list = std::get<AddrInfoPtr>(resolved).get();
    if (!list) return std::string("proxy: could not resolve to any addresses");
    SocketGuard g;
    std::string last_error = "could not resolve to any addresses";
    for (const addrinfo* a = list; a; a = a->ai_next) {
        auto s = connect_blocking(*a);
        if (auto* err = std::get_if<std::string>(&s)) {
            last_error = *err;
            continue;
        }
        g.s = std::get<socket_handle>(s);
        break;
    }
    if (g.s == NO_SOCKET) return "proxy: " + last_error;
    set_read_timeout(g.s, timing.handshake_timeout);
    set_write_timeout(g.s, timing.handshake_timeout);

    const std::string hostport = target.host + ":" + std::to_string(target.port);
    const std::string request = "CONNECT " + hostport + " HTTP/1.1\r\nHost: " + hostport + "\r\n\r\n";
    std::string error;
    if (!send_all(g.s, request, error)) return error;

    if (auto refused = read_proxy_reply(g.s)) return *refused;
    return g.release();
}

WsMaskKey fresh_mask() {
    WsMaskKey key{};
    if (RAND_bytes(key.data(), 4) != 1) {
        // The mask only protects intermediaries from cache poisoning; a
        // failing CSPRNG still must not leave a constant key.
        static thread_local uint32_t fallback = 0x9E3779B9u;
        fallback = fallback * 1664525u + 1013904223u;
        std::memcpy(key.data(), &fallback, 4);
    }
    return key;
}

// OpenSSL writes to the socket without MSG_NOSIGNAL, so a peer that went
// away would raise SIGPIPE and end the whole program. The signal is blocked on
// this thread around each TLS call and a pending one is taken away unseen.
class SigpipeGuard {
public:
#ifdef _WIN32
    SigpipeGuard() {}
#else
    SigpipeGuard() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec zero{0, 0};
            const int saved = errno;
            while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
            }
            errno = saved;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
    bool was_pending_ = false;
#endif
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
};

bool is_ssl_timeout(int ssl_error) {
    if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE && ssl_error != SSL_ERROR_SYSCALL)
        return false;
    return is_timeout_error(last_socket_error());
}

}  // namespace

struct ChatSocket::Impl {
    socket_handle fd = NO_SOCKET;
    SslPtr ssl;
    WsDecoder decoder;
    bool closed = false;
    bool close_sent = false;
    std::chrono::milliseconds read_timeout{};
    std::string frame;  // reused output buffer

    explicit Impl(WsLimits limits) : decoder(limits) {}
    ~Impl() {
        ssl.reset();
        if (fd != NO_SOCKET) close_socket(fd);
    }

    std::optional<std::string> write_frame(WsOpcode opcode, std::string_view payload) {
        if (closed) return std::string("Trying to work with closed connection");
        frame.clear();
        ws_append_frame(frame, opcode, payload, fresh_mask());
        ERR_clear_error();
        SigpipeGuard no_sigpipe;
        clear_socket_error();
        int n = SSL_write(ssl.get(), frame.data(), static_cast<int>(frame.size()));
        if (n <= 0) {
            int e = SSL_get_error(ssl.get(), n);
            std::string text = is_ssl_timeout(e) ? std::string("write timed out") : tls_error_text(ssl.get());
            // A half-written frame leaves the stream unusable.
            closed = true;
            return text;
        }
        return std::nullopt;
    }
};

ChatSocket::ChatSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChatSocket::ChatSocket(ChatSocket&&) noexcept = default;
ChatSocket& ChatSocket::operator=(ChatSocket&&) noexcept = default;
ChatSocket::~ChatSocket() = default;

bool ChatSocket::is_closed() const { return !impl_ || impl_->closed; }

std::optional<std::string> ChatSocket::send_text(std::string_view text) {
    if (!impl_) return std::string("Trying to work with closed connection");
    return impl_->write_frame(WsOpcode::Text, text);
}

void ChatSocket::send_close() {
    if (!impl_ || impl_->close_sent || impl_->closed) return;
    impl_->close_sent = true;
    (void)impl_->write_frame(WsOpcode::Close, {});
}

ChatRead ChatSocket::read_message() {
    if (!impl_ || impl_->closed) return {ChatRead::Kind::Closed, {}};
    Impl& s = *impl_;
    char buf[64 * 1024];
    for (;;) {
        WsDecodeResult r = s.decoder.next();
        if (auto* m = std::get_if<WsMessage>(&r)) {
            switch (m->opcode) {
                case WsOpcode::Text:
                    return {ChatRead::Kind::Text, std::move(m->payload)};
                case WsOpcode::Ping:
                    (void)s.write_frame(WsOpcode::Pong, m->payload);
                    return {ChatRead::Kind::Other, {}};
                case WsOpcode::Close:
                    // Answer with the same status code, then the connection is over.
                    if (!s.close_sent) {
                        s.close_sent = true;
                        (void)s.write_frame(WsOpcode::Close, std::string_view(m->payload).substr(0, 2));
                    }
                    s.closed = true;
                    return {ChatRead::Kind::Closed, {}};
                default:
                    return {ChatRead::Kind::Other, {}};
            }
        }
        if (auto* e = std::get_if<WsProtocolError>(&r)) {
            s.closed = true;
            return {ChatRead::Kind::Failed, e->text};
        }
        if (SSL_pending(s.ssl.get()) == 0 && !wait_readable(s.fd, s.read_timeout)) return {ChatRead::Kind::NoData, {}};
        ERR_clear_error();
        SigpipeGuard no_sigpipe;
        clear_socket_error();
        int n = SSL_read(s.ssl.get(), buf, sizeof(buf));
        if (n > 0) {
            s.decoder.feed(buf, static_cast<size_t>(n));
            continue;
        }
        int e = SSL_get_error(s.ssl.get(), n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            s.closed = true;
            return {ChatRead::Kind::Closed, {}};
        }
        if (is_ssl_timeout(e)) {
            if (TIMED_OUT_READ_KEEPS_SOCKET) return {ChatRead::Kind::NoData, {}};
            s.closed = true;
            return {ChatRead::Kind::Failed, "read timed out"};
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && last_socket_error() == 0) {
            // The peer dropped TCP without a TLS close.
            s.closed = true;
            return {ChatRead::Kind::Failed, "Connection reset without closing handshake"};
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            std::string text = socket_error_text(last_socket_error());
            s.closed = true;
            return {ChatRead::Kind::Failed, text};
        }
        std::string text = tls_error_text(s.ssl.get());
        s.closed = true;
        return {ChatRead::Kind::Failed, text};
    }
}

std::variant<ChatEndpoint, std::string> parse_chat_url(std::string_view url) {
    constexpr std::string_view scheme = "wss://";
    if (url.substr(0, scheme.size()) != scheme) return std::string("chat URL must start with wss://");
    std::string_view rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    ChatEndpoint ep;
    ep.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::string("invalid chat URL host");
        ep.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::string("invalid chat URL host");
            port_text = after.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        ep.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (ep.host.empty()) return std::string("chat URL has no host");
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return std::string("invalid chat URL port");
        ep.port = static_cast<uint16_t>(value);
    }
    return ep;
}

std::string twitch_chat_url() { return platform::service_url(TWITCH_CHAT_URL_ENV, TWITCH_CHAT_URL); }

std::optional<std::string> chat_proxy_from_env() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
        std::optional<std::string> value = platform::env_var(name);
        if (!value || !is_valid_utf8(*value)) continue;
        if (value->empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::variant<std::pair<std::string, uint16_t>, std::string> parse_proxy_address(std::string_view value) {
    auto strip_all = [&](std::string_view prefix) {
        while (value.substr(0, prefix.size()) == prefix) value.remove_prefix(prefix.size());
    };
    strip_all("http://");
    strip_all("https://");
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    const std::string invalid = "invalid socket address";
    size_t colon = value.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return invalid;
    std::string_view host = value.substr(0, colon);
    std::string_view port_text = value.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return invalid;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return invalid;  // a bare IPv6 address needs brackets
    }
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() || port > 65535)
        return invalid;
    for (char c : host)
        if (c == ' ' || c == '/' || c == '@' || c == '?' || c == '#') return invalid;
    return std::pair<std::string, uint16_t>(std::string(host), static_cast<uint16_t>(port));
}

std::string anonymous_nick(std::chrono::system_clock::time_point now) {
    auto since_epoch = now.time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    if (nanos < 0) nanos += 1'000'000'000;
    return "justinfan" + std::to_string(nanos % 89999 + 10000);
}

std::string anonymous_password() {
    std::optional<std::string> value = platform::env_var(TWITCH_ANONYMOUS_PASSWORD_ENV);
    if (value && !value->empty()) return *value;
    return std::string(TWITCH_ANONYMOUS_PASSWORD);
}

namespace {

const char* const INTERRUPTED_HANDSHAKE = "Interrupted handshake (WouldBlock)";

// A TCP connection to the chat server, directly or through the tunnel.
std::variant<socket_handle, std::string> open_chat_tcp(const ChatEndpoint& endpoint,
                                                       const ChatConnectOptions& options) {
    const ChatTiming& timing = options.timing;
    SocketGuard g;
    if (std::optional<std::string> proxy = chat_proxy_from_env()) {
        auto tunnel = open_tunnel(*proxy, endpoint, timing);
        if (auto* err = std::get_if<std::string>(&tunnel)) return *err;
        g.s = std::get<socket_handle>(tunnel);
    } else {
        auto resolved = resolve_chat_host(endpoint, options);
        if (auto* err = std::get_if<std::string>(&resolved)) return *err;
        // A name often stands for an IPv6 and an IPv4 address of which only
        // one is reachable (a localhost without ::1 listeners, a home network
        // without an IPv6 route), so each one gets its own timeout in turn.
        std::optional<std::string> last_error;
        for (const AddrInfoPtr& list : std::get<std::vector<AddrInfoPtr>>(resolved)) {
            for (const addrinfo* a = list.get(); a && g.s == NO_SOCKET; a = a->ai_next) {
                auto s = connect_with_timeout(*a, timing.connect_timeout);
                if (auto* err = std::get_if<std::string>(&s)) {
                    last_error = *err;
                } else {
                    g.s = std::get<socket_handle>(s);
                }
            }
        }
        if (g.s == NO_SOCKET) return last_error.value_or("no address");
    }
    set_no_delay(g.s);
    return g.release();
}

std::optional<std::string> tls_handshake(SSL* ssl) {
    const std::string interrupted = INTERRUPTED_HANDSHAKE;
    ERR_clear_error();
    clear_socket_error();
    int rc = SSL_connect(ssl);
    if (rc == 1) return std::nullopt;
    int e = SSL_get_error(ssl, rc);
    if (is_ssl_timeout(e)) return "TLS error: " + interrupted;
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return std::string("TLS error: connection closed during the TLS handshake");
    return "TLS error: " + tls_error_text(ssl);
}

// The WebSocket upgrade over the secured connection; frames the server sent
// right behind its reply go to the decoder.
std::optional<std::string> upgrade_to_websocket(ChatSocket::Impl& impl, const ChatEndpoint& endpoint) {
    SSL* ssl = impl.ssl.get();
    const std::string interrupted = INTERRUPTED_HANDSHAKE;
    std::optional<std::string> key = ws_new_key();
    if (!key) return std::string("WebSocket key: no random bytes");
    std::string host_header = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    if (endpoint.port != 443) host_header += ":" + std::to_string(endpoint.port);
    const std::string request = ws_handshake_request(host_header, endpoint.path, *key);
    ERR_clear_error();
    clear_socket_error();
    if (int n = SSL_write(ssl, request.data(), static_cast<int>(request.size())); n <= 0) {
        int e = SSL_get_error(ssl, n);
        if (is_ssl_timeout(e)) return interrupted;
        return "IO error: " + tls_error_text(ssl);
    }
    std::string head;
    char buf[4096];
    constexpr size_t max_head = 16u << 10;
    size_t head_end;
    for (;;) {
        head_end = head.find("\r\n\r\n");
        if (head_end != std::string::npos) break;
        if (head.size() > max_head) return std::string("Handshake failed: reply header too long");
        ERR_clear_error();
        clear_socket_error();
        int n = SSL_read(ssl, buf, sizeof(buf));
        if (n > 0) {
            head.append(buf, static_cast<size_t>(n));
            continue;
        }
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && last_socket_error() == 0))
            return std::string("Handshake failed: connection closed before the reply");
        if (is_ssl_timeout(e)) return interrupted;
        return "IO error: " + tls_error_text(ssl);
    }
    if (auto err = ws_check_handshake_reply(std::string_view(head).substr(0, head_end + 4), *key)) return *err;
    impl.decoder.feed(std::string_view(head).substr(head_end + 4));
    return std::nullopt;
}

// The capabilities and the login: the account's, or an anonymous one.
std::optional<std::string> send_login_lines(ChatSocket& socket, const std::optional<Account>& account) {
    std::string pass, nick;
    if (account) {
        pass = "PASS oauth:" + account->token;
        nick = "NICK " + account->login;
    } else {
        pass = "PASS " + anonymous_password();
        nick = "NICK " + anonymous_nick(std::chrono::system_clock::now());
    }
    const std::string capabilities(TWITCH_CAPABILITIES_LINE);
    for (const std::string* line : std::initializer_list<const std::string*>{&capabilities, &pass, &nick}) {
        if (auto err = socket.send_text(*line)) return *err;
    }
    return std::nullopt;
}

}  // namespace

std::variant<ChatSocket, std::string> connect_twitch_chat(const std::optional<Account>& account,
                                                          const ChatConnectOptions& options) {
    auto parsed = parse_chat_url(options.url ? *options.url : twitch_chat_url());
    if (auto* err = std::get_if<std::string>(&parsed)) return *err;
    const ChatEndpoint& endpoint = std::get<ChatEndpoint>(parsed);
    const ChatTiming& timing = options.timing;

    SocketGuard g;
    auto tcp = open_chat_tcp(endpoint, options);
    if (auto* err = std::get_if<std::string>(&tcp)) return *err;
    g.s = std::get<socket_handle>(tcp);

    auto client = new_tls_client(endpoint.host);
    if (auto* err = std::get_if<std::string>(&client)) return *err;
    auto impl = std::make_unique<ChatSocket::Impl>(options.limits);
    impl->ssl = std::move(std::get<SslPtr>(client));
    set_read_timeout(g.s, timing.handshake_timeout);
    // Writes get the same bound for the whole connection, so a peer that stops
    // reading cannot hold the worker for ever.
    set_write_timeout(g.s, timing.handshake_timeout);
    if (SSL_set_fd(impl->ssl.get(), static_cast<int>(g.s)) != 1) return tls_error_text();
    impl->fd = g.release();

    SigpipeGuard no_sigpipe;
    if (auto err = tls_handshake(impl->ssl.get())) return *err;
    if (auto err = upgrade_to_websocket(*impl, endpoint)) return *err;

    impl->read_timeout = timing.read_timeout;
    if (TIMED_OUT_READ_KEEPS_SOCKET) set_read_timeout(impl->fd, timing.read_timeout);
    ChatSocket socket(std::move(impl));
    if (auto err = send_login_lines(socket, account)) return *err;
    return socket;
}

}  // namespace wombly
