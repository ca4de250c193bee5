// The Twitch login against loopback peers: the token check against an HTTPS
// stand-in for Twitch's OAuth host, and the browser login driven like a
// browser drives it (raw HTTP on the login port, then the page's own script
// run by a headless Chromium).
#include "twitch/auth/login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "base/text.hpp"
#include "net/http.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "platform/loopback_server.hpp"
#include "support/counting_repainter.hpp"
#include "support/e2e_support.hpp"
#include "support/loopback.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The stand-in for Twitch's OAuth host: the token in the Authorization header
// picks the answer.
class OAuthPeer {
public:
    OAuthPeer() : server_({.tls = &test::test_certs().server}) {
        server_.route("GET", "/oauth2/validate", [](const RecordedRequest& r) {
            const std::string auth = r.header("Authorization").value_or("");
            if (auth == "OAuth good")
                return HttpReply::json(R"({"client_id":"cid9","login":"orsk_wombly","scopes":["chat:read"],"user_id":"4711","expires_in":5000})");
            if (auth == "OAuth partial") return HttpReply::json(R"({"login":"partial_user","user_id":12,"client_id":null})");
            if (auth == "OAuth nologin") return HttpReply::json(R"({"user_id":"1","login":7})");
            if (auth == "OAuth array") return HttpReply::json(R"([{"login":"x"}])");
            if (auth == "OAuth broken") return HttpReply::text("oops", 500);
            if (auth == "OAuth html") return HttpReply::text("<html>not json</html>");
            if (auth == "OAuth forbidden") return HttpReply::json(R"({"status":403})", 403);
            // Not JSON, first at column 401: only a refusal's status means the token is bad.
            if (auth == "OAuth column401") {
                std::string numbers = "[";
                for (int i = 0; i < 199; ++i) numbers += "1,";
                return HttpReply::text(numbers + "1x]");
            }
            return HttpReply::json(R"({"status":401,"message":"invalid access token"})", 401);
        });
    }
    std::string base_url() const { return server_.base_url(); }
    std::vector<std::string> authorizations() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : server_.requests()) out.push_back(r.header("Authorization").value_or(""));
        return out;
    }
    void clear() { server_.clear(); }

private:
    test::HttpServer server_;
};

OAuthPeer& oauth_peer() {
    static OAuthPeer* peer = new OAuthPeer;
    return *peer;
}

class LoginEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        test::prepare_web_tests();
        setenv(TWITCH_ID_URL_ENV, oauth_peer().base_url().c_str(), 1);
    }
};
const auto* const login_environment = ::testing::AddGlobalTestEnvironment(new LoginEnvironment);

using test::CountingRepainter;

std::string error_of(const std::variant<Account, std::string>& r) {
    return r.index() == 1 ? std::get<1>(r) : "<account " + std::get<0>(r).login + ">";
}

