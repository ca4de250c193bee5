#include "twitch/chat/socket.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "base/worker.hpp"
#include "net/tls.hpp"
#include "platform/platform.hpp"
#include "platform/socket.hpp"
#include "platform/socket_wait.hpp"

namespace wombly {

namespace {

using platform::clear_socket_error;
using platform::last_socket_error;
using platform::Socket;
using platform::socket_error_text;
using platform::SocketAddress;
using platform::TIMED_OUT_READ_KEEPS_SOCKET;

// Whether bytes (or the end of the stream, or an error) arrive within `t`.
// Idle chat is waited out here rather than by a receive timeout, which would
// leave a Winsock socket unusable.
bool wait_readable(const Socket& s, std::chrono::milliseconds t) {
    return platform::wait_for_socket(s.get(), platform::SocketEvent::Readable, t) != 0;
}

using Resolved = std::variant<std::vector<SocketAddress>, std::string>;

// The end of one connection attempt, which every step shares.
struct HandshakeDeadline {
    std::chrono::steady_clock::time_point until;

    // Rounded up: a wait cut short by the rounding would give up before the end.
    std::chrono::milliseconds left() const {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return std::max(rest, std::chrono::milliseconds(0));
    }
    // A wait with a bound of its own, cut to what is left of the whole.
    std::chrono::milliseconds wait_at_most(std::chrono::milliseconds own) const { return std::min(own, left()); }
};

// How soon a wait for the resolver notices that the worker was asked to stop.
constexpr std::chrono::milliseconds RESOLVE_STOP_CHECK{100};

// The system's resolver has no timeout of its own and cannot be broken off,
// so it runs on a thread of its own that is never joined: it is left to
// finish alone when the deadline or the worker's stop comes first. It holds
// nothing but its own answer, and the process ends without waiting for it.
Resolved resolve_within(const HandshakeDeadline& deadline, std::function<Resolved()> lookup) {
    auto result = std::make_shared<std::promise<Resolved>>();
    std::future<Resolved> answer = result->get_future();
    try {
        std::thread([result, lookup] { result->set_value(lookup()); }).detach();
    } catch (const std::system_error&) {
        return lookup();
    }
    const std::stop_token stop = current_worker_stop_token();
    for (;;) {
        const auto left = deadline.left();
        if (answer.wait_for(std::min(left, RESOLVE_STOP_CHECK)) == std::future_status::ready) return answer.get();
        if (left <= RESOLVE_STOP_CHECK || stop.stop_requested()) return std::string("name resolution timed out");
    }
}

// The chat host's addresses in the order they are tried: the options' own
// resolver (numeric addresses) when set, else the system's.
Resolved resolve_chat_host(const ChatEndpoint& endpoint, const ChatConnectOptions& options) {
    if (!options.resolve_host) return platform::resolve_tcp(endpoint.host, endpoint.port);
    std::vector<SocketAddress> addresses;
    for (const std::string& address : options.resolve_host(endpoint.host)) {
        auto resolved = platform::resolve_tcp(address, endpoint.port, true);
        if (auto* err = std::get_if<std::string>(&resolved)) return *err;
        for (const SocketAddress& a : std::get<std::vector<SocketAddress>>(resolved)) addresses.push_back(a);
    }
    return addresses;
}

// A connection to the first of `addresses` that takes one, tried in order,
// each for at most `timeout` (when given) and all within the deadline; else
// the last one's error, or `none` when there was no address to try.
std::variant<Socket, std::string> connect_first(const std::vector<SocketAddress>& addresses,
                                               std::optional<std::chrono::milliseconds> timeout,
                                               const HandshakeDeadline& deadline, std::string_view none) {
    std::optional<std::string> last_error;
    for (const SocketAddress& a : addresses) {
        auto connected = platform::connect_tcp(a, timeout ? deadline.wait_at_most(*timeout) : deadline.left());
        if (std::holds_alternative<Socket>(connected)) return connected;
        last_error = std::move(std::get<std::string>(connected));
    }
    return last_error.value_or(std::string(none));
}

// Reads the proxy's reply head; nothing when it accepted the tunnel, else why not.
std::optional<std::string> read_proxy_reply(const Socket& s, const ChatTiming& timing,
                                            const HandshakeDeadline& deadline) {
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
        const std::string timed_out = "Resource temporarily unavailable: proxy reply timed out";
        if (!wait_readable(s, deadline.wait_at_most(timing.handshake_timeout))) return timed_out;
        const std::ptrdiff_t n = platform::receive_some(s.get(), buf, sizeof(buf));
        if (n == 0) {
            // End of stream ends the status line and the head alike.
            if (!status_done && head.find(" 200") == std::string::npos)
                return "proxy refused: " + std::string(trim_ascii(head));
            break;
        }
        if (n < 0) {
            const int e = last_socket_error();
            if (platform::is_timeout_error(e)) return timed_out;
            return socket_error_text(e);
        }
        head.append(buf, static_cast<size_t>(n));
    }
    return std::nullopt;
}

// The tunnel through an HTTP CONNECT proxy, up to the end of its reply head.
std::variant<Socket, std::string> open_tunnel(const std::string& proxy, const ChatEndpoint& target,
                                              const ChatTiming& timing, const HandshakeDeadline& deadline) {
    auto address = parse_proxy_address(proxy);
    if (auto* err = std::get_if<std::string>(&address)) return "proxy: " + *err;
    const auto [host, port] = std::get<std::pair<std::string, uint16_t>>(address);
    auto resolved = resolve_within(deadline, [host = host, port = port] { return platform::resolve_tcp(host, port); });
    if (auto* err = std::get_if<std::string>(&resolved)) return "proxy: " + *err;
    const auto& addresses = std::get<std::vector<SocketAddress>>(resolved);
    // A proxy has no connect timeout of its own: only the attempt's deadline.
    auto connected = connect_first(addresses, std::nullopt, deadline, "could not resolve to any addresses");
    if (auto* err = std::get_if<std::string>(&connected)) return "proxy: " + *err;
    Socket& s = std::get<Socket>(connected);
    platform::set_read_timeout(s.get(), timing.handshake_timeout);
    platform::set_write_timeout(s.get(), timing.handshake_timeout);

    const std::string hostport = target.host + ":" + std::to_string(target.port);
    const std::string request = "CONNECT " + hostport + " HTTP/1.1\r\nHost: " + hostport + "\r\n\r\n";
    if (auto error = platform::send_all(s.get(), request)) return *error;

    if (auto refused = read_proxy_reply(s, timing, deadline)) return *refused;
    return std::move(s);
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

bool is_ssl_timeout(int ssl_error) {
    if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE && ssl_error != SSL_ERROR_SYSCALL)
        return false;
    return platform::is_timeout_error(last_socket_error());
}

}  // namespace

