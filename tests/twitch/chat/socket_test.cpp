/*
 * Exercises the chat WebSocket client end to end against local peers. A WsChatServer plays the
 * chat endpoint, a ConnectProxy plays an HTTPS proxy, and ScopedEnv sets proxy or URL variables
 * for the span of one case. connect_twitch_chat returns either a ChatSocket or an error string.
 * Each test checks which one it got, then inspects what the server recorded (upgrade request,
 * frames, masks, pongs, close payloads) or what the error text contains. Reads go through
 * read_some, which polls until something other than NoData arrives, and the pure helpers for
 * nicks, URLs and proxy settings are checked against tables of cases.
 */
#include "twitch/chat/socket.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peers/connect_proxy.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/deadline.hpp"
#include "support/loopback.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

using test::ConnectProxy;
using test::ProxyMode;
using test::ScopedEnv;
using test::WsChatServer;
using test::WsChatServerOptions;
using test::WsConnectPlan;

// A distinctive token, so tests can assert that no error text or read text ever contains it; on
// the wire it appears only in the PASS line.
constexpr const char* BOB_TOKEN = "sekrit0token0value";

class ChatSocketTest : public ::testing::Test {
protected:
    // Runs the shared chat-test preparation before every fixture test; the plain TEST cases below
    // do not get it.
    void SetUp() override { test::prepare_chat_tests(); }

    // Every timeout starts at the long shared deadline, so only a case that shortens one on
    // purpose depends on timing.
    static ChatConnectOptions options(const std::string& url) {
        ChatConnectOptions o;
        o.url = url;
        o.timing.handshake_timeout = test::WAIT_DEADLINE;
        o.timing.connect_timeout = test::WAIT_DEADLINE;
        o.timing.handshake_deadline = test::WAIT_DEADLINE;
        return o;
    }
    // The name "bob" comes back as "NICK bob" and the token as "PASS oauth:<token>" in the first
    // test.
    static Account account() { return Account{"bob", "1234", BOB_TOKEN, "client"}; }

    // Reads until something other than "no data yet" arrives.
    static ChatRead read_some(ChatSocket& s) {
        // read_message returns NoData when nothing is ready rather than blocking, so this spins
        // until another kind appears. If the deadline passes first, the result is a
        // default-constructed ChatRead, which the caller's kind check then rejects.
        const auto deadline = std::chrono::steady_clock::now() + test::WAIT_DEADLINE;
        while (std::chrono::steady_clock::now() < deadline) {
            ChatRead r = s.read_message();
            if (r.kind != ChatRead::Kind::NoData) return r;
        }
        return {};
    }
};