TEST(ValidateToken, AnswersOfTheOAuthHost) {
    struct Case {
        const char* pasted;
        std::optional<Account> account;
        const char* error;  // when no account
        const char* sent;   // the token in the request, or nullptr for no request
    };
    const Case cases[] = {
        {"good", Account{"orsk_wombly", "4711", "good", "cid9"}, "", "good"},
        {"oauth:good", Account{"orsk_wombly", "4711", "good", "cid9"}, "", "good"},
        {"  oauth:oauth:good \t\n", Account{"orsk_wombly", "4711", "good", "cid9"}, "", "good"},
        {"\xC2\xA0good\xE2\x80\x83", Account{"orsk_wombly", "4711", "good", "cid9"}, "", "good"},
        {"partial", Account{"partial_user", "", "partial", ""}, "", "partial"},
        {"expired", std::nullopt, "Token is invalid or expired", "expired"},
        {"broken", std::nullopt, "HTTP 500", "broken"},
        {"forbidden", std::nullopt, "HTTP 403", "forbidden"},
        {"column401", std::nullopt, "syntax error while parsing array - invalid literal; last read: '1x'; expected ']' at line 1 column 401",
         "column401"},
        {"nologin", std::nullopt, "No login in response", "nologin"},
        {"array", std::nullopt, "No login in response", "array"},
        {"", std::nullopt, "Empty token", nullptr},
        {"    ", std::nullopt, "Empty token", nullptr},
        {"oauth:", std::nullopt, "Empty token", nullptr},
        {" oauth:oauth: ", std::nullopt, "Empty token", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        oauth_peer().clear();
        const auto result = validate_token(c.pasted);
        if (c.account) {
            ASSERT_EQ(result.index(), 0u) << error_of(result);
            EXPECT_EQ(std::get<Account>(result), *c.account);
        } else {
            EXPECT_EQ(error_of(result), c.error);
        }
        if (c.sent) EXPECT_EQ(oauth_peer().authorizations(), std::vector<std::string>{std::string("OAuth ") + c.sent});
        else EXPECT_TRUE(oauth_peer().authorizations().empty());
    }
}

TEST(ValidateToken, TransportAndParseFailuresKeepTheirTextWithoutTheToken) {
    const auto html = validate_token("html");
    EXPECT_THAT(error_of(html), HasSubstr(" at line "));
    EXPECT_THAT(error_of(html), ::testing::Not(HasSubstr("html")));

    test::ScopedEnv nowhere(TWITCH_ID_URL_ENV, "https://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    const auto refused = validate_token("secret-token-value");
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_FALSE(std::get<1>(refused).empty());
    EXPECT_THAT(std::get<1>(refused), ::testing::Not(HasSubstr("secret-token-value")));
}

// ---------------------------------------------------------------- browser login

std::map<std::string, std::string> query_of(std::string_view url) {
    std::map<std::string, std::string> out;
    const size_t q = url.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = url.substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        const size_t eq = part.find('=');
        out[std::string(part.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

std::string get(uint16_t port, const std::string& target, platform::LoopbackAddress address = platform::LoopbackAddress::V4) {
    return test::exchange_on_loopback(port,
                                      "GET " + target +
                                          " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test-browser\r\n"
                                          "Accept: */*\r\nConnection: keep-alive\r\n\r\n",
                                      test::WAIT_DEADLINE, address);
}

bool has_ipv6_loopback() {
    auto probe = platform::LoopbackTcpListener::open(0, 1, platform::LoopbackAddress::V6);
    auto* error = std::get_if<platform::ListenError>(&probe);
    return !error || error->kind != platform::ListenError::Kind::AddressUnavailable;
}

// The login's listeners on a port the system picked: tests run side by side,
// so never on the login's own port.
LoginListeners test_listeners() {
    std::string refusal;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto opened = open_login_listeners(0);
        if (auto* listeners = std::get_if<LoginListeners>(&opened)) return std::move(*listeners);
        // The port picked on 127.0.0.1 can be another test's on [::1].
        refusal = std::get<std::string>(opened);
    }
    ADD_FAILURE() << refusal;
    return {};
}

// One browser login on its own thread with a test port and an opener that
// records the authorize URL; `browse` plays the browser once the URL is out.
class BrowserLogin {
public:
    explicit BrowserLogin(std::function<void(const std::string& url, uint16_t port)> browse = {},
                          std::chrono::milliseconds deadline = test::WAIT_DEADLINE, std::optional<std::string> open_error = {})
        : deadline_(deadline) {
        auto [tx, rx] = make_channel<UiEvent>();
        rx_ = std::move(rx);
        BrowserLoginArgs args;
        args.events = std::move(tx);
        args.client_id = "client 1";
        args.repainter = repainter_;
        args.listeners = test_listeners();
        port_ = args.listeners.port;
        args.deadline = deadline;
        args.open_browser = [this, browse = std::move(browse), open_error](const std::string& url) {
            {
                std::lock_guard lock(mutex_);
                urls_.push_back(url);
            }
            if (open_error) return open_error;
            if (browse) browser_ = std::thread(browse, url, port_);
            return std::optional<std::string>();
        };
        login_ = std::thread([a = std::move(args)]() mutable { browser_login_thread(std::move(a)); });
    }
    ~BrowserLogin() {
        if (login_.joinable()) login_.join();
        if (browser_.joinable()) browser_.join();
    }

    // The one result, waited for as long as the login may take and then some.
    std::variant<Account, std::string> result() {
        UiEvent event;
        if (rx_.recv_timeout(event, deadline_ + test::WAIT_DEADLINE) != RecvStatus::Item) return std::string("<no result>");
        auto* login = std::get_if<UiEvent::LoginResult>(&event.value);
        if (!login) return std::string("<another event>");
        login_.join();
        // What the browser saw is complete once it has finished too.
        if (browser_.joinable()) browser_.join();
        EXPECT_EQ(repainter_->now.load(), 1);
        return login->result;
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<CountingRepainter> repainter_ = std::make_shared<CountingRepainter>();
    EventReceiver rx_;
    std::mutex mutex_;
    std::vector<std::string> urls_;
    std::thread browser_;
    std::thread login_;
};

TEST(BrowserLogin, ABrowserGetsThePageForEveryPathAndItsTokenReportLogsIn) {
    oauth_peer().clear();
    std::vector<std::string> replies;
    std::string state;
    BrowserLogin login([&](const std::string& url, uint16_t port) {
        // Twitch sends the browser to the redirect URL; the fragment stays in the browser.
        state = query_of(url)["state"];
        replies.push_back(get(port, "/"));
        replies.push_back(get(port, "/favicon.ico"));
        replies.push_back(get(port, "/token?scope=chat%3Aread&access_token=good&state=" + state + "&token_type=bearer"));
    });
    const auto result = login.result();
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<Account>(result), (Account{"orsk_wombly", "4711", "good", "cid9"}));
    EXPECT_EQ(oauth_peer().authorizations(), std::vector<std::string>{"OAuth good"});

    const std::string page_reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(LOGIN_PAGE.size()) + "\r\nConnection: close\r\n\r\n" +
                                   std::string(LOGIN_PAGE);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], page_reply);
    EXPECT_EQ(replies[1], page_reply);
    EXPECT_EQ(replies[2], "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");

    // The authorize URL Twitch is asked for.
    ASSERT_EQ(login.urls().size(), 1u);
    const std::string url = login.urls()[0];
    EXPECT_THAT(url, StartsWith(oauth_peer().base_url() + "/oauth2/authorize?response_type=token&client_id=client%201"
                                "&redirect_uri=http%3A%2F%2Flocalhost%3A" + std::to_string(login.port()) +
                                "&scope=chat%3Aread%20chat%3Aedit%20moderator%3Amanage%3Abanned_users%20"
                                "moderator%3Amanage%3Achat_messages%20user%3Aread%3Achat&force_verify=true&state="));
    EXPECT_GE(state.size(), 32u);  // at least 128 bits in hex
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BrowserLogin, ThePageTextsAndTheRealPortRedirect) {
    const std::string_view page = LOGIN_PAGE;
    for (const char* text : {"<title>Wombly Jabberloom</title>", "Logging in...", "Logged in", "Login failed",
                             "You can close this tab and go back to Wombly Jabberloom.", "No token received.",
                             "/token?error=1", "#121212", "#e0e0e0", "#999", "font-weight:600", "font-size:22px"}) {
        EXPECT_NE(page.find(text), std::string_view::npos) << text;
    }
    EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
    EXPECT_TRUE(is_valid_utf8(page));
    EXPECT_EQ(login_redirect_uri(LOGIN_PORT), "http://localhost:17563");
    EXPECT_EQ(BUILTIN_TWITCH_CLIENT_ID.size(), 30u);
    EXPECT_EQ(BUILTIN_TWITCH_CLIENT_ID.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    {
        test::ScopedEnv unset(TWITCH_CLIENT_ID_ENV, std::nullopt);
        EXPECT_EQ(builtin_twitch_client_id(), BUILTIN_TWITCH_CLIENT_ID);
    }
    test::ScopedEnv own(TWITCH_CLIENT_ID_ENV, "myownapp");
    EXPECT_EQ(builtin_twitch_client_id(), "myownapp");
    // Each login draws its own state.
    EXPECT_NE(new_login_state(), new_login_state());
}

// Every report carries the login's state; the browser may come over either
// loopback address.
TEST(BrowserLogin, TokenReportsDecideTheResult) {
    using platform::LoopbackAddress;
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> report;  // the target of the report
        LoopbackAddress family;
        const char* result;
    };
    const Case cases[] = {
        {"cancelled", [](const std::string& s) { return "/token?error=1&state=" + s; }, LoopbackAddress::V4,
         "Login was cancelled"},
        {"no token", [](const std::string& s) { return "/token?state=" + s + "&token_type=bearer"; },
         LoopbackAddress::V6, "No token received"},
        {"rejected token", [](const std::string& s) { return "/token?access_token=expired&state=" + s; },
         LoopbackAddress::V6, "Token is invalid or expired"},
        {"good token", [](const std::string& s) { return "/token?access_token=good&state=" + s; },
         LoopbackAddress::V6, "<account orsk_wombly>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.family == LoopbackAddress::V6 && !has_ipv6_loopback()) continue;
        std::string page;
        BrowserLogin login([&](const std::string& url, uint16_t port) {
            page = get(port, "/", c.family);
            get(port, c.report(query_of(url)["state"]), c.family);
        });
        EXPECT_EQ(error_of(login.result()), c.result);
        EXPECT_EQ(page, login_page_reply());
    }
}

TEST(BrowserLogin, AReportWithAnotherStateIsIgnoredUntilTheDeadline) {
    // Only the login's own deadline ends it, so that deadline must outlast the
    // browser's requests: where they did not all get an answer in time,
    // the machine is slow, and the login runs again with twice the deadline.
    for (std::chrono::milliseconds deadline = 3s;; deadline *= 2) {
        oauth_peer().clear();
        std::vector<std::string> replies;
        BrowserLogin login(
            [&](const std::string& url, uint16_t port) {
                const std::string state = query_of(url)["state"];
                const std::string guessed = std::string(state.size(), '0');
                // What another web page could send: a token of its own, a
                // cancel or an empty report, with no state or a guessed one.
                for (const std::string& report :
                     {std::string("/token?access_token=good"), "/token?access_token=good&state=" + guessed,
                      "/token?access_token=good&state=" + state + "0", "/token?access_token=good&state=" + state.substr(1),
                      std::string("/token?error=1"), "/token?error=1&state=" + guessed, std::string("/token?state="),
                      std::string("/token?token_type=bearer")})
                    replies.push_back(get(port, report));
            },
            deadline);
        const std::string error = error_of(login.result());
        const bool all_answered = std::none_of(replies.begin(), replies.end(), [](auto& r) { return r.empty(); });
        if (!all_answered && deadline < test::WAIT_DEADLINE) continue;
        EXPECT_EQ(error, "Login timed out");
        EXPECT_THAT(replies, ::testing::Each(token_report_reply()));
        EXPECT_TRUE(oauth_peer().authorizations().empty());
        break;
    }
}

TEST(BrowserLogin, FailuresBeforeAnyReport) {
    {
        SCOPED_TRACE("nobody comes");
        // Nobody comes, so nothing but the deadline itself can be awaited.
        BrowserLogin login({}, 300ms);
        EXPECT_EQ(error_of(login.result()), "Login timed out");
    }
    {
        SCOPED_TRACE("no browser");
        BrowserLogin login({}, test::WAIT_DEADLINE, std::string("xdg-open is missing"));
        EXPECT_EQ(error_of(login.result()), "Could not open the browser: xdg-open is missing");
        // The port is free again.
        EXPECT_EQ(open_login_listeners(login.port()).index(), 0u);
    }
}

// Another program that holds the port on either loopback address stops the
// login before it starts; whatever the login had taken is let go.
TEST(BrowserLogin, ListensOnBothLoopbackAddressesOrNotAtAll) {
    using platform::LoopbackAddress;
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    const auto other_than = [](LoopbackAddress a) {
        return a == LoopbackAddress::V4 ? LoopbackAddress::V6 : LoopbackAddress::V4;
    };
    for (const LoopbackAddress held : {LoopbackAddress::V4, LoopbackAddress::V6}) {
        SCOPED_TRACE(held == LoopbackAddress::V4 ? "127.0.0.1 held" : "[::1] held");
        // Tests side by side take ports of their own on either address, so the
        // test keeps both addresses of its port until the moment it lets each
        // go, and starts again on another port if one was taken in between.
        std::variant<LoginListeners, std::string> opened = std::string("no free port");
        uint16_t port = 0;
        for (int attempt = 0; attempt < 20 && opened.index() != 0; ++attempt) {
            port = test_listeners().port;  // free on both addresses a moment ago
            if (port == 0) break;
            auto holder = platform::LoopbackTcpListener::open(port, 4, held);
            auto blocker = platform::LoopbackTcpListener::open(port, 4, other_than(held));
            if (holder.index() != 0 || blocker.index() != 0) continue;
            std::get<platform::LoopbackTcpListener>(blocker).close();
            const auto refused = open_login_listeners(port);
            ASSERT_EQ(refused.index(), 1u);
            EXPECT_EQ(std::get<std::string>(refused),
                      "Port " + std::to_string(port) + " is in use; close the program that holds it and try again.");
            EXPECT_EQ(login_port_in_use_text(port), std::get<std::string>(refused));

            std::get<platform::LoopbackTcpListener>(holder).close();
            opened = open_login_listeners(port);
        }
        ASSERT_EQ(opened.index(), 0u) << std::get<std::string>(opened);
        EXPECT_EQ(std::get<LoginListeners>(opened).port, port);
        EXPECT_EQ(std::get<LoginListeners>(opened).sockets.size(), 2u);
        // While the login listens, no other program can take either address.
        for (const LoopbackAddress other : {LoopbackAddress::V4, LoopbackAddress::V6}) {
            auto second = platform::LoopbackTcpListener::open(port, 4, other);
            ASSERT_EQ(second.index(), 1u);
            EXPECT_EQ(std::get<platform::ListenError>(second).kind, platform::ListenError::Kind::PortInUse);
        }
    }
}

// A browser may send a request on a connection it opened ahead at the very
// moment the read timeout ends it: an answer then would be taken for the
// answer to that request, so such a connection is closed unanswered.
TEST(BrowserLogin, AConnectionThatSendsNothingIsClosedUnansweredAfterTheReadTimeout) {
    std::string silent_reply, second;
    BrowserLogin login([&](const std::string& url, uint16_t port) {
        // A connection the browser opened ahead and never used, then the real requests.
        silent_reply = test::exchange_on_loopback(port, "");
        second = test::exchange_on_loopback(port, "GET\r\n\r\n");
        get(port, "/token?access_token=good&state=" + query_of(url)["state"]);
    });
    EXPECT_EQ(login.result().index(), 0u);
    EXPECT_EQ(silent_reply, "");
    EXPECT_EQ(second, login_page_reply());
}

// A connection that sends nothing and stays open until it is dropped.
class IdleConnection {
public:
    explicit IdleConnection(uint16_t port) : fd_(static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0))) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~IdleConnection() {
        if (fd_ >= 0) test::close_socket(fd_);
    }
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    bool connected() const { return connected_; }
    void send_text(std::string_view text) { ::send(fd_, text.data(), static_cast<int>(text.size()), MSG_NOSIGNAL); }

private:
    int fd_;
    bool connected_ = false;
};

// Local programs can open connections to the login port and leave them
// silent, or stop halfway through a request; the browser's requests must
// still be answered, and only its report, with this login's state, count.
TEST(BrowserLogin, SilentConnectionsHoldBackNeitherTheBrowserNorItsToken) {
    oauth_peer().clear();
    std::vector<std::unique_ptr<IdleConnection>> silent;
    std::string page, stray_report, report;
    size_t connected = 0;
    BrowserLogin login([&](const std::string& url, uint16_t port) {
        for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<IdleConnection>(port));
        for (const auto& c : silent) connected += c->connected();
        silent.push_back(std::make_unique<IdleConnection>(port));
        silent.back()->send_text("GET /token?access_token=half");
        stray_report = get(port, "/token?access_token=good&state=guessed");
        page = get(port, "/");
        report = get(port, "/token?access_token=good&state=" + query_of(url)["state"]);
    });
    const auto result = login.result();
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<Account>(result), (Account{"orsk_wombly", "4711", "good", "cid9"}));
    EXPECT_EQ(connected, 50u);
    EXPECT_EQ(stray_report, token_report_reply());
    EXPECT_EQ(page, login_page_reply());
    EXPECT_EQ(report, token_report_reply());
    EXPECT_EQ(oauth_peer().authorizations(), std::vector<std::string>{"OAuth good"});
}

