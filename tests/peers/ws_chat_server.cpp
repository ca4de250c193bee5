/*
 * A TLS WebSocket server on loopback for chat tests. An acceptor thread takes each connection,
 * gives it the next queued WsConnectPlan (or Normal), and starts a thread running serve. serve
 * does the TLS handshake, answers the upgrade as the plan says, then parses client frames.
 * Everything a test reads (frames, the upgrade request, the upgraded and closed flags) lives in
 * State under one mutex, and the condition variable changed wakes the wait methods on each change.
 * Test sends are queued per connection by push and written by that connection's own thread between
 * reads, so only that thread touches its SSL object.
 */
#include "peers/ws_chat_server.hpp"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "peers/test_certs.hpp"
#include "support/loopback.hpp"

namespace wombly::test {

namespace {

// Computes Sec-WebSocket-Accept: the client key joined with the fixed WebSocket GUID, hashed with
// SHA-1 and Base64-encoded. The 20 digest bytes always give 28 characters, well within out.
std::string accept_value(const std::string& key) {
    std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    char out[64];
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
    return std::string(out, static_cast<size_t>(n));
}

// Skips the request line, then returns the value of the first header whose name equals name
// ignoring case, with leading spaces removed; empty when there is none. The colon position check
// keeps "Sec-WebSocket-Key2" from matching "Sec-WebSocket-Key".
std::string header_value(const std::string& head, const std::string& name) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            colon == name.size()) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
    }
    return {};
}

// Drop carries no bytes; it tells the connection's thread to end the connection once the items
// queued before it are written.
struct Outgoing {
    enum class Kind { Bytes, Drop } kind = Kind::Bytes;
    std::string bytes;
};

}  // namespace

// Its position in connections is the 0-based index tests use. frames records every parsed client
// frame, control frames included, and request is the upgrade head up to its blank line. closed is
// set once serve is done with the socket; the fd itself is closed only by the server's destructor.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::thread thread;
    std::deque<Outgoing> outgoing;
    std::vector<ClientFrame> frames;
    std::string request;
    bool upgraded = false;
    bool closed = false;
    size_t pongs = 0;
};

struct WsChatServer::State {
    WsChatServerOptions options;
    SslCtxPtr ssl_ctx;
    int listen_fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::unique_ptr<Connection>> connections;
    std::deque<WsConnectPlan> plans;
    std::function<void(size_t, const std::string&)> text_handler;

    // An index not yet accepted is ignored, so sends queued before the client connects are lost.
    void push(size_t index, Outgoing out) {
        std::lock_guard lock(mutex);
        if (index < connections.size()) connections[index]->outgoing.push_back(std::move(out));
    }
    void mark_closed(Connection& c) {
        std::lock_guard lock(mutex);
        c.closed = true;
        changed.notify_all();
    }

    // Whether a read can go ahead without blocking for long: bytes TLS has
    // already decrypted, or bytes on the socket within 20 ms.
    static bool readable(Connection& c) { return SSL_pending(c.ssl) > 0 || wait_readable(c.fd, 20); }

    // Writes what the test queued; false once the connection should end.
    bool flush(Connection& c) {
        // Swapping under the lock and writing after it keeps the mutex free during slow TLS
        // writes; items behind a Drop in the same batch are discarded with the local deque.
        std::deque<Outgoing> items;
        {
            std::lock_guard lock(mutex);
            items.swap(c.outgoing);
        }
        for (Outgoing& o : items) {
            if (o.kind == Outgoing::Kind::Drop) return false;
            if (SSL_write(c.ssl, o.bytes.data(), static_cast<int>(o.bytes.size())) <= 0) return false;
        }
        return true;
    }

