// RFC 6455 framing for the client side of the chat connection: frame
// encoding with masks, a decoder that keeps partial frames between reads and
// reassembles fragmented messages, and the opening handshake texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wombly {

enum class WsOpcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsLimits {
    size_t max_frame_bytes = 16u << 20;    // payload of one frame
    size_t max_message_bytes = 64u << 20;  // payload of one reassembled message
};

using WsMaskKey = std::array<uint8_t, 4>;

// Appends one frame. Client frames always carry a mask key; server frames
// (written by test peers) go without.
void ws_append_frame(std::string& out, WsOpcode opcode, std::string_view payload,
                     const std::optional<WsMaskKey>& mask, bool fin = true);

// XORs `data` with the key, starting at key position `key_offset`.
void ws_apply_mask(char* data, size_t size, const WsMaskKey& key, size_t key_offset = 0);

struct WsMessage {
    WsOpcode opcode = WsOpcode::Text;  // Text, Binary, Close, Ping or Pong
    std::string payload;               // close frames: status code bytes and reason
};

// What one step of the decoder produced.
struct WsNeedMore {};
struct WsProtocolError {
    std::string text;
};
using WsDecodeResult = std::variant<WsNeedMore, WsMessage, WsProtocolError>;

// Decodes the frames a server sends to a client. Bytes are fed as they come;
// control frames come out as soon as they are whole, even between the
// fragments of a message. After a protocol error the decoder stays failed.
class WsDecoder {
public:
    explicit WsDecoder(WsLimits limits = {}) : limits_(limits) {}

    void feed(const char* data, size_t size);
    void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }
    WsDecodeResult next();

    // Bytes fed but not yet taken into a message.
    size_t buffered() const { return buffer_.size() - read_pos_; }

private:
    WsLimits limits_;
    std::string buffer_;
    size_t read_pos_ = 0;
    std::string partial_;        // fragments of the message being reassembled
    bool in_fragmented = false;  // a first fragment has arrived, its last not yet
    WsOpcode partial_opcode_ = WsOpcode::Text;
    std::optional<std::string> failed_;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string ws_accept_for_key(std::string_view key);
// 16 random bytes in Base64, from the CSPRNG; absent when it fails.
std::optional<std::string> ws_new_key();

// The upgrade request: GET, Host, Connection, Upgrade, version and key.
std::string ws_handshake_request(std::string_view host_header, std::string_view path, std::string_view key);

// Checks the server's reply head (status line and headers, up to and including
// the empty line); an error text when the upgrade was refused or the accept
// value does not match the key.
std::optional<std::string> ws_check_handshake_reply(std::string_view head, std::string_view key);

}  // namespace wombly
