// The chat connection: TCP (direct or through an HTTP CONNECT tunnel), TLS,
// the WebSocket client handshake and the login lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "settings.hpp"
#include "twitch/chat/websocket.hpp"

namespace wombly {

inline constexpr std::string_view TWITCH_CHAT_URL = "wss://irc-ws.chat.twitch.tv/";
inline constexpr const char* TWITCH_CHAT_URL_ENV = "WOMBLY_TWITCH_CHAT_URL";
// The server's own name, used in keep-alive PINGs and the PONG fallback.
inline constexpr std::string_view TWITCH_CHAT_SERVER_NAME = "tmi.twitch.tv";
inline constexpr std::string_view TWITCH_CAPABILITIES_LINE = "CAP REQ :twitch.tv/tags twitch.tv/commands";
// The password anonymous (read-only) logins send; WOMBLY_TWITCH_ANON_PASSWORD overrides it.
inline constexpr std::string_view TWITCH_ANONYMOUS_PASSWORD = "QUARTZMILE";
inline constexpr const char* TWITCH_ANONYMOUS_PASSWORD_ENV = "WOMBLY_TWITCH_ANON_PASSWORD";

// The whole of one connection attempt (resolving, connecting, the proxy
// tunnel, TLS and the WebSocket upgrade) ends by then: a peer that trickles
// its handshake a byte at a time cannot hold the worker for hours.
inline constexpr std::chrono::seconds CHAT_HANDSHAKE_DEADLINE{30};

struct ChatTiming {
    std::chrono::milliseconds connect_timeout{10'000};    // per address, within the deadline
    std::chrono::milliseconds handshake_timeout{15'000};  // longest silence in the tunnel, TLS and upgrade
    std::chrono::milliseconds handshake_deadline{CHAT_HANDSHAKE_DEADLINE};
    std::chrono::milliseconds read_timeout{50};
};

struct ChatEndpoint {
    std::string host;
    uint16_t port = 443;
    std::string path = "/";
};

// "wss://host[:port][/path]"; an IPv6 host is written in brackets.
std::variant<ChatEndpoint, std::string> parse_chat_url(std::string_view url);
// The chat URL in force: WOMBLY_TWITCH_CHAT_URL when set, else the real one.
std::string twitch_chat_url();

// The tunnel named by HTTPS_PROXY, else https_proxy; absent for a direct
// connection. An empty HTTPS_PROXY means direct: it does not fall through.
std::optional<std::string> chat_proxy_from_env();
// Strips leading "http://" then "https://" and trailing "/"; what remains
// must be host:port. The error text has no "proxy: " prefix.
std::variant<std::pair<std::string, uint16_t>, std::string> parse_proxy_address(std::string_view value);

// "justinfan" and (nanoseconds within the second) mod 89999 + 10000.
std::string anonymous_nick(std::chrono::system_clock::time_point now);
std::string anonymous_password();

struct ChatRead {
    enum class Kind {
        Text,    // `text` holds one whole text message
        NoData,  // nothing complete arrived within the read time-out
        Other,   // a ping, pong or binary message (pings are answered)
        Closed,  // the peer closed the connection (a close frame is answered)
        Failed,  // `text` holds the read or protocol error
    };
    Kind kind = Kind::NoData;
    std::string text;
};

// One open chat connection. Moving it moves the connection; dropping it
// closes the socket.
class ChatSocket {
public:
    struct Impl;
    explicit ChatSocket(std::unique_ptr<Impl> impl);
    ChatSocket(ChatSocket&&) noexcept;
    ChatSocket& operator=(ChatSocket&&) noexcept;
    ~ChatSocket();

    // Waits at most the read time-out per socket read; partial frames are
    // kept for the next call.
    ChatRead read_message();
    // One text message in one masked frame; an error text when it failed.
    std::optional<std::string> send_text(std::string_view text);
    // A close frame without a status code; failures are ignored.
    void send_close();
    bool is_closed() const;

private:
    std::unique_ptr<Impl> impl_;
};

struct ChatConnectOptions {
    std::optional<std::string> url;  // absent: twitch_chat_url()
    ChatTiming timing;
    WsLimits limits;
    // The numeric addresses the chat host stands for, tried in this order;
    // absent: the system's resolver. Lets a test give a name several addresses.
    std::function<std::vector<std::string>(const std::string& host)> resolve_host;
};

// Opens, upgrades and logs in; every failure is one error text. The token
// goes into the PASS line and nowhere else.
std::variant<ChatSocket, std::string> connect_twitch_chat(const std::optional<Account>& account,
                                                          const ChatConnectOptions& options = {});

}  // namespace wombly