    void serve(size_t index, Connection& c, WsConnectPlan plan) {
        // Frees the TLS session and shuts the socket down both ways without closing the fd, then
        // wakes wait_closed; the destructor closes the fd later.
        auto finish = [&] {
            if (c.ssl) {
                SSL_free(c.ssl);
                c.ssl = nullptr;
            }
            ::shutdown(c.fd, SHUT_RDWR);
            mark_closed(c);
        };
        // No handshake at all: the client sees the connection end right after connecting.
        if (plan == WsConnectPlan::CloseAtOnce) return finish();
        // Reads and discards whatever arrives, never answering the TLS hello, until the client
        // closes or the server stops; 20 ms polls let stopping be seen.
        if (plan == WsConnectPlan::SilentTls) {
            while (!stopping) {
                pollfd p{c.fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    char b[512];
                    if (::recv(c.fd, b, sizeof(b), 0) <= 0) break;
                }
            }
            return finish();
        }
        int one = 1;
        // Disables Nagle's delay so small frames and trickled single bytes leave at once.
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        c.ssl = SSL_new(ssl_ctx.get());
        SSL_set_fd(c.ssl, c.fd);
        // The client speaks first; once its hello is here the rest of the
        // handshake follows without pause.
        while (!wait_readable(c.fd, 20))
            if (stopping) return finish();
        // Retries only while the error asks for more I/O and the server is not stopping. Any other
        // failure clears OpenSSL's per-thread error queue so it does not leak into later calls.
        for (;;) {
            int rc = SSL_accept(c.ssl);
            if (rc == 1) break;
            int e = SSL_get_error(c.ssl, rc);
            if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !stopping) continue;
            ERR_clear_error();
            return finish();
        }
        // The upgrade request.
        std::string head;
        char buf[16384];
        // Reads until the blank line that ends the head; readable caps each wait at 20 ms so
        // stopping is noticed.
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (stopping) return finish();
            if (!readable(c)) continue;
            int n = SSL_read(c.ssl, buf, sizeof(buf));
            if (n > 0) {
                head.append(buf, static_cast<size_t>(n));
                continue;
            }
            int e = SSL_get_error(c.ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
            return finish();
        }
        // Bytes past the blank line already belong to the first client frames and seed the frame
        // buffer below.
        std::string rest = head.substr(head.find("\r\n\r\n") + 4);
        head.resize(head.find("\r\n\r\n") + 4);
        {
            std::lock_guard lock(mutex);
            c.request = head;
        }
        std::string reply;
        if (plan == WsConnectPlan::RefuseUpgrade) {
            reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        } else {
            // Normal, WrongAccept and TrickleUpgrade all answer 101. WrongAccept computes the
            // accept value from another string, so a client that checks it must reject the reply.
            std::string accept = accept_value(header_value(head, "Sec-WebSocket-Key"));
            if (plan == WsConnectPlan::WrongAccept) accept = accept_value("not the key");
            reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    accept + "\r\n\r\n";
        }
        if (plan == WsConnectPlan::TrickleUpgrade) {
            for (char byte : reply) {
                // One byte per second; a failed write or a stop during a pause ends the
                // connection.
                if (SSL_write(c.ssl, &byte, 1) <= 0 || !pause_unless_stopping(stopping, std::chrono::seconds(1))) return finish();
            }
        } else {
            SSL_write(c.ssl, reply.data(), static_cast<int>(reply.size()));
        }
        // The 400 has been sent; this connection never counts as upgraded.
        if (plan == WsConnectPlan::RefuseUpgrade) return finish();
        {
            std::lock_guard lock(mutex);
            // Set only after the whole 101 reply is written, so wait_for_upgraded returns only
            // once the client can have it.
            c.upgraded = true;
            changed.notify_all();
        }