struct ChatSocket::Impl {
    Socket fd;
    SslPtr ssl;  // after the socket it writes to, so it goes first
    WsDecoder decoder;
    bool closed = false;
    bool close_sent = false;
    std::chrono::milliseconds read_timeout{};
    std::string frame;  // reused output buffer

    explicit Impl(WsLimits limits) : decoder(limits) {}

    std::optional<std::string> write_frame(WsOpcode opcode, std::string_view payload) {
        if (closed) return std::string("Trying to work with closed connection");
        frame.clear();
        ws_append_frame(frame, opcode, payload, fresh_mask());
        ERR_clear_error();
        platform::SigpipeGuard no_sigpipe;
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
        platform::SigpipeGuard no_sigpipe;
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
std::variant<Socket, std::string> open_chat_tcp(const ChatEndpoint& endpoint, const ChatConnectOptions& options,
                                                const HandshakeDeadline& deadline) {
    const ChatTiming& timing = options.timing;
    Socket s;
    if (std::optional<std::string> proxy = chat_proxy_from_env()) {
        auto tunnel = open_tunnel(*proxy, endpoint, timing, deadline);
        if (auto* err = std::get_if<std::string>(&tunnel)) return *err;
        s = std::move(std::get<Socket>(tunnel));
    } else {
        auto resolved = resolve_within(deadline, [endpoint, options] { return resolve_chat_host(endpoint, options); });
        if (auto* err = std::get_if<std::string>(&resolved)) return *err;
        // A name often stands for an IPv6 and an IPv4 address of which only
        // one is reachable (a localhost without ::1 listeners, a home network
        // without an IPv6 route), so each one gets its own timeout in turn.
        auto connected = connect_first(std::get<std::vector<SocketAddress>>(resolved), timing.connect_timeout,
                                       deadline, "no address");
        if (auto* err = std::get_if<std::string>(&connected)) return *err;
        s = std::move(std::get<Socket>(connected));
    }
    platform::set_no_delay(s.get());
    return s;
}

// Waits, on the socket left non-blocking for the handshakes, for what the TLS
// layer asked for; false when the silence or the whole attempt ran too long.
bool wait_for_tls(const Socket& s, int ssl_error, const ChatTiming& timing, const HandshakeDeadline& deadline) {
    const auto event = ssl_error == SSL_ERROR_WANT_WRITE ? platform::SocketEvent::Writable : platform::SocketEvent::Readable;
    return platform::wait_for_socket(s.get(), event, deadline.wait_at_most(timing.handshake_timeout)) > 0;
}

bool wants_io(int ssl_error) { return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE; }

std::optional<std::string> tls_handshake(const ChatSocket::Impl& impl, const ChatTiming& timing,
                                         const HandshakeDeadline& deadline) {
    SSL* ssl = impl.ssl.get();
    for (;;) {
        ERR_clear_error();
        clear_socket_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) return std::nullopt;
        int e = SSL_get_error(ssl, rc);
        if (wants_io(e) && wait_for_tls(impl.fd, e, timing, deadline)) continue;
        if (wants_io(e) || is_ssl_timeout(e)) return "TLS error: " + std::string(INTERRUPTED_HANDSHAKE);
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return std::string("TLS error: connection closed during the TLS handshake");
        return "TLS error: " + tls_error_text(ssl);
    }
}

// The WebSocket upgrade over the secured connection; frames the server sent
// right behind its reply go to the decoder.
std::optional<std::string> upgrade_to_websocket(ChatSocket::Impl& impl, const ChatEndpoint& endpoint,
                                                const ChatTiming& timing, const HandshakeDeadline& deadline) {
    SSL* ssl = impl.ssl.get();
    const std::string interrupted = INTERRUPTED_HANDSHAKE;
    std::optional<std::string> key = ws_new_key();
    if (!key) return std::string("WebSocket key: no random bytes");
    std::string host_header = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    if (endpoint.port != 443) host_header += ":" + std::to_string(endpoint.port);
    const std::string request = ws_handshake_request(host_header, endpoint.path, *key);
    for (;;) {
        ERR_clear_error();
        clear_socket_error();
        const int n = SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        if (n > 0) break;
        int e = SSL_get_error(ssl, n);
        if (wants_io(e) && wait_for_tls(impl.fd, e, timing, deadline)) continue;
        if (wants_io(e) || is_ssl_timeout(e)) return interrupted;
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
        if (wants_io(e) && wait_for_tls(impl.fd, e, timing, deadline)) continue;
        if (wants_io(e) || is_ssl_timeout(e)) return interrupted;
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
    const HandshakeDeadline deadline{std::chrono::steady_clock::now() + timing.handshake_deadline};

    auto tcp = open_chat_tcp(endpoint, options, deadline);
    if (auto* err = std::get_if<std::string>(&tcp)) return *err;
    Socket& s = std::get<Socket>(tcp);

    auto client = new_tls_client(endpoint.host);
    if (auto* err = std::get_if<std::string>(&client)) return *err;
    auto impl = std::make_unique<ChatSocket::Impl>(options.limits);
    impl->ssl = std::move(std::get<SslPtr>(client));
    platform::set_read_timeout(s.get(), timing.handshake_timeout);
    // Writes get the same bound for the whole connection, so a peer that stops
    // reading cannot hold the worker for ever.
    platform::set_write_timeout(s.get(), timing.handshake_timeout);
    if (SSL_set_fd(impl->ssl.get(), static_cast<int>(s.get())) != 1) return tls_error_text();
    impl->fd = std::move(s);

    // Without blocking, each wait of the handshakes is bounded by what is left
    // of the attempt: a blocking read would wait its whole timeout per byte.
    platform::SigpipeGuard no_sigpipe;
    if (!platform::set_blocking(impl->fd.get(), false)) return socket_error_text(last_socket_error());
    if (auto err = tls_handshake(*impl, timing, deadline)) return *err;
    if (auto err = upgrade_to_websocket(*impl, endpoint, timing, deadline)) return *err;
    if (!platform::set_blocking(impl->fd.get(), true)) return socket_error_text(last_socket_error());

    // Once the wait saw bytes, a read waits for the rest of a TLS record that
    // came in pieces. Only where a timed-out read leaves the socket usable can
    // that wait be as short as the idle wait; elsewhere it stays the long
    // bound, and running out of it ends the connection.
    impl->read_timeout = timing.read_timeout;
    if (TIMED_OUT_READ_KEEPS_SOCKET) platform::set_read_timeout(impl->fd.get(), timing.read_timeout);
    ChatSocket socket(std::move(impl));
    if (auto err = send_login_lines(socket, account)) return *err;
    return socket;
}

}  // namespace wombly