TEST_F(ChatSocketTest, AccountLoginSendsExactlyThreeMaskedTextFrames) {
    WsChatServer server({.welcome = false});
    auto result = connect_twitch_chat(account(), options(server.url()));
    // The streamed error text is evaluated only when the assertion fails, which is when the
    // variant holds the string.
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    // Waits until connection 0 has recorded at least three text frames: CAP, PASS and NICK.
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    // That no fourth frame follows cannot be awaited: a short pause gives one the chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto frames = server.frames(0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, "CAP REQ :twitch.tv/tags twitch.tv/commands");
    // 42 bytes: 9 for "CAP REQ :", then 14 + 1 + 18 for the two capabilities and the space between
    // them. A trailing CR or LF would change the count.
    EXPECT_EQ(frames[0].payload.size(), 42u);
    EXPECT_EQ(frames[1].payload, std::string("PASS oauth:") + BOB_TOKEN);
    EXPECT_EQ(frames[2].payload, "NICK bob");
    std::set<std::string> masks;
    for (const auto& f : frames) {
        // Opcode 1 is text. Fin set means each command goes out unfragmented, and every client
        // frame must be masked.
        EXPECT_EQ(f.opcode, 1);
        EXPECT_TRUE(f.fin);
        EXPECT_TRUE(f.masked);
        // Commands carry no IRC line ending, because each frame holds exactly one command.
        EXPECT_EQ(f.payload.find_first_of("\r\n"), std::string::npos);
        masks.insert(std::string(reinterpret_cast<const char*>(f.mask), 4));
    }
    // Three frames must give three distinct 4-byte keys; a reused key would shrink the set.
    EXPECT_EQ(masks.size(), 3u) << "each frame gets a fresh mask key";

    const std::string req = server.upgrade_request(0);
    // rfind from position 0 is a prefix test, so the request line must open the upgrade request.
    EXPECT_EQ(req.rfind("GET / HTTP/1.1\r\n", 0), 0u) << req;
    // Host carries the URL's name plus the server's port, not a resolved address.
    EXPECT_NE(req.find("Host: localhost:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
    EXPECT_NE(req.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
    EXPECT_NE(req.find("Upgrade: websocket\r\n"), std::string::npos);
    EXPECT_EQ(req.find("User-Agent"), std::string::npos);
}

TEST_F(ChatSocketTest, AnonymousLoginUsesTheFixedPasswordAndAJustinfanNick) {
    WsChatServer server({.welcome = false});
    // No account means anonymous login, here over the IP-literal URL.
    auto result = connect_twitch_chat(std::nullopt, options(server.ip_url()));
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    auto texts = server.texts(0);
    EXPECT_EQ(texts[1], "PASS QUARTZMILE");
    EXPECT_EQ(texts[1].size(), 15u);
    // The 14 characters of "NICK justinfan" are skipped and the rest is parsed as the number.
    ASSERT_EQ(texts[2].rfind("NICK justinfan", 0), 0u);
    int n = std::stoi(texts[2].substr(14));
    EXPECT_GE(n, 10000);
    EXPECT_LE(n, 99998);
}

TEST(AnonymousNick, NumberComesFromTheNanosecondsOfTheSecond) {
    using namespace std::chrono;
    struct Case {
        int64_t nanos;
        const char* nick;
    };
    // The table fits number = 10000 + nanos % 89999. So 0 gives 10000 and 89998 gives 99998, while
    // 89999 wraps back to 10000. For 999999999 the remainder is 21110, which gives 31110.
    for (Case c : {Case{0, "justinfan10000"}, Case{89998, "justinfan99998"}, Case{89999, "justinfan10000"},
                   Case{999'999'999, "justinfan31110"}}) {
        // A fixed whole second plus the case's nanoseconds, so only the sub-second part varies
        // between cases.
        system_clock::time_point t{duration_cast<system_clock::duration>(seconds(1700000000) + nanoseconds(c.nanos))};
        EXPECT_EQ(anonymous_nick(t), c.nick) << c.nanos;
    }
}

TEST_F(ChatSocketTest, ReadsLinesPingsFragmentsAndPartialFrames) {
    WsChatServer server({.welcome = false});
    auto result = connect_twitch_chat(account(), options(server.url()));
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    ChatSocket& s = std::get<ChatSocket>(result);
    ASSERT_TRUE(server.wait_for_texts(0, 3));

    // Two IRC lines in one frame come back as a single Text result with both CRLFs intact; the
    // socket does not split lines.
    server.send_text(0, "line one\r\nline two\r\n");
    ChatRead r = read_some(s);
    EXPECT_EQ(r.kind, ChatRead::Kind::Text);
    EXPECT_EQ(r.text, "line one\r\nline two\r\n");

    server.send_ping(0, "are you there");
    // A ping is answered inside the socket and surfaces only as an Other result.
    EXPECT_EQ(read_some(s).kind, ChatRead::Kind::Other);
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    // The pong arrives at the server asynchronously, so the counter is polled before the frame log
    // is read.
    test::eventually([&] { return server.pongs(0) > 0; });
    auto frames = server.frames(0);
    // 0xA is the pong opcode. The pong echoes the ping payload and is masked like any client
    // frame.
    ASSERT_EQ(frames.back().opcode, 0xA);
    EXPECT_EQ(frames.back().payload, "are you there");
    EXPECT_TRUE(frames.back().masked);

    // A text frame and its continuations are joined into one message.
    server.send_fragmented(0, {"frag", "mented ", "message"});
    r = read_some(s);
    EXPECT_EQ(r.kind, ChatRead::Kind::Text);
    EXPECT_EQ(r.text, "fragmented message");

    // Half a frame, a read that times out, then the rest. Nothing shows that
    // the half has arrived, so a short pause gives it the time to.
    std::string whole = WsChatServer::frame(0x1, std::string(1000, 'z'));
    server.send_raw(0, whole.substr(0, 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With only 500 bytes of the frame present, a read reports NoData rather than a partial
    // message or an error. The buffered half must then survive to join the rest.
    EXPECT_EQ(s.read_message().kind, ChatRead::Kind::NoData);
    server.send_raw(0, whole.substr(500));
    r = read_some(s);
    EXPECT_EQ(r.kind, ChatRead::Kind::Text);
    EXPECT_EQ(r.text, std::string(1000, 'z'));

    // A close frame from the server is answered with the same code.
    server.send_close(0, 4000);
    EXPECT_EQ(read_some(s).kind, ChatRead::Kind::Closed);
    EXPECT_TRUE(s.is_closed());
    ASSERT_TRUE(server.wait_closed(0));
    frames = server.frames(0);
    ASSERT_EQ(frames.back().opcode, 0x8);
    // A close payload begins with the two-byte code in network order, and 4000 is 0x0FA0.
    EXPECT_EQ(frames.back().payload, std::string("\x0F\xA0", 2));
}

TEST_F(ChatSocketTest, BadServerFramesAndDropsEndTheConnectionWithAnError) {
    struct Case {
        const char* name;
        std::function<void(WsChatServer&)> act;
        ChatRead::Kind kind;
    };
    const std::vector<Case> cases = {
        {"masked server frame", [](WsChatServer& s) { s.send_masked_text(0, "hi"); }, ChatRead::Kind::Failed},
        {"oversized frame", [](WsChatServer& s) { s.send_text(0, std::string(5000, 'a')); }, ChatRead::Kind::Failed},
        {"non-UTF-8 text", [](WsChatServer& s) { s.send_text(0, "caf\xE9"); }, ChatRead::Kind::Failed},
        {"dropped TCP", [](WsChatServer& s) { s.drop(0); }, ChatRead::Kind::Failed},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh server and connection, because every one of them ends the socket.
        WsChatServer server({.welcome = false});
        ChatConnectOptions o = options(server.url());
        // The limits are lowered so that a 5000-byte text frame counts as oversized; the other
        // cases stay far below them.
        o.limits = {4096, 8192};
        auto result = connect_twitch_chat(account(), o);
        ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << c.name;
        ChatSocket& s = std::get<ChatSocket>(result);
        ASSERT_TRUE(server.wait_for_texts(0, 3));
        c.act(server);
        ChatRead r = read_some(s);
        EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.text;
        // Every failure must carry a description, and none may contain the token.
        EXPECT_FALSE(r.text.empty()) << c.name;
        EXPECT_TRUE(s.is_closed()) << c.name;
        EXPECT_EQ(r.text.find(BOB_TOKEN), std::string::npos);
    }
}

TEST_F(ChatSocketTest, UntrustedWrongHostExpiredAndSilentPeersNeverConnect) {
    const auto& certs = test::test_certs();
    struct Case {
        const char* name;
        const test::CertKey* cert;
        WsConnectPlan plan;
        const char* error_part;
    };
    const std::vector<Case> cases = {
        {"untrusted CA", &certs.untrusted, WsConnectPlan::Normal, "certificate verify failed"},
        {"wrong host", &certs.wrong_host, WsConnectPlan::Normal, "certificate verify failed"},
        {"expired", &certs.expired, WsConnectPlan::Normal, "expired"},
        {"never answers TLS", nullptr, WsConnectPlan::SilentTls, "Interrupted handshake (WouldBlock)"},
        {"closes before TLS", nullptr, WsConnectPlan::CloseAtOnce, "TLS"},
        {"refused upgrade", nullptr, WsConnectPlan::RefuseUpgrade, "400"},
        {"wrong accept value", nullptr, WsConnectPlan::WrongAccept, "Sec-WebSocket-Accept"},
    };
    for (const Case& c : cases) {
        // Each case runs through both the host-name URL and the IP-literal URL; the failure must
        // occur in either form.
        for (bool by_ip : {false, true}) {
            WsChatServer server({.cert = c.cert});
            server.plan_connections({c.plan});
            ChatConnectOptions o = options(by_ip ? server.ip_url() : server.url());
            // Short only where the wait is the point; a loaded machine may
            // take seconds over a real handshake.
            o.timing.handshake_timeout = c.plan == WsConnectPlan::SilentTls ? std::chrono::milliseconds(300) : test::WAIT_DEADLINE;
            auto result = connect_twitch_chat(account(), o);
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
            const std::string& error = std::get<std::string>(result);
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(error.find(BOB_TOKEN), std::string::npos);
            // The server's text log stays empty, since login lines go out only after both TLS and
            // the upgrade have succeeded.
            EXPECT_TRUE(server.texts(0).empty()) << c.name << ": no login line may be sent";
        }
    }
}

// A peer that answers a byte at a time never stays silent long enough for a
// single wait to give up; the attempt's one deadline ends it all the same.
TEST_F(ChatSocketTest, AHandshakeTrickledByteByByteEndsAtTheDeadline) {
    WsChatServer server({.welcome = false});
    struct Case {
        const char* name;
        std::optional<ProxyMode> proxy;  // none: directly to the chat server
        const char* error_part;
    };
    const Case cases[] = {
        {"the WebSocket upgrade reply", std::nullopt, "Interrupted handshake"},
        {"the proxy's tunnel reply", ProxyMode::TrickleReply, "proxy reply timed out"},
    };
    for (const Case& c : cases) {
        std::optional<ConnectProxy> proxy;
        std::optional<ScopedEnv> env;
        if (c.proxy) {
            // The proxy forwards to the chat server's port and trickles its CONNECT reply;
            // HTTPS_PROXY points the client at it.
            proxy.emplace(*c.proxy, server.port());
            env.emplace("HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy->port()));
        } else {
            // With no proxy, the chat server itself trickles its upgrade reply.
            server.plan_connections({WsConnectPlan::TrickleUpgrade});
        }
        ChatConnectOptions o = options(server.url());
        // Each byte comes well within one wait's bound; the whole reply
        // would take more than a minute.
        o.timing.handshake_deadline = std::chrono::seconds(2);
        const auto started = std::chrono::steady_clock::now();
        auto result = connect_twitch_chat(account(), o);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
        EXPECT_NE(std::get<std::string>(result).find(c.error_part), std::string::npos)
            << c.name << ": " << std::get<std::string>(result);
        // A system timer may end a wait up to one tick (16 ms on Windows) early.
        EXPECT_GE(took + std::chrono::milliseconds(16), o.timing.handshake_deadline) << c.name;
        // Ending well short of the shared deadline shows that the attempt's deadline, not a
        // per-wait timeout, ended it.
        EXPECT_LT(took, test::WAIT_DEADLINE) << c.name;
    }
}

TEST_F(ChatSocketTest, RefusedConnectAndBadUrlsGiveErrorTexts) {
    // Nothing listens on this port, so the TCP connect is refused.
    const int port = test::unused_loopback_port();
    auto refused = connect_twitch_chat(account(), options("wss://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("refused"), std::string::npos) << std::get<std::string>(refused);

    // A wrong scheme, an empty host, port 0 and a port above 65535 must each give an error text,
    // not a socket.
    for (const char* bad : {"https://127.0.0.1/", "wss://:443/", "wss://127.0.0.1:0/", "wss://127.0.0.1:99999/"}) {
        auto r = connect_twitch_chat(account(), options(bad));
        EXPECT_TRUE(std::holds_alternative<std::string>(r)) << bad;
    }
}

// A name may stand for addresses that do not answer before one that does:
// each is tried in turn, and only when all fail is the last failure reported.
TEST_F(ChatSocketTest, TriesEveryResolvedAddressInOrder) {
    WsChatServer server;  // listens on 127.0.0.1 only; nothing answers on 127.0.0.2 or 127.0.0.3
    struct Case {
        std::vector<std::string> addresses;
        const char* error_part;  // null: connects
    };
    const Case cases[] = {
        {{"127.0.0.2", "127.0.0.1"}, nullptr},
        {{"127.0.0.1", "127.0.0.2"}, nullptr},
        {{"127.0.0.2", "127.0.0.3"}, "refused"},
        {{}, "no address"},
    };
    // Counts successful connects. The server numbers its connections 0, 1 and so on in order, so
    // wait_for_texts can target the newest one.
    size_t connections = 0;
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.addresses);
        ChatConnectOptions o = options(server.url());
        std::vector<std::string> asked;
        // The resolver is replaced: it records each lookup and returns the case's addresses
        // unchanged, including an empty list.
        o.resolve_host = [&](const std::string& host) {
            asked.push_back(host);
            return c.addresses;
        };
        auto result = connect_twitch_chat(account(), o);
        // The resolver is asked exactly once per attempt, with the host name from the URL.
        EXPECT_EQ(asked, std::vector<std::string>{"localhost"}) << shown;
        if (!c.error_part) {
            ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << shown << ": " << std::get<std::string>(result);
            ASSERT_TRUE(server.wait_for_texts(connections, 3)) << shown;
            ++connections;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << shown;
            EXPECT_NE(std::get<std::string>(result).find(c.error_part), std::string::npos)
                << shown << ": " << std::get<std::string>(result);
        }
    }
    // Unanswered addresses never reach the server, so the number of connections it accepted must
    // equal the successes.
    EXPECT_EQ(server.connections(), connections);
}

TEST(ChatUrl, ParsesHostPortAndPath) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* path;
    };
    // The port defaults to 443 when absent and the path to "/", and brackets around an IPv6 host
    // are removed.
    for (Case c : {Case{"wss://irc-ws.chat.twitch.tv/", "irc-ws.chat.twitch.tv", 443, "/"},
                   Case{"wss://localhost:8443", "localhost", 8443, "/"}, Case{"wss://[::1]:9/chat", "::1", 9, "/chat"}}) {
        auto r = parse_chat_url(c.url);
        ASSERT_TRUE(std::holds_alternative<ChatEndpoint>(r)) << c.url;
        const auto& ep = std::get<ChatEndpoint>(r);
        EXPECT_EQ(ep.host, c.host);
        EXPECT_EQ(ep.port, c.port);
        EXPECT_EQ(ep.path, c.path);
    }
    // The environment variable overrides the default chat URL.
    ScopedEnv env(TWITCH_CHAT_URL_ENV, "wss://127.0.0.1:1234/");
    EXPECT_EQ(twitch_chat_url(), "wss://127.0.0.1:1234/");
}

TEST(ChatProxy, AddressNormalisation) {
    struct Case {
        const char* value;
        const char* host;  // null: invalid
        uint16_t port;
    };
    for (Case c : {Case{"proxy.example:3128", "proxy.example", 3128}, Case{"http://127.0.0.1:8080/", "127.0.0.1", 8080},
                   Case{"http://http://127.0.0.1:8080//", "127.0.0.1", 8080},
                   Case{"https://proxy:1/", "proxy", 1}, Case{"http://https://[::1]:8080", "::1", 8080},
                   Case{"proxy.example", nullptr, 0}, Case{"http://proxy.example/", nullptr, 0},
                   Case{"proxy:port", nullptr, 0}, Case{"", nullptr, 0}, Case{":80", nullptr, 0}}) {
        auto r = parse_proxy_address(c.value);
        if (!c.host) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.value;
            EXPECT_EQ(std::get<std::string>(r), "invalid socket address");
            continue;
        }
        ASSERT_TRUE((std::holds_alternative<std::pair<std::string, uint16_t>>(r))) << c.value;
        // Alternative 0 of the result is the host-and-port pair.
        EXPECT_EQ(std::get<0>(r).first, c.host);
        EXPECT_EQ(std::get<0>(r).second, c.port);
    }
}

TEST(ChatProxy, UpperCaseVariableWinsAndAnEmptyOneMeansDirect) {
    struct Case {
        std::optional<std::string> upper, lower, expected;
    };
    // Rows, in order: neither set; the upper-case value wins; the lower-case one alone; an empty
    // upper-case value means direct even with lower set; an upper-case value that is not valid
    // text is passed over.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"a:1", "b:2", "a:1"},
        {std::nullopt, "b:2", "b:2"},
        {"", "b:2", std::nullopt},
        {"\xFF\xFE:1", "b:2", "b:2"},  // not valid Unicode: falls through
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // Windows keeps one variable whatever the case of its name, so the two
        // spellings cannot hold different values there.
        if (c.upper && c.lower) continue;
#endif
        ScopedEnv upper("HTTPS_PROXY", c.upper);
        ScopedEnv lower("https_proxy", c.lower);
        EXPECT_EQ(chat_proxy_from_env(), c.expected);
    }
}

TEST_F(ChatSocketTest, ConnectsThroughAConnectTunnel) {
    WsChatServer server({.welcome = false});
    ConnectProxy proxy(ProxyMode::Tunnel, server.port());
    // The proxy value may be given as a URL with scheme and trailing slash.
    ScopedEnv env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()) + "/");
    auto result = connect_twitch_chat(account(), options(server.url()));
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    ASSERT_TRUE(server.wait_for_texts(0, 3));
    const std::string target = "localhost:" + std::to_string(server.port());
    ASSERT_EQ(proxy.requests().size(), 1u);
    // Exactly one CONNECT, naming the chat host by name and port, with only a Host header.
    EXPECT_EQ(proxy.requests()[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");

    server.send_text(0, "through the tunnel");
    ChatRead r = read_some(std::get<ChatSocket>(result));
    // Data from the server must pass through the tunnel once TLS runs over it.
    EXPECT_EQ(r.text, "through the tunnel");
}

TEST_F(ChatSocketTest, ProxyRefusalsAndBadValues) {
    WsChatServer server({.welcome = false});
    struct Case {
        std::optional<ProxyMode> mode;  // none: a value without a port
        std::string expected;
        bool whole = true;  // false: `expected` begins the text
    };
    const std::vector<Case> cases = {
        {ProxyMode::RequireAuth, "proxy refused: HTTP/1.1 407 Proxy Authentication Required"},
        {ProxyMode::CloseWithoutReply, "proxy refused: "},
        // The end of the stream ends the status line, which is accepted; the
        // dead tunnel then fails the TLS handshake.
        {ProxyMode::StatusThenClose, "TLS error: ", false},
        {std::nullopt, "proxy: invalid socket address"},
    };
    for (const Case& c : cases) {
        std::optional<ConnectProxy> proxy;
        // Without a mode the value has no port, so parsing fails before any connection is made.
        std::string value = "http://127.0.0.1/";
        if (c.mode) {
            proxy.emplace(*c.mode, server.port());
            value = "127.0.0.1:" + std::to_string(proxy->port());
        }
        ScopedEnv env("HTTPS_PROXY", value);
        auto result = connect_twitch_chat(account(), options(server.url()));
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        const std::string& error = std::get<std::string>(result);
        // Most rows compare the whole error; the TLS row compares only its start, because the rest
        // varies.
        EXPECT_EQ(c.whole ? error : error.substr(0, c.expected.size()), c.expected) << error;
    }
    {
        // A proxy nobody listens on: the connect failure, behind "proxy: ".
        ScopedEnv env("HTTPS_PROXY", "127.0.0.1:" + std::to_string(test::unused_loopback_port()));
        auto result = connect_twitch_chat(account(), options(server.url()));
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        // The connect error is reported behind the "proxy: " prefix and names the refusal.
        EXPECT_EQ(std::get<std::string>(result).rfind("proxy: ", 0), 0u) << std::get<std::string>(result);
        EXPECT_NE(std::get<std::string>(result).find("refused"), std::string::npos) << std::get<std::string>(result);
    }
    // No case reaches the chat server, since every one fails at or before the proxy.
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ChatSocketTest, EmptyUpperCaseProxyConnectsDirectly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps one variable whatever the case of its name";
#endif
    WsChatServer server({.welcome = false});
    // A proxy that demands authentication, so the connect would fail if the proxy were used.
    ConnectProxy proxy(ProxyMode::RequireAuth, server.port());
    ScopedEnv upper("HTTPS_PROXY", "");
    ScopedEnv lower("https_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    auto result = connect_twitch_chat(account(), options(server.url()));
    ASSERT_TRUE(std::holds_alternative<ChatSocket>(result)) << std::get<std::string>(result);
    // The empty upper-case variable takes precedence over the lower-case one and means connecting
    // directly, so the proxy sees no request.
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace wombly