        // Frames from the client.
        std::string in = rest;
        std::string message;
        bool in_message = false;
        while (!stopping) {
            // Queued sends go out before each parse and read; a Drop or a failed write ends the
            // connection here.
            if (!flush(c)) return finish();
            // Parse every whole frame buffered so far.
            for (;;) {
                // A frame is taken only when all its bytes are buffered; any shortfall breaks out
                // and keeps in as it is for the next read. Example: header 0x81 0x85 is a final
                // masked text frame of length 5, needing 2 + 4 + 5 = 11 bytes.
                if (in.size() < 2) break;
                const auto* p = reinterpret_cast<const uint8_t*>(in.data());
                ClientFrame f;
                f.fin = p[0] & 0x80;
                f.opcode = p[0] & 0x0F;
                f.masked = p[1] & 0x80;
                uint64_t len = p[1] & 0x7F;
                size_t pos = 2;
                // 126 means a 16-bit big-endian length follows, and 127 a 64-bit one.
                if (len == 126) {
                    if (in.size() < 4) break;
                    len = (uint64_t(p[2]) << 8) | p[3];
                    pos = 4;
                } else if (len == 127) {
                    if (in.size() < 10) break;
                    len = 0;
                    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
                    pos = 10;
                }
                if (f.masked) {
                    if (in.size() < pos + 4) break;
                    std::memcpy(f.mask, p + pos, 4);
                    pos += 4;
                }
                if (in.size() < pos + len) break;
                f.payload = in.substr(pos, len);
                // Client payloads are unmasked with the 4-byte key, byte i using key byte i mod 4.
                if (f.masked)
                    for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.mask[i % 4]);
                in.erase(0, pos + len);

                // Copies are taken because f is moved into frames below.
                const uint8_t op = f.opcode;
                const std::string payload = f.payload;
                const bool fin = f.fin;
                {
                    std::lock_guard lock(mutex);
                    // Counts pong frames the client sends, such as answers to send_ping.
                    if (op == 0xA) ++c.pongs;
                    c.frames.push_back(std::move(f));
                    changed.notify_all();
                }
                if (op == 0x8) {  // close: answer, then end
                    // Echoes only the status code (the first two payload bytes), then ends without
                    // waiting for more.
                    std::string answer = frame(0x8, payload.substr(0, 2));
                    SSL_write(c.ssl, answer.data(), static_cast<int>(answer.size()));
                    return finish();
                }
                if (op == 0x9) {
                    std::string pong = frame(0xA, payload);
                    SSL_write(c.ssl, pong.data(), static_cast<int>(pong.size()));
                    continue;
                }
                // A text frame starts a message and a continuation extends an open one; a
                // continuation with no message open is recorded but never delivered. The handler
                // and the automatic replies see only the whole message, once its final fragment
                // arrives.
                if (op == 0x1 || (op == 0x0 && in_message)) {
                    if (op == 0x1) message = payload;
                    else message += payload;
                    in_message = !fin;
                    if (!fin) continue;
                    // Copied under the lock and called without it, so a handler may call server
                    // methods that take the lock.
                    std::function<void(size_t, const std::string&)> handler;
                    {
                        std::lock_guard lock(mutex);
                        handler = text_handler;
                    }
                    // With answer_irc_pings, the message "PING :abc" gets the text frame "PONG
                    // :abc".
                    if (options.answer_irc_pings && message.rfind("PING :", 0) == 0) {
                        std::string pong = frame(0x1, "PONG :" + message.substr(6));
                        SSL_write(c.ssl, pong.data(), static_cast<int>(pong.size()));
                    }
                    // With welcome, "NICK name" gets a 001 welcome line for that name, written
                    // before the handler runs.
                    if (options.welcome && message.rfind("NICK ", 0) == 0) {
                        std::string welcome = frame(0x1, ":tmi.twitch.tv 001 " + message.substr(5) + " :Welcome, GLHF!");
                        SSL_write(c.ssl, welcome.data(), static_cast<int>(welcome.size()));
                    }
                    if (handler) handler(index, message);
                }
            }
            // Between reads the loop sends what the test queued, so reads
            // wait only briefly.
            if (!readable(c)) continue;
            int n = SSL_read(c.ssl, buf, sizeof(buf));
            if (n > 0) {
                in.append(buf, static_cast<size_t>(n));
                continue;
            }
            // Want-read or want-write errors retry after clearing the error queue; any other
            // error, including a TLS close from the client, ends the connection.
            int e = SSL_get_error(c.ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                continue;
            }
            ERR_clear_error();
            return finish();
        }
        // Reached when the loop sees stopping.
        finish();
    }

    // 20 ms polls let stopping be seen. The plan and the index are chosen under the lock, so both
    // follow the order of accepts; once plans is empty, every connection is Normal.
    void accept_loop(std::weak_ptr<State> weak) {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            WsConnectPlan plan = WsConnectPlan::Normal;
            if (!plans.empty()) {
                plan = plans.front();
                plans.pop_front();
            }
            auto conn = std::make_unique<Connection>();
            conn->fd = fd;
            Connection* raw = conn.get();
            size_t index = connections.size();
            connections.push_back(std::move(conn));
            changed.notify_all();
            // raw stays valid because its unique_ptr keeps the Connection alive until the server
            // is destroyed, and the destructor joins the thread.
            raw->thread = std::thread([this, index, raw, plan] { serve(index, *raw, plan); });
        }
        (void)weak;
    }
};

