// The client against python3-websockets, an RFC 6455 implementation that
// shares no code or reading of the RFC with our client or our own peer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "twitch/chat/socket.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

// Lets unique_ptr own a popen stream; pclose also waits for the peer process to exit.
struct PipeClose {
    void operator()(FILE* f) const noexcept { pclose(f); }
};

// Returns one line without its trailing CR and LF, or an empty string at end of stream or on a
// read error; longer lines come back in 65535-byte pieces.
std::string read_line(FILE* f) {
    char buf[1 << 16];
    if (!fgets(buf, sizeof(buf), f)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(IndependentWebSocketServer, LoginFramesPingsLongAndFragmentedMessagesAndClose) {
    test::prepare_chat_tests();
    const auto& certs = test::test_certs();
    const std::string command = "/usr/bin/python3 '" WOMBLY_SOURCE_DIR "/tests/peers/py_ws_chat_server.py' '" +
                                certs.server.cert_file.string() + "' '" + certs.server.key_file.string() + "'";
    // The peer writes its port as its first output line and a JSON summary as its second.
    std::unique_ptr<FILE, PipeClose> peer(popen(command.c_str(), "r"));
    ASSERT_TRUE(peer);
    const std::string port = read_line(peer.get());
    // An empty first line means the script never printed a port.
    ASSERT_FALSE(port.empty()) << "python3-websockets did not start (is python3-websockets installed?)";

    ChatConnectOptions options;
    options.url = "wss://localhost:" + port + "/";
    options.timing.handshake_timeout = std::chrono::milliseconds(5000);
    auto result = connect_twitch_chat(Account{"bob", "1", "tok", "cid"}, options);
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    ChatSocket& socket = std::get<ChatSocket>(result);

    std::vector<std::string> texts;
    // At most 200 reads, NoData reads included, so a peer that sends too few texts fails the size
    // check instead of hanging.
    for (int i = 0; i < 200 && texts.size() < 4; ++i) {
        ChatRead r = socket.read_message();
        ASSERT_NE(r.kind, ChatRead::Kind::Failed) << r.text;
        ASSERT_NE(r.kind, ChatRead::Kind::Closed);
        if (r.kind == ChatRead::Kind::Text) texts.push_back(r.text);
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], ":tmi.twitch.tv 001 bob :Welcome, GLHF!");
    // 70000 bytes is more than 65535, so this frame needs the 64-bit payload length of RFC 6455.
    EXPECT_EQ(texts[1], std::string(70000, 'x'));
    EXPECT_EQ(texts[2], "fragmented");
    EXPECT_EQ(texts[3], "line one\r\nline two");

    // An empty optional means the send succeeded.
    ASSERT_FALSE(socket.send_text("bye").has_value());
    ChatRead last;
    // Skips NoData reads until the peer's close arrives or 200 reads have passed.
    for (int i = 0; i < 200; ++i) {
        last = socket.read_message();
        if (last.kind != ChatRead::Kind::NoData) break;
    }
    EXPECT_EQ(last.kind, ChatRead::Kind::Closed);
    // Dropping the socket closes TCP; the peer waits for that before it reports.
    result = std::string("closed");

    // With exceptions off, text that is not JSON parses to a discarded value instead of throwing.
    auto summary = nlohmann::json::parse(read_line(peer.get()), nullptr, false);
    ASSERT_FALSE(summary.is_discarded());
    // The three login lines come first in this order, then the text the test sent.
    EXPECT_EQ(summary["received"],
              nlohmann::json::array({"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS oauth:tok", "NICK bob", "bye"}));
    EXPECT_TRUE(summary["pong"].get<bool>());
    EXPECT_EQ(summary["request_host"], "localhost:" + port);
}

}  // namespace
}  // namespace wombly
