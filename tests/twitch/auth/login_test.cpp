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

#include "twitch/chat_test_env.hpp"
#include "net/http.hpp"
#include "platform/loopback_server.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "support/counting_repainter.hpp"
#include "support/e2e_support.hpp"
#include "support/loopback.hpp"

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

std::string get(uint16_t port, const std::string& target) {
    return test::exchange_on_loopback(port, "GET " + target +
                                                " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test-browser\r\n"
                                                "Accept: */*\r\nConnection: keep-alive\r\n\r\n");
}

// One browser login on its own thread with a test port and an opener that
// records the authorize URL; `browse` plays the browser once the URL is out.
class BrowserLogin {
public:
    explicit BrowserLogin(std::function<void(const std::string& url, uint16_t port)> browse = {},
                          std::chrono::milliseconds deadline = test::WAIT_DEADLINE, std::optional<std::string> open_error = {},
                          std::optional<uint16_t> port = {})
        : port_(port.value_or(test::unused_loopback_port())), deadline_(deadline) {
        auto [tx, rx] = make_channel<UiEvent>();
        rx_ = std::move(rx);
        BrowserLoginArgs args;
        args.events = std::move(tx);
        args.client_id = "client 1";
        args.ctx = repainter_;
        args.port = port_;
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
    uint16_t port_;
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

TEST(BrowserLogin, TokenReportsDecideTheResult) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> report;  // the target of the report
        const char* result;
    };
    const Case cases[] = {
        {"cancelled", [](const std::string&) { return "/token?error=1"; }, "Login was cancelled"},
        {"no token", [](const std::string&) { return "/token?state=x&token_type=bearer"; }, "No token received"},
        {"rejected token", [](const std::string& s) { return "/token?access_token=expired&state=" + s; },
         "Token is invalid or expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserLogin login([&](const std::string& url, uint16_t port) {
            get(port, "/");
            get(port, c.report(query_of(url)["state"]));
        });
        EXPECT_EQ(error_of(login.result()), c.result);
    }
}

TEST(BrowserLogin, AReportWithAnotherStateIsIgnoredUntilTheDeadline) {
    // Only the login's own deadline ends it, so that deadline must outlast the
    // browser's three requests: where they did not all get an answer in time,
    // the machine is slow, and the login runs again with twice the deadline.
    for (std::chrono::milliseconds deadline = 3s;; deadline *= 2) {
        oauth_peer().clear();
        std::vector<std::string> replies;
        BrowserLogin login(
            [&](const std::string& url, uint16_t port) {
                const std::string state = query_of(url)["state"];
                // What another web page could send: a token of its own, with no
                // state or with a guessed one.
                replies.push_back(get(port, "/token?access_token=good"));
                replies.push_back(get(port, "/token?access_token=good&state=" + std::string(state.size(), '0')));
                replies.push_back(get(port, "/token?access_token=good&state=" + state + "0"));
            },
            deadline);
        const std::string error = error_of(login.result());
        const bool all_answered = std::none_of(replies.begin(), replies.end(), [](auto& r) { return r.empty(); });
        if (!all_answered && deadline < test::WAIT_DEADLINE) continue;
        EXPECT_EQ(error, "Login timed out");
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies[0], token_report_reply());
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
        auto again = platform::LoopbackTcpListener::open(login.port(), 1);
        EXPECT_EQ(again.index(), 0u);
    }
    {
        SCOPED_TRACE("port taken");
        const test::LoopbackListener taken = test::listen_on_loopback(4);
        BrowserLogin login({}, test::WAIT_DEADLINE, {}, taken.port);
#ifdef _WIN32
        const int address_in_use = WSAEADDRINUSE;
#else
        const int address_in_use = EADDRINUSE;
#endif
        EXPECT_EQ(error_of(login.result()), "Port " + std::to_string(taken.port) + " is busy (" +
                                                platform::socket_error_text(address_in_use) +
                                                "). Close other login windows and try again.");
        EXPECT_TRUE(login.urls().empty());  // no browser window
        test::close_socket(taken.fd);
    }
}

TEST(BrowserLogin, ARequestThatSendsNothingGetsThePageAfterTheReadTimeout) {
    std::string silent_reply, second;
    BrowserLogin login([&](const std::string& url, uint16_t port) {
        // A connection the browser opened ahead and never used, then the real requests.
        silent_reply = test::exchange_on_loopback(port, "");
        second = test::exchange_on_loopback(port, "GET\r\n\r\n");
        get(port, "/token?access_token=good&state=" + query_of(url)["state"]);
    });
    EXPECT_EQ(login.result().index(), 0u);
    EXPECT_EQ(silent_reply, login_page_reply());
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

// Runs the page in headless Chromium and returns the DOM it ends with.
std::string run_in_chromium(const std::string& url) {
    std::random_device rd;
    const auto profile = std::filesystem::temp_directory_path() / ("wombly-chromium-" + std::to_string(rd()));
    std::filesystem::create_directories(profile);
    test::Child browser = test::spawn(
        {chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile.string(), "--virtual-time-budget=20000", "--dump-dom", url},
        {"HOME=" + profile.string(), "PATH=/usr/bin:/bin"});
    std::string out;
    const auto until = std::chrono::steady_clock::now() + test::PROGRAM_DEADLINE;
    while (!browser.wait_exit(100ms) && std::chrono::steady_clock::now() < until) out += browser.output();
    out += browser.output();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    return out;
}

TEST(BrowserLogin, ThePageScriptInARealBrowserReportsTheTokenAndTheError) {
    if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    oauth_peer().clear();
    std::string dom;
    {
        BrowserLogin login([&](const std::string& url, uint16_t port) {
            dom = run_in_chromium("http://127.0.0.1:" + std::to_string(port) + "/#access_token=good&scope=chat%3Aread&state=" +
                                  query_of(url)["state"] + "&token_type=bearer");
        }, test::PROGRAM_DEADLINE);
        const auto result = login.result();
        ASSERT_EQ(result.index(), 0u) << error_of(result);
        EXPECT_EQ(std::get<Account>(result).login, "orsk_wombly");
    }
    EXPECT_EQ(oauth_peer().authorizations(), std::vector<std::string>{"OAuth good"});
    EXPECT_THAT(dom, HasSubstr(">Logged in</h1>")) << dom;

    {
        BrowserLogin login([&](const std::string&, uint16_t port) {
            dom = run_in_chromium("http://127.0.0.1:" + std::to_string(port) +
                                  "/?error=access_denied&error_description=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E"
                                  "The%20user%20denied%20you%20access");
        }, test::PROGRAM_DEADLINE);
        EXPECT_EQ(error_of(login.result()), "Login was cancelled");
    }
    // Twitch's text is shown as text, not taken as markup.
    EXPECT_THAT(dom, HasSubstr(">Login failed</h1>"));
    EXPECT_THAT(dom, HasSubstr("&lt;img src=x onerror=alert(1)&gt;The user denied you access</p>")) << dom;
    EXPECT_THAT(dom, ::testing::Not(HasSubstr("<img")));
}
#endif  // _WIN32

}  // namespace
}  // namespace wombly