// Builds one frame: FIN and opcode in the first byte, then a 7-bit, 16-bit or 64-bit length
// carrying the mask bit, the key when mask is given, and the payload masked with it. Example: a
// 200-byte unmasked final text frame starts 0x81 0x7E 0x00 0xC8.
std::string WsChatServer::frame(uint8_t opcode, std::string_view payload, bool fin, const uint8_t* mask) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const uint8_t m = mask ? 0x80 : 0;
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(m | payload.size()));
    } else if (payload.size() < 65536) {
        out.push_back(static_cast<char>(m | 126));
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.push_back(static_cast<char>(m | 127));
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((uint64_t(payload.size()) >> (8 * i)) & 0xFF));
    }
    if (mask) out.append(reinterpret_cast<const char*>(mask), 4);
    // In one piece: the benchmarks' bursts send megabytes a second through
    // here, and the peers are built unoptimised.
    const size_t start = out.size();
    out.append(payload);
    if (mask)
        for (size_t i = 0; i < payload.size(); ++i) out[start + i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

WsChatServer::WsChatServer(WsChatServerOptions options) : state_(std::make_shared<State>()) {
    // Clients that go away must not end the test program with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    state_->options = options;
    // Without options.cert, uses the test CA's server certificate, which names localhost and
    // 127.0.0.1.
    state_->ssl_ctx = make_server_ctx(options.cert ? *options.cert : test_certs().server);
    const LoopbackListener listener = listen_on_loopback(64);
    state_->listen_fd = listener.fd;
    state_->port = listener.port;
    // The acceptor gets a raw pointer; State outlives that thread because the destructor joins it
    // first.
    State* s = state_.get();
    std::weak_ptr<State> weak = state_;
    state_->acceptor = std::thread([s, weak] { s->accept_loop(weak); });
}

WsChatServer::~WsChatServer() {
    // The acceptor is joined first, so no connection is added while the others are collected. Each
    // connection thread is joined before its fd is closed, so no thread is still using a closed
    // descriptor.
    state_->stopping = true;
    if (state_->acceptor.joinable()) state_->acceptor.join();
    std::vector<Connection*> all;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& c : state_->connections) all.push_back(c.get());
    }
    for (Connection* c : all) {
        if (c->thread.joinable()) c->thread.join();
        close_socket(c->fd);
    }
    close_socket(state_->listen_fd);
}

std::uint16_t WsChatServer::port() const { return state_->port; }
// localhost matches the certificate's DNS name, and ip_url its IP address.
std::string WsChatServer::url() const { return "wss://localhost:" + std::to_string(state_->port) + "/"; }
std::string WsChatServer::ip_url() const { return "wss://127.0.0.1:" + std::to_string(state_->port) + "/"; }

// Replaces any plans not yet used; they apply in order to connections accepted afterwards.
void WsChatServer::plan_connections(std::vector<WsConnectPlan> plans) {
    std::lock_guard lock(state_->mutex);
    state_->plans.assign(plans.begin(), plans.end());
}

// Takes effect for the next whole message that any connection completes.
void WsChatServer::on_text(std::function<void(size_t, const std::string&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->text_handler = std::move(handler);
}

size_t WsChatServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections.size();
}

