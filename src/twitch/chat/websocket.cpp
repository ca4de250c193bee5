/*
 * Implements the client half of the WebSocket protocol for the chat connection. Outgoing frames
 * are built by ws_append_frame, which masks the payload through ws_apply_mask. Incoming bytes go
 * into a WsDecoder through feed and come out of next one message at a time, with unfinished frames
 * and fragments kept in its buffers between calls. The opening handshake uses ws_new_key for a
 * key, ws_handshake_request for the GET request, and ws_check_handshake_reply to compare the
 * server's accept value with ws_accept_for_key of the same key.
 */
#include "twitch/chat/websocket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "base/encoding.hpp"
#include "base/text.hpp"

namespace wombly {

namespace {

// Appended to the client's key before hashing in ws_accept_for_key; the server must hash the same
// text for the accept value to match.
constexpr std::string_view WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// What is cut from both ends of a header's name and value, and of the reply's
// status: HTTP's optional white space and the line end's characters.
constexpr std::string_view HEADER_WHITE_SPACE = " \t\r\n";

// True when a comma-separated header value lists `token` (ASCII case ignored).
bool header_has_token(std::string_view value, std::string_view token) {
    // Walks the list one comma at a time and trims each item: "keep-alive, Upgrade" gives
    // "keep-alive" and "Upgrade", so the token "upgrade" matches the second.
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = trim_ascii(value.substr(0, comma), HEADER_WHITE_SPACE);
        if (equals_ignoring_ascii_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Accepts Continuation, Text and Binary (0 to 2) and Close, Ping and Pong (8 to 10); the decoder
// rejects 3 to 7 and 11 to 15.
bool is_known_opcode(uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

}  // namespace

void ws_apply_mask(char* data, size_t size, const WsMaskKey& key, size_t key_offset) {
    // Lays out eight key bytes starting at key_offset, so the pattern repeats twice: with offset 1
    // it reads key[1], key[2], key[3], key[0], key[1] and so on.
    uint8_t k[8];
    for (size_t i = 0; i < 8; ++i) k[i] = key[(i + key_offset) & 3];
    uint64_t wide;
    std::memcpy(&wide, k, 8);
    size_t i = 0;
    // XORs eight bytes at a time. Because memcpy copies the pattern byte by byte, the result is
    // the same on any byte order and needs no alignment.
    for (; i + 8 <= size; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, data + i, 8);
        chunk ^= wide;
        std::memcpy(data + i, &chunk, 8);
    }
    // The tail starts at a multiple of eight, so i & 7 picks the key byte the wide loop would have
    // used.
    for (; i < size; ++i) data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ k[i & 7]);
}

void ws_append_frame(std::string& out, WsOpcode opcode, std::string_view payload,
                     const std::optional<WsMaskKey>& mask, bool fin) {
    out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<uint8_t>(opcode)));
    const uint8_t mask_bit = mask ? 0x80 : 0x00;
    const uint64_t len = payload.size();
    // Uses the shortest length form. Under 126 fits in seven bits; up to 65535 uses marker 126 and
    // two big-endian bytes (300 gives 126, 0x01, 0x2C); anything larger uses marker 127 and eight
    // bytes.
    if (len < 126) {
        out.push_back(static_cast<char>(mask_bit | len));
    } else if (len <= 0xFFFF) {
        out.push_back(static_cast<char>(mask_bit | 126));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(len & 0xFF));
    } else {
        out.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((len >> shift) & 0xFF));
    }
    // The key follows the length, and the payload is masked in place after it is appended,
    // starting from the offset taken before the append.
    if (mask) out.append(reinterpret_cast<const char*>(mask->data()), 4);
    const size_t start = out.size();
    out.append(payload);
    if (mask) ws_apply_mask(out.data() + start, payload.size(), *mask);
}


