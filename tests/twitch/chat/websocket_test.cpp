/*
 * Checks the WebSocket layer from both ends: the frames the client writes with ws_append_frame and
 * ws_apply_mask, the incremental WsDecoder that reads server frames, and the handshake helpers.
 * Server frames are built by hand in server_frame and passed to WsDecoder::feed. decode_all then
 * drains them by calling next until it returns something other than a message. The rejection cases
 * also show that a decoder that has reported a protocol error keeps reporting it for any later
 * bytes.
 */
#include "twitch/chat/websocket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wombly {
namespace {

// Server frames as a server writes them (no mask), built by hand from RFC 6455.
std::string server_frame(uint8_t first_byte, std::string_view payload) {
    // The first byte holds FIN, the reserved bits and the opcode as given. 0x81 is a final text
    // frame, 0x01 a text frame with more to follow, 0x00 and 0x80 are continuations, 0x89 is a
    // final ping and 0x88 a close.
    std::string out(1, static_cast<char>(first_byte));
    if (payload.size() < 126) {
        // The mask bit stays clear, as it does in server frames, and a length up to 125 fits in
        // the seven length bits.
        out.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        // 126 announces a 16-bit big-endian length, so a 300-byte payload gives 0x01 0x2C.
        out.push_back(126);
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        // 127 announces a 64-bit big-endian length: 70000 gives 00 00 00 00 00 01 11 70, so the
        // header is ten bytes long.
        out.push_back(127);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((uint64_t(payload.size()) >> (8 * i)) & 0xFF));
    }
    out.append(payload);
    return out;
}

// Collects every complete message that is buffered now. The first result that is not a message
// ends the loop. Only a protocol error writes its text, and only when error is given.
std::vector<WsMessage> decode_all(WsDecoder& d, std::string* error = nullptr) {
    std::vector<WsMessage> out;
    for (;;) {
        WsDecodeResult r = d.next();
        if (auto* m = std::get_if<WsMessage>(&r)) {
            out.push_back(std::move(*m));
            continue;
        }
        if (auto* e = std::get_if<WsProtocolError>(&r); e && error) *error = e->text;
        return out;
    }
}

TEST(WsFrames, ClientFramesAreMaskedAndRoundTripAtEveryLengthForm) {
    // The sizes sit on both sides of 126 and 65536, so each of the three length forms is used.
    for (size_t size : {size_t{0}, size_t{1}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}, size_t{200000}}) {
        std::string payload(size, '\0');
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
        std::string frame;
        const WsMaskKey key{0x12, 0x34, 0x56, 0x78};
        ws_append_frame(frame, WsOpcode::Text, payload, key);
        const auto* p = reinterpret_cast<const uint8_t*>(frame.data());
        ASSERT_EQ(p[0], 0x81) << size;
        ASSERT_TRUE(p[1] & 0x80) << "client frames carry a mask, size " << size;
        // Two header bytes, plus 2 for a 16-bit length or 8 for a 64-bit one. The four mask bytes
        // follow them.
        size_t header = size < 126 ? 2 : size < 65536 ? 4 : 10;
        ASSERT_EQ(frame.size(), header + 4 + size);
        EXPECT_EQ(std::string(frame.data() + header, 4), std::string("\x12\x34\x56\x78"));
        // Unmask by hand and compare.
        std::string body = frame.substr(header + 4);
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
        EXPECT_EQ(body, payload) << size;

        // The same payload as a server frame decodes to the same message.
        WsDecoder d;
        d.feed(server_frame(0x81, payload));
        auto messages = decode_all(d);
        ASSERT_EQ(messages.size(), 1u) << size;
        EXPECT_EQ(messages[0].payload, payload);
    }
}

// The last argument is the key offset of the first byte. Masking 3 bytes at offset 0 and then the
// rest at offset 3 must match masking it all at once, so the fourth byte uses key[3], not key[0].
TEST(WsFrames, MaskingHonoursTheKeyOffset) {
    const WsMaskKey key{1, 2, 3, 4};
    std::string a = "hello world, this is longer than eight";
    std::string whole = a;
    ws_apply_mask(whole.data(), whole.size(), key);
    std::string split = a;
    ws_apply_mask(split.data(), 3, key, 0);
    ws_apply_mask(split.data() + 3, split.size() - 3, key, 3);
    EXPECT_EQ(whole, split);
}

TEST(WsDecoder, KeepsPartialFramesAcrossFeedsOneByteAtATime) {
    std::string bytes = server_frame(0x81, "PING :tmi.twitch.tv") + server_frame(0x81, std::string(300, 'x'));
    WsDecoder d;
    std::vector<WsMessage> got;
    for (char c : bytes) {
        d.feed(&c, 1);
        for (auto& m : decode_all(d)) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, "PING :tmi.twitch.tv");
    EXPECT_EQ(got[1].payload, std::string(300, 'x'));
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(WsDecoder, ReassemblesFragmentsWithAControlFrameBetween) {
    WsDecoder d;
    // A text message in three frames, with a final ping between the first two. The ping comes out
    // first because it is complete first, and the text is joined across its continuations.
    d.feed(server_frame(0x01, "hel") + server_frame(0x89, "ping!") + server_frame(0x00, "lo ") +
           server_frame(0x80, "world"));
    auto got = decode_all(d);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].opcode, WsOpcode::Ping);
    EXPECT_EQ(got[0].payload, "ping!");
    EXPECT_EQ(got[1].opcode, WsOpcode::Text);
    EXPECT_EQ(got[1].payload, "hello world");
}