size_t WsChatServer::upgraded() const {
    std::lock_guard lock(state_->mutex);
    size_t n = 0;
    for (auto& c : state_->connections) n += c->upgraded ? 1 : 0;
    return n;
}

// Counts across all connections, rechecking on every change notification until the timeout.
bool WsChatServer::wait_for_upgraded(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        size_t k = 0;
        for (auto& c : state_->connections) k += c->upgraded ? 1 : 0;
        return k >= n;
    });
}

std::vector<ClientFrame> WsChatServer::frames(size_t connection) const {
    std::lock_guard lock(state_->mutex);
    if (connection >= state_->connections.size()) return {};
    return state_->connections[connection]->frames;
}

// Keeps only opcode 1 frames, so a fragmented message contributes only its first fragment.
std::vector<std::string> WsChatServer::texts(size_t connection) const {
    std::vector<std::string> out;
    for (const ClientFrame& f : frames(connection))
        if (f.opcode == 1) out.push_back(f.payload);
    return out;
}

std::string WsChatServer::upgrade_request(size_t connection) const {
    std::lock_guard lock(state_->mutex);
    if (connection >= state_->connections.size()) return {};
    return state_->connections[connection]->request;
}

bool WsChatServer::wait_for_texts(size_t connection, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        // An index not yet accepted counts as zero, and the wait goes on.
        if (connection >= state_->connections.size()) return false;
        size_t k = 0;
        for (const ClientFrame& f : state_->connections[connection]->frames) k += f.opcode == 1 ? 1 : 0;
        return k >= n;
    });
}

// Matches one whole text frame exactly, not an assembled message.
bool WsChatServer::wait_for_text(size_t connection, std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        if (connection >= state_->connections.size()) return false;
        for (const ClientFrame& f : state_->connections[connection]->frames)
            if (f.opcode == 1 && f.payload == text) return true;
        return false;
    });
}

// Stays false until the timeout for an index not yet accepted.
bool WsChatServer::wait_closed(size_t connection, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        return connection < state_->connections.size() && state_->connections[connection]->closed;
    });
}

void WsChatServer::send_text(size_t connection, std::string_view text) {
    state_->push(connection, {Outgoing::Kind::Bytes, frame(0x1, text)});
}
void WsChatServer::send_raw(size_t connection, std::string bytes) {
    state_->push(connection, {Outgoing::Kind::Bytes, std::move(bytes)});
}
void WsChatServer::send_ping(size_t connection, std::string_view payload) {
    state_->push(connection, {Outgoing::Kind::Bytes, frame(0x9, payload)});
}
// The code goes big-endian into two bytes: 1000 gives 0x03 0xE8.
void WsChatServer::send_close(size_t connection, uint16_t code) {
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    state_->push(connection, {Outgoing::Kind::Bytes, frame(0x8, payload)});
}
// The first part is a text frame and later parts are continuations, with FIN only on the last. All
// are pushed as one item, so they are written back to back.
void WsChatServer::send_fragmented(size_t connection, const std::vector<std::string>& parts) {
    std::string bytes;
    for (size_t i = 0; i < parts.size(); ++i) bytes += frame(i == 0 ? 0x1 : 0x0, parts[i], i + 1 == parts.size());
    state_->push(connection, {Outgoing::Kind::Bytes, std::move(bytes)});
}
void WsChatServer::send_masked_text(size_t connection, std::string_view text) {
    // A fixed key keeps the masked bytes predictable; frame leaves every other server frame
    // unmasked.
    const uint8_t mask[4] = {1, 2, 3, 4};
    state_->push(connection, {Outgoing::Kind::Bytes, frame(0x1, text, true, mask)});
}
// Queued behind earlier sends, which are written first.
void WsChatServer::drop(size_t connection) { state_->push(connection, {Outgoing::Kind::Drop, {}}); }

// Returns zero for an index not yet accepted.
size_t WsChatServer::pongs(size_t connection) const {
    std::lock_guard lock(state_->mutex);
    if (connection >= state_->connections.size()) return 0;
    return state_->connections[connection]->pongs;
}

}  // namespace wombly::test