// ---------------------------------------------------------------- a real browser
// Chromium is started as a Linux program: the Windows build has no browser to start.
#ifndef _WIN32

std::string chromium_path() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (std::filesystem::exists(p)) return p;
    return {};
}

// Chromium's arguments for a headless run with its profile in `profile`. Its
// sandbox cannot run as root, so only root's runs go without it.
std::vector<std::string> chromium_args(const std::filesystem::path& profile) {
    std::vector<std::string> args = {chromium_path(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

std::vector<std::string> chromium_env(const std::filesystem::path& profile) {
    return {"HOME=" + profile.string(), "PATH=/usr/bin:/bin"};
}

// Runs the page in headless Chromium and returns the DOM it ends with.
std::string run_in_chromium(const std::string& url) {
    test::ScratchDir profile("wombly-chromium-");
    std::vector<std::string> args = chromium_args(profile.path);
    for (const char* arg : {"--virtual-time-budget=20000", "--dump-dom"}) args.push_back(arg);
    args.push_back(url);
    test::Child browser = test::spawn(args, chromium_env(profile.path));
    std::string out;
    const auto until = std::chrono::steady_clock::now() + test::PROGRAM_DEADLINE;
    while (!browser.wait_exit(100ms) && std::chrono::steady_clock::now() < until) out += browser.output();
    out += browser.output();
    return out;
}

// A headless Chromium that stays on a page until it is dropped; its DevTools
// endpoint tells the addresses of its tabs, as the address bar shows them.
class OpenChromium {
public:
    explicit OpenChromium(const std::string& url) {
        std::vector<std::string> args = chromium_args(profile_.path);
        args.push_back("--remote-debugging-port=0");
        args.push_back(url);
        browser_ = test::spawn(args, chromium_env(profile_.path));
        constexpr std::string_view READY = "DevTools listening on ws://127.0.0.1:";
        while (auto line = browser_.read_line(test::PROGRAM_DEADLINE)) {
            const size_t at = line->find(READY);
            if (at == std::string::npos) continue;
            devtools_port_ = static_cast<uint16_t>(std::stoi(line->substr(at + READY.size())));
            break;
        }
    }
    bool running() const { return devtools_port_ != 0; }

    std::vector<std::string> page_urls() {
        browser_.output();  // its log must not fill the pipe and stop it
        std::vector<std::string> urls;
        auto tabs = http_get_json("http://127.0.0.1:" + std::to_string(devtools_port_) + "/json/list");
        if (auto* list = std::get_if<nlohmann::json>(&tabs); list && list->is_array())
            for (const auto& tab : *list)
                if (tab.value("type", "") == "page") urls.push_back(tab.value("url", ""));
        return urls;
    }

private:
    test::ScratchDir profile_{"wombly-chromium-"};
    test::Child browser_;
    uint16_t devtools_port_ = 0;
};

std::string login_page_url(uint16_t port, std::string_view path_and_fragment) {
    return "http://localhost:" + std::to_string(port) + std::string(path_and_fragment);
}

// "localhost" as Twitch's redirect names it: the browser may take either
// loopback address.
TEST(BrowserLogin, ThePageScriptInARealBrowserReportsTheTokenAndTheError) {
    if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    oauth_peer().clear();
    std::string dom;
    {
        BrowserLogin login([&](const std::string& url, uint16_t port) {
            dom = run_in_chromium(login_page_url(port, "/#access_token=good&scope=chat%3Aread&state=" +
                                                           query_of(url)["state"] + "&token_type=bearer"));
        }, test::PROGRAM_DEADLINE);
        const auto result = login.result();
        ASSERT_EQ(result.index(), 0u) << error_of(result);
        EXPECT_EQ(std::get<Account>(result).login, "orsk_wombly");
    }
    EXPECT_EQ(oauth_peer().authorizations(), std::vector<std::string>{"OAuth good"});
    EXPECT_THAT(dom, HasSubstr(">Logged in</h1>")) << dom;

    {
        // A refusal brings the state back in the query.
        BrowserLogin login([&](const std::string& url, uint16_t port) {
            dom = run_in_chromium(login_page_url(port, "/?error=access_denied&error_description=%3Cimg%20src%3Dx%20"
                                                       "onerror%3Dalert(1)%3EThe%20user%20denied%20you%20access&state=" +
                                                           query_of(url)["state"]));
        }, test::PROGRAM_DEADLINE);
        EXPECT_EQ(error_of(login.result()), "Login was cancelled");
    }
    // Twitch's text is shown as text, not taken as markup.
    EXPECT_THAT(dom, HasSubstr(">Login failed</h1>"));
    EXPECT_THAT(dom, HasSubstr("&lt;img src=x onerror=alert(1)&gt;The user denied you access</p>")) << dom;
    EXPECT_THAT(dom, ::testing::Not(HasSubstr("<img")));
}

// The token is in the address Twitch sends the browser to; the page takes
// it out before it reports, so neither the address bar nor the history keeps it.
TEST(BrowserLogin, AfterTheReportThePageAddressHoldsNoToken) {
    if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    // Started on this thread: a child process ends with the thread that started it.
    std::promise<std::pair<std::string, uint16_t>> redirect;
    BrowserLogin login([&](const std::string& url, uint16_t port) { redirect.set_value({url, port}); },
                       test::PROGRAM_DEADLINE);
    const auto [url, port_given] = redirect.get_future().get();
    const uint16_t port = port_given;  // lambdas below take it
    OpenChromium browser(login_page_url(port, "/#access_token=good&scope=chat%3Aread&state=" + query_of(url)["state"] +
                                                  "&token_type=bearer"));
    ASSERT_TRUE(browser.running());
    const auto result = login.result();
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    std::vector<std::string> urls;
    EXPECT_TRUE(test::eventually([&] {
        urls = browser.page_urls();
        return urls == std::vector<std::string>{login_page_url(port, "/")};
    }, test::PROGRAM_DEADLINE)) << ::testing::PrintToString(urls);
}

// Any web page the user has open can send requests to the login's port. Its
// reports without the login's state are answered and change nothing: the
// login goes on, and the browser's own report then logs in.
TEST(BrowserLogin, AnotherPagesCancelLeavesTheLoginPending) {
    if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    oauth_peer().clear();
    test::HttpServer other_site;
    // The page learns the login's port from its own address.
    other_site.route("GET", "/", [](const RecordedRequest&) {
        return HttpReply::bytes(
            "<!DOCTYPE html><html><body><p id=\"r\">waiting</p><script>"
            "var l=\"http://localhost:\"+new URLSearchParams(location.search).get(\"port\"),o={mode:\"no-cors\"};"
            "Promise.all([fetch(l+\"/token?error=1\",o),fetch(l+\"/token?error=1&state=\",o),"
            "fetch(l+\"/token?state=\",o)]).then(function(){document.getElementById(\"r\").textContent=\"all answered\";},"
            "function(e){document.getElementById(\"r\").textContent=\"failed: \"+e;});"
            "</script></body></html>",
            "text/html; charset=utf-8");
    });
    std::string other_dom, dom;
    BrowserLogin login([&](const std::string& url, uint16_t port) {
        other_dom = run_in_chromium(other_site.url("/?port=" + std::to_string(port)));
        dom = run_in_chromium(login_page_url(port, "/#access_token=good&state=" + query_of(url)["state"]));
    }, test::PROGRAM_DEADLINE);
    const auto result = login.result();
    EXPECT_THAT(other_dom, HasSubstr(">all answered</p>")) << other_dom;
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<Account>(result).login, "orsk_wombly");
    EXPECT_THAT(dom, HasSubstr(">Logged in</h1>")) << dom;
}
#endif  // _WIN32

}  // namespace
}  // namespace wombly