TEST(WsDecoder, UnicodeCharacterSplitAcrossFragmentsIsValid) {
    WsDecoder d;
    const std::string e_acute = "\xC3\xA9";
    // 0xC3 ends the first fragment and its continuation byte starts the second, so UTF-8 is
    // checked on the joined message, not per frame.
    d.feed(server_frame(0x01, "caf" + e_acute.substr(0, 1)) + server_frame(0x80, e_acute.substr(1)));
    auto got = decode_all(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "caf" + e_acute);
}

TEST(WsDecoder, RejectsWhatAServerMustNotSend) {
    struct Case {
        const char* name;
        std::string bytes;
        WsLimits limits;
        const char* error_part;
    };
    // 0x82 sets the mask bit with length 2. The key 01 02 03 04 follows, then the masked h and i.
    std::string masked = "\x81\x82\x01\x02\x03\x04";
    masked += static_cast<char>('h' ^ 1);
    masked += static_cast<char>('i' ^ 2);
    // WsLimits caps a frame and then a whole message: 101 bytes break a 100-byte frame cap, and
    // two 60-byte frames break a 100-byte message cap although each frame fits. 0xC1 sets a
    // reserved bit, opcode 3 is unassigned, 0x09 is a ping without FIN, 126 bytes exceed the 125 a
    // control frame may carry, and one close byte cannot hold a two-byte status code.
    const std::vector<Case> cases = {
        {"masked server frame", masked, {}, "masked"},
        {"reserved bit", server_frame(0xC1, "x"), {}, "Reserved"},
        {"unknown opcode", server_frame(0x83, "x"), {}, "opcode"},
        {"fragmented ping", server_frame(0x09, "x"), {}, "control"},
        {"long ping", server_frame(0x89, std::string(126, 'p')), {}, "Control frame too big"},
        {"continuation first", server_frame(0x80, "x"), {}, "nothing to continue"},
        {"new message inside a fragmented one", server_frame(0x01, "a") + server_frame(0x81, "b"), {}, "continuation"},
        {"frame over the limit", server_frame(0x81, std::string(101, 'a')), {100, 1000}, "Space limit"},
        {"message over the limit", server_frame(0x01, std::string(60, 'a')) + server_frame(0x80, std::string(60, 'a')),
         {100, 100}, "Space limit"},
        {"text not UTF-8", server_frame(0x81, "bad \xFF byte"), {}, "UTF-8"},
        {"fragmented text not UTF-8", server_frame(0x01, "ok") + server_frame(0x80, "\xC3"), {}, "UTF-8"},
        {"one-byte close", server_frame(0x88, "x"), {}, "close"},
    };
    for (const Case& c : cases) {
        WsDecoder d(c.limits);
        d.feed(c.bytes);
        std::string error;
        auto got = decode_all(d, &error);
        EXPECT_TRUE(got.empty()) << c.name;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
        // A failed decoder stays failed, even when good bytes follow.
        d.feed(server_frame(0x81, "fine"));
        EXPECT_TRUE(std::holds_alternative<WsProtocolError>(d.next())) << c.name;
    }
}

TEST(WsDecoder, OversizedFrameIsRejectedFromItsHeaderAlone) {
    WsDecoder d({1024, 4096});
    // Only the ten header bytes of a 70000-byte frame are fed, so the 1024-byte frame cap has to
    // reject it before any payload arrives.
    std::string header = server_frame(0x82, std::string(70000, 'a')).substr(0, 10);
    d.feed(header);
    EXPECT_TRUE(std::holds_alternative<WsProtocolError>(d.next()));
}

TEST(WsHandshake, AcceptValueMatchesTheRfcExample) {
    EXPECT_EQ(ws_accept_for_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, KeysAreFreshSixteenByteValues) {
    auto a = ws_new_key();
    auto b = ws_new_key();
    ASSERT_TRUE(a && b);
    // 16 bytes make six Base64 groups of four characters, which is 24 with padding.
    EXPECT_EQ(a->size(), 24u);  // 16 bytes in Base64
    EXPECT_NE(*a, *b);
}

TEST(WsHandshake, RequestHasExactlyTheUpgradeHeaders) {
    EXPECT_EQ(ws_handshake_request("irc.example", "/", "KEY=="),
              "GET / HTTP/1.1\r\nHost: irc.example\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: KEY==\r\n\r\n");
}

TEST(WsHandshake, ReplyChecks) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    struct Case {
        std::string head;
        bool ok;
    };
    // Accepted: header names and values in any case, Upgrade among other Connection tokens, and no
    // space after the colon. Rejected: a wrong accept value, a missing Upgrade header, a status
    // other than 101, and a head that is not HTTP.
    const std::vector<Case> cases = {
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             good_accept + "\r\n\r\n",
         true},
        {"HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\nsec-websocket-accept:" +
             good_accept + "\r\n\r\n",
         true},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n", false},
        {"HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good_accept + "\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good_accept +
             "\r\n\r\n",
         false},
        {"garbage\r\n\r\n", false},
    };
    // An empty optional means the reply passed; a value counts as the error.
    for (const Case& c : cases) EXPECT_EQ(!ws_check_handshake_reply(c.head, key).has_value(), c.ok) << c.head;
}

}  // namespace
}  // namespace wombly
