// Server bytes into the frame decoder (fed in pieces whose sizes come from the
// input), and the other texts the chat connection reads from outside: the
// upgrade reply head, the chat URL and the proxy variable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "twitch/chat/socket.hpp"
#include "twitch/chat/websocket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wombly;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const uint8_t selector = data[0];
    std::string_view rest = input.substr(1);

    // Small limits so the size checks are reached with small inputs too.
    WsDecoder decoder(WsLimits{512, 2048});
    size_t pos = 0;
    size_t piece = (selector & 0x0F) + 1;
    while (pos < rest.size()) {
        const size_t n = std::min(piece, rest.size() - pos);
        decoder.feed(rest.data() + pos, n);
        pos += n;
        for (;;) {
            WsDecodeResult r = decoder.next();
            if (auto* m = std::get_if<WsMessage>(&r)) {
                if (m->opcode == WsOpcode::Text && !is_valid_utf8(m->payload)) __builtin_trap();
                if (m->payload.size() > 2048) __builtin_trap();
                continue;
            }
            break;
        }
        piece = piece * 3 % 97 + 1;
    }

    (void)ws_check_handshake_reply(rest, "dGhlIHNhbXBsZSBub25jZQ==");
    (void)parse_chat_url(rest);
    (void)parse_proxy_address(rest);
    return 0;
}