void WsDecoder::feed(const char* data, size_t size) {
    // When everything has been read, the buffer is emptied instead of growing. Otherwise the
    // consumed front is erased only once it passes 64 KiB and more than half the buffer, so bytes
    // are not moved on every feed.
    if (read_pos_ > 0 && read_pos_ == buffer_.size()) {
        buffer_.clear();
        read_pos_ = 0;
    } else if (read_pos_ > (64u << 10) && read_pos_ * 2 > buffer_.size()) {
        buffer_.erase(0, read_pos_);
        read_pos_ = 0;
    }
    buffer_.append(data, size);
}

WsDecodeResult WsDecoder::next() {
    // A failed decoder repeats its first error on every later call.
    if (failed_) return WsProtocolError{*failed_};
    auto fail = [&](std::string text) -> WsDecodeResult {
        failed_ = text;
        return WsProtocolError{std::move(text)};
    };
    for (;;) {
        const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data() + read_pos_);
        const size_t avail = buffer_.size() - read_pos_;
        if (avail < 2) return WsNeedMore{};
        const bool fin = p[0] & 0x80;
        const uint8_t op = p[0] & 0x0F;
        // The header is checked as soon as its bytes are present, before the payload is waited
        // for, so a frame over the limits is refused without being buffered.
        if (p[0] & 0x70) return fail("Reserved bits are non-zero");
        if (!is_known_opcode(op)) return fail("Unknown opcode " + std::to_string(op));
        if (p[1] & 0x80) return fail("Received a masked frame from the server");
        uint64_t len = p[1] & 0x7F;
        size_t header = 2;
        if (len == 126) {
            if (avail < 4) return WsNeedMore{};
            len = (uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (len == 127) {
            if (avail < 10) return WsNeedMore{};
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            if (len >> 63) return fail("Invalid frame length");
            header = 10;
        }
        const auto opcode = static_cast<WsOpcode>(op);
        const bool control = op >= 8;
        // Control frames may arrive between the fragments of a message; they leave in_fragmented
        // and partial_ untouched.
        if (control) {
            if (!fin) return fail("Fragmented control frame");
            if (len > 125) return fail("Control frame too big (payload must be 125 bytes or less)");
        } else {
            if (len > limits_.max_frame_bytes)
                return fail("Space limit exceeded: frame of " + std::to_string(len) + " bytes, at most " +
                            std::to_string(limits_.max_frame_bytes));
            if (opcode == WsOpcode::Continuation && !in_fragmented) return fail("Continuation frame but nothing to continue");
            if (opcode != WsOpcode::Continuation && in_fragmented) return fail("Expected a continuation frame");
            // A continuation adds to what is already gathered. With 60 MiB gathered and a 5 MiB
            // frame, the total of 65 MiB exceeds the default 64 MiB and fails before the frame's
            // bytes arrive.
            const uint64_t total = (opcode == WsOpcode::Continuation ? partial_.size() : 0) + len;
            if (total > limits_.max_message_bytes)
                return fail("Space limit exceeded: message longer than " + std::to_string(limits_.max_message_bytes) + " bytes");
        }
        // read_pos_ moves past the frame only once it is whole, so a partial frame is parsed again
        // from its header on the next call.
        if (avail - header < len) return WsNeedMore{};
        std::string_view payload(buffer_.data() + read_pos_ + header, static_cast<size_t>(len));
        read_pos_ += header + static_cast<size_t>(len);

        if (control) {
            if (opcode == WsOpcode::Close) {
                // A close payload is either empty or starts with a two-byte status code, so a
                // single byte is malformed; any reason after the code must be UTF-8.
                if (payload.size() == 1) return fail("Invalid close frame");
                if (payload.size() > 2 && !is_valid_utf8(payload.substr(2))) return fail("Invalid UTF-8 in close reason");
            }
            return WsMessage{opcode, std::string(payload)};
        }
        if (opcode != WsOpcode::Continuation && fin) {
            if (opcode == WsOpcode::Text && !is_valid_utf8(payload)) return fail("Invalid UTF-8 in text message");
            return WsMessage{opcode, std::string(payload)};
        }
        // A first fragment starts the gathering. A non-final fragment returns nothing, and the
        // loop goes on to the next frame in the buffer.
        if (opcode != WsOpcode::Continuation) {
            in_fragmented = true;
            partial_opcode_ = opcode;
            partial_.assign(payload);
        } else {
            partial_.append(payload);
        }
        if (fin) {
            in_fragmented = false;
            WsMessage message{partial_opcode_, std::move(partial_)};
            partial_.clear();
            // A fragmented text message is checked for UTF-8 only once it is whole, because a
            // fragment boundary may split a character.
            if (message.opcode == WsOpcode::Text && !is_valid_utf8(message.payload))
                return fail("Invalid UTF-8 in text message");
            return message;
        }
    }
}

std::string ws_accept_for_key(std::string_view key) {
    std::string joined(key);
    joined.append(WS_GUID);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return base64_encode(digest);
}

std::optional<std::string> ws_new_key() {
    unsigned char raw[16];
    // When the random generator reports failure, the caller gets no key rather than a predictable
    // one.
    if (RAND_bytes(raw, sizeof(raw)) != 1) return std::nullopt;
    return base64_encode(raw);
}

std::string ws_handshake_request(std::string_view host_header, std::string_view path, std::string_view key) {
    std::string req;
    req.reserve(160);
    req.append("GET ").append(path).append(" HTTP/1.1\r\n");
    req.append("Host: ").append(host_header).append("\r\n");
    req.append("Connection: Upgrade\r\n");
    req.append("Upgrade: websocket\r\n");
    req.append("Sec-WebSocket-Version: 13\r\n");
    req.append("Sec-WebSocket-Key: ").append(key).append("\r\n\r\n");
    return req;
}

std::optional<std::string> ws_check_handshake_reply(std::string_view head, std::string_view key) {
    size_t eol = head.find("\r\n");
    std::string_view status_line = head.substr(0, eol);
    // "HTTP/1.1 101 Switching Protocols"
    size_t sp = status_line.find(' ');
    std::string_view code = sp == std::string_view::npos ? std::string_view{} : status_line.substr(sp + 1, 3);
    if (status_line.substr(0, 5) != "HTTP/" || code.size() != 3)
        return "Handshake failed: malformed reply status line";
    // The status code is the three characters after the first space. Any code other than 101 ends
    // the check and reports what follows the space, e.g. "HTTP error: 403 Forbidden".
    if (code != "101") return "HTTP error: " + std::string(trim_ascii(status_line.substr(sp + 1), HEADER_WHITE_SPACE));

    bool upgrade_ok = false, connection_ok = false;
    std::optional<std::string_view> accept;
    std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        // Headers end at the first empty line. Lines without a colon are skipped, and a repeated
        // header overrides the earlier one.
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim_ascii(line.substr(0, colon), HEADER_WHITE_SPACE);
        std::string_view value = trim_ascii(line.substr(colon + 1), HEADER_WHITE_SPACE);
        if (equals_ignoring_ascii_case(name, "Upgrade")) upgrade_ok = equals_ignoring_ascii_case(value, "websocket");
        else if (equals_ignoring_ascii_case(name, "Connection")) connection_ok = header_has_token(value, "upgrade");
        else if (equals_ignoring_ascii_case(name, "Sec-WebSocket-Accept")) accept = value;
    }
    if (!upgrade_ok) return "Handshake failed: missing \"Upgrade: websocket\" header";
    if (!connection_ok) return "Handshake failed: missing \"Connection: upgrade\" header";
    if (!accept) return "Handshake failed: missing Sec-WebSocket-Accept header";
    // The accept value is compared exactly, case included, with the value computed from the key
    // that was sent.
    if (*accept != ws_accept_for_key(key)) return "Handshake failed: key mismatch in Sec-WebSocket-Accept header";
    return std::nullopt;
}

}  // namespace wombly
