// The client against python3-websockets, an RFC 6455 implementation that
// shares no code or reading of the RFC with our client or our own peer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "support/e2e_support.hpp"
#include "twitch/chat/socket.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

// Starts the peer with the test server's certificate and key, connects with a made-up account, and
// expects four text messages in order. It then sends "bye", expects a close, and finally checks
// the JSON summary the peer prints about what it saw.
TEST(IndependentWebSocketServer, LoginFramesPingsLongAndFragmentedMessagesAndClose) {
    test::prepare_chat_tests();
    const auto& certs = test::test_certs();
    // The environment passed holds only a short PATH.
    test::Child peer = test::spawn({"/usr/bin/python3", WOMBLY_SOURCE_DIR "/tests/peers/py_ws_chat_server.py",
                                    certs.server.cert_file.string(), certs.server.key_file.string()},
                                   {"PATH=/usr/bin:/bin"});
    ASSERT_GT(peer.pid(), 0);
    // Its standard error shares the pipe: anything before the port number is a warning.
    std::string port, said;
    while (std::optional<std::string> line = peer.read_line(test::PROGRAM_DEADLINE)) {
        // Only a non-empty line made of digits alone counts as the port; earlier lines are kept in
        // `said` for the failure message.
        if (!line->empty() && line->find_first_not_of("0123456789") == std::string::npos) {
            port = *line;
            break;
        }
        said += *line + "\n";
    }
    ASSERT_FALSE(port.empty()) << "python3-websockets did not start (is python3-websockets installed?) " << said;

    ChatConnectOptions options;
    options.url = "wss://localhost:" + port + "/";
    options.timing.handshake_timeout = test::WAIT_DEADLINE;
    auto result = connect_twitch_chat(Account{"bob", "1", "tok", "cid"}, options);
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    ChatSocket& socket = std::get<ChatSocket>(result);

    std::vector<std::string> texts;
    const auto read_deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
    // NoData and other non-text reads are skipped; Failed or Closed stops the test. The loop ends
    // after four texts or at the deadline.
    while (texts.size() < 4 && std::chrono::steady_clock::now() < read_deadline) {
        ChatRead r = socket.read_message();
        ASSERT_NE(r.kind, ChatRead::Kind::Failed) << r.text;
        ASSERT_NE(r.kind, ChatRead::Kind::Closed);
        if (r.kind == ChatRead::Kind::Text) texts.push_back(r.text);
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], ":tmi.twitch.tv 001 bob :Welcome, GLHF!");
    // A 70000-byte payload is over 65535, so its frame needs the 8-byte extended length of RFC
    // 6455.
    EXPECT_EQ(texts[1], std::string(70000, 'x'));
    EXPECT_EQ(texts[2], "fragmented");
    // A CR LF inside one message stays in that one text; the socket does not split it into lines.
    EXPECT_EQ(texts[3], "line one\r\nline two");

    ASSERT_FALSE(socket.send_text("bye").has_value());
    ChatRead last;
    const auto close_deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
    while (std::chrono::steady_clock::now() < close_deadline) {
        last = socket.read_message();
        if (last.kind != ChatRead::Kind::NoData) break;
    }
    EXPECT_EQ(last.kind, ChatRead::Kind::Closed);
    // Dropping the socket closes TCP; the peer waits for that before it reports.
    result = std::string("closed");

    std::optional<std::string> summary_line;
    while ((summary_line = peer.read_line(test::PROGRAM_DEADLINE)) && summary_line->rfind('{', 0) != 0) said += *summary_line + "\n";
    ASSERT_TRUE(summary_line) << "the peer sent no summary: " << said << peer.output();
    auto summary = nlohmann::json::parse(*summary_line, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << *summary_line;
    // The peer's log shows the login order: capabilities first, then PASS with the "oauth:"
    // prefix, then NICK, then the text sent here. "pong" shows the client answered the peer's
    // ping, and "request_host" shows the Host header carries the port.
    EXPECT_EQ(summary.value("received", nlohmann::json()),
              nlohmann::json::array({"CAP REQ :twitch.tv/tags twitch.tv/commands", "PASS oauth:tok", "NICK bob", "bye"}));
    EXPECT_EQ(summary.value("pong", false), true);
    EXPECT_EQ(summary.value("request_host", ""), "localhost:" + port);
}

}  // namespace
}  // namespace wombly
