// A loopback TLS WebSocket chat server for tests: 127.0.0.1, an ephemeral
// port, one thread per connection. It records every frame a client sends and
// lets a test script what the server sends back.
//
//   wombly::test::trust_test_ca();
//   wombly::test::WsChatServer server;            // certificate: test_certs().server
//   auto url = server.url();                       // "wss://localhost:{port}/"
//   ... connect ...
//   server.wait_for_texts(0, 3);                   // the three login lines
//   server.send_text(0, ":tmi.twitch.tv 001 me :Welcome");
//
// Connections are numbered from 0 in the order they were accepted. Its own
// frame code is independent of the client's, written from RFC 6455.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/deadline.hpp"

namespace wombly::test {

struct CertKey;

// How one accepted TCP connection is treated before the chat starts.
enum class WsConnectPlan {
    Normal,          // TLS, then a correct 101 reply
    CloseAtOnce,     // close the TCP connection before any TLS
    SilentTls,       // accept TCP and never answer the TLS hello
    RefuseUpgrade,   // TLS, then "HTTP/1.1 400 Bad Request"
    WrongAccept,     // TLS, then 101 with a wrong Sec-WebSocket-Accept
    TrickleUpgrade,  // TLS, then the 101 reply one byte a second
};

struct ClientFrame {
    uint8_t opcode = 0;
    bool fin = false;
    bool masked = false;
    uint8_t mask[4] = {0, 0, 0, 0};
    std::string payload;  // unmasked
};

struct WsChatServerOptions {
    const CertKey* cert = nullptr;  // null: test_certs().server
    // Answer the client's "PING :x" text lines with "PONG :x".
    bool answer_irc_pings = true;
    // Send ":tmi.twitch.tv 001 {nick} :Welcome, GLHF!" after the client's NICK line.
    bool welcome = true;
};

class WsChatServer {
public:
    explicit WsChatServer(WsChatServerOptions options = {});
    ~WsChatServer();  // closes every connection and joins every thread
    WsChatServer(const WsChatServer&) = delete;
    WsChatServer& operator=(const WsChatServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;     // "wss://localhost:{port}/"
    std::string ip_url() const;  // "wss://127.0.0.1:{port}/"

    // Plans for the next accepted connections, taken in order; Normal once used up.
    void plan_connections(std::vector<WsConnectPlan> plans);
    // Called on the connection's thread for each text message it receives,
    // after it is recorded (the connection number and the text).
    void on_text(std::function<void(size_t, const std::string&)> handler);

    size_t connections() const;  // TCP connections accepted so far
    size_t upgraded() const;     // connections that finished the WebSocket handshake
    bool wait_for_upgraded(size_t n, std::chrono::milliseconds timeout = WAIT_DEADLINE) const;

    std::vector<ClientFrame> frames(size_t connection) const;
    std::vector<std::string> texts(size_t connection) const;  // payloads of text frames
    // The raw request head of the WebSocket upgrade.
    std::string upgrade_request(size_t connection) const;
    // Waits until the connection has received at least `n` text frames.
    bool wait_for_texts(size_t connection, size_t n, std::chrono::milliseconds timeout = WAIT_DEADLINE) const;
    // Waits until some text frame of the connection equals `text`.
    bool wait_for_text(size_t connection, std::string_view text,
                       std::chrono::milliseconds timeout = WAIT_DEADLINE) const;
    // True once the connection's socket has been closed (by either side).
    bool wait_closed(size_t connection, std::chrono::milliseconds timeout = WAIT_DEADLINE) const;

    // Scripted sends, queued and written in order by the connection's thread.
    void send_text(size_t connection, std::string_view text);
    void send_raw(size_t connection, std::string bytes);   // bytes as they are
    void send_ping(size_t connection, std::string_view payload);
    void send_close(size_t connection, uint16_t code = 1000);
    void send_fragmented(size_t connection, const std::vector<std::string>& parts);
    void send_masked_text(size_t connection, std::string_view text);  // a frame servers must not send
    void drop(size_t connection);  // closes TCP without a close frame

    // Pongs (answers to the server's pings) received on the connection.
    size_t pongs(size_t connection) const;

    // Frame encoding as a server writes it (no mask unless one is given).
    static std::string frame(uint8_t opcode, std::string_view payload, bool fin = true,
                             const uint8_t* mask = nullptr);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace wombly::test
