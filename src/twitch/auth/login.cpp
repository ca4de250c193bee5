#include "twitch/auth/login.hpp"

#include <algorithm>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/text.hpp"
#include "model.hpp"
#include "net/http.hpp"
#include "platform/loopback_server.hpp"
#include "platform/platform.hpp"

namespace wombly {

// Twitch puts the token into the URL fragment, which only the page itself can
// read; the page takes it out of the address before anything else. Every
// text from the URL reaches the page through textContent, never as markup,
// and the state travels back with every report (Twitch hands it back in the
// fragment after a consent, in the query after a refusal) so the program can
// tell its own login from a report another web page sends.
const std::string_view LOGIN_PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Wombly Jabberloom</title>
<style>
html,body{height:100%;margin:0}
body{background:#121212;color:#e0e0e0;font-family:"Segoe UI",sans-serif;display:flex;align-items:center;justify-content:center;text-align:center}
h1{font-weight:600;font-size:22px}
p{color:#999}
</style></head>
<body><div><h1 id="t">Logging in...</h1><p id="p"></p></div>
<script>
var f=new URLSearchParams(location.hash.slice(1)),q=new URLSearchParams(location.search);
var s="&state="+encodeURIComponent(f.get("state")||q.get("state")||"");
history.replaceState(null,"",location.pathname+location.search);
var t=document.getElementById("t"),p=document.getElementById("p");
if(f.has("access_token")){
fetch("/token?access_token="+encodeURIComponent(f.get("access_token"))+s).then(function(){
t.textContent="Logged in";p.textContent="You can close this tab and go back to Wombly Jabberloom.";});
}else{
t.textContent="Login failed";p.textContent=q.get("error_description")||"No token received.";
fetch("/token?error=1"+s);
}
</script></body></html>
)";

namespace {

constexpr std::string_view OAUTH_PREFIX = "oauth:";
constexpr std::string_view TOKEN_REPORT_PATH = "/token?";
// How long a finished connection waits for the browser to close its side.
constexpr std::chrono::milliseconds CLOSE_LINGER{500};
// The pause between rounds over open connections when none had anything.
constexpr std::chrono::milliseconds LOGIN_SERVE_POLL{10};

void post_result(const EventSender& events, const RepainterPtr& repainter, std::variant<Account, std::string> result) {
    events.send(UiEvent{UiEvent::LoginResult{std::move(result)}});
    repaint_now(repainter);
}

// The request line up to its LF (empty when it is not UTF-8).
std::string request_line_of(const std::string& received) {
    const size_t lf = received.find('\n');
    std::string line = lf == std::string::npos ? received : received.substr(0, lf + 1);
    if (!is_valid_utf8(line)) line.clear();
    return line;
}

// The second word of the request line, "/" when there is none.
std::string request_path(std::string_view line) {
    size_t pos = 0;
    int word = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_ascii_white_space(line[pos])) ++pos;
        if (pos >= line.size()) break;
        const size_t start = pos;
        while (pos < line.size() && !is_ascii_white_space(line[pos])) ++pos;
        if (++word == 2) return std::string(line.substr(start, pos - start));
    }
    return "/";
}

// What one token report decides: nothing (a report to be ignored), or the
// login's result.
struct ReportDecision {
    std::optional<std::variant<Account, std::string>> result;
};

// Whether a report's state is this login's, in a time that does not tell
// how much of a guess was right.
bool is_login_state(std::optional<std::string_view> state, std::string_view expected) {
    return state && state->size() == expected.size() && CRYPTO_memcmp(state->data(), expected.data(), expected.size()) == 0;
}

ReportDecision decide_token_report(std::string_view query, std::string_view expected_state) {
    const bool error = query.starts_with("error");
    std::optional<std::string_view> token, state;
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (!token && part.starts_with("access_token=")) token = part.substr(13);
        if (!state && part.starts_with("state=")) state = part.substr(6);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // Any web page can send a report: only one with this login's state, which
    // only Twitch's redirect brought, may end it.
    if (!is_login_state(state, expected_state)) return {};
    if (error) return {std::string("Login was cancelled")};
    if (!token) return {std::string("No token received")};
    return {validate_token(*token)};
}

// One connection of the login server, from its accept until it is closed.
// The request is read as it arrives, through one buffer; so is the rest of
// the header block (while it fits), so nothing the browser sent is left
// unread when the reply goes out.
struct LoginConnection {
    platform::TcpConnection socket;
    MonoClock::time_point accepted;
    std::string received;
    // Answered: our side is closed, and what the browser still sends is read
    // and dropped until it closes or the linger time is up.
    std::optional<MonoClock::time_point> linger_until;

    bool idle() const { return !linger_until && received.empty(); }
    // The whole request head, or all the buffer holds, or the read timed out
    // (what was read is taken as it stands), or the browser closed its side.
    bool request_complete(bool ended) const {
        return ended || received.size() >= LOGIN_REQUEST_BUFFER || received.find("\r\n\r\n") != std::string::npos ||
               received.find("\n\n") != std::string::npos || MonoClock::now() - accepted >= LOGIN_READ_TIMEOUT;
    }
};

// The connections of one login, each served a step at a time.
class LoginConnections {
public:
    explicit LoginConnections(std::string state) : state_(std::move(state)) {}

    // A full house drops its oldest idle connection, else its oldest
    // answered one, else its oldest.
    void add(platform::TcpConnection socket) {
        if (open_.size() >= LOGIN_MAX_CONNECTIONS) {
            auto oldest = [&](auto&& which) { return std::find_if(open_.begin(), open_.end(), which); };
            auto victim = oldest([](const LoginConnection& c) { return c.idle(); });
            if (victim == open_.end()) victim = oldest([](const LoginConnection& c) { return c.linger_until.has_value(); });
            if (victim == open_.end()) victim = open_.begin();
            open_.erase(victim);
        }
        socket.set_blocking_with_read_timeout(LOGIN_READ_TIMEOUT);
        open_.push_back(LoginConnection{std::move(socket), MonoClock::now(), {}, std::nullopt});
    }

    bool empty() const { return open_.empty(); }

    // One step of every connection that has something to do: its request
    // read and answered, or its linger ended. The login's result once a
    // token report with this login's state has come.
    std::optional<std::variant<Account, std::string>> serve_waiting(bool& progress) {
        for (auto it = open_.begin(); it != open_.end();) {
            std::optional<std::variant<Account, std::string>> result;
            const bool finished = it->linger_until ? linger_step(*it, progress) : request_step(*it, progress, result);
            if (result) return result;
            it = finished ? open_.erase(it) : std::next(it);
        }
        return std::nullopt;
    }

private:
    // True when the connection is done with.
    bool request_step(LoginConnection& c, bool& progress, std::optional<std::variant<Account, std::string>>& result) {
        bool ended = false;
        if (c.socket.has_input_waiting()) {
            progress = true;
            std::vector<char> buffer(LOGIN_REQUEST_BUFFER - c.received.size());
            const size_t n = c.socket.read_some(buffer.data(), buffer.size());
            ended = n == 0;
            c.received.append(buffer.data(), n);
        }
        if (!c.request_complete(ended)) return false;
        progress = true;
        // Nothing by the read timeout: a connection the browser opened ahead
        // of need. It may be sending its next request there (the page's token
        // report) at this very moment, and would take an answer now for the
        // answer to that request, which would be lost. Closed unanswered, it
        // is one the browser sends its request again on a new connection for.
        if (c.received.empty()) return true;
        const std::string path = request_path(request_line_of(c.received));
        if (!path.starts_with(TOKEN_REPORT_PATH)) {
            c.socket.write_all(login_page_reply());
            return start_linger(c);
        }
        c.socket.write_all(token_report_reply());
        ReportDecision decision = decide_token_report(std::string_view(path).substr(TOKEN_REPORT_PATH.size()), state_);
        if (!decision.result) return start_linger(c);
        // The login ends with this report; its answer is whole (its length
        // is announced), so the page shows "Logged in" during the check.
        c.socket.close_gracefully(CLOSE_LINGER);
        result = std::move(decision.result);
        return true;
    }

    static bool start_linger(LoginConnection& c) {
        c.socket.end_sending();
        c.linger_until = MonoClock::now() + CLOSE_LINGER;
        return false;
    }

    static bool linger_step(LoginConnection& c, bool& progress) {
        if (MonoClock::now() >= *c.linger_until) return true;
        if (!c.socket.has_input_waiting()) return false;
        progress = true;
        char sink[1024];
        return c.socket.read_some(sink, sizeof sink) == 0;
    }

    std::string state_;
    std::list<LoginConnection> open_;
};

}  // namespace

std::string twitch_id_base_url() {
    std::string base = platform::service_url(TWITCH_ID_URL_ENV, TWITCH_ID_URL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string builtin_twitch_client_id() {
    return platform::service_url(TWITCH_CLIENT_ID_ENV, BUILTIN_TWITCH_CLIENT_ID);
}

std::string login_redirect_uri(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::string authorize_url(std::string_view client_id, std::uint16_t port, std::string_view state) {
    return twitch_id_base_url() + "/oauth2/authorize?response_type=token&client_id=" + url_encode(client_id) +
           "&redirect_uri=" + url_encode(login_redirect_uri(port)) + "&scope=" + url_encode(LOGIN_SCOPES) +
           "&force_verify=true&state=" + url_encode(state);
}

std::optional<std::string> new_login_state() {
    auto bytes = platform::random_bytes(LOGIN_STATE_BYTES);
    if (!bytes) return std::nullopt;
    return hex_encode(*bytes);
}

std::string login_port_in_use_text(std::uint16_t port) {
    return "Port " + std::to_string(port) + " is in use; close the program that holds it and try again.";
}

std::variant<LoginListeners, std::string> open_login_listeners(std::uint16_t port) {
    LoginListeners listeners;
    listeners.port = port;
    for (const auto address : {platform::LoopbackAddress::V4, platform::LoopbackAddress::V6}) {
        auto opened = platform::LoopbackTcpListener::open(listeners.port, 128, address);
        if (auto* error = std::get_if<platform::ListenError>(&opened)) {
            using Kind = platform::ListenError::Kind;
            if (address == platform::LoopbackAddress::V6 && error->kind == Kind::AddressUnavailable) break;
            if (error->kind == Kind::PortInUse) return login_port_in_use_text(listeners.port);
            return "Cannot listen on port " + std::to_string(listeners.port) + " (" + error->text + ")";
        }
        auto& listener = std::get<platform::LoopbackTcpListener>(opened);
        listener.set_nonblocking();
        listeners.port = listener.port();  // where the system picked it, [::1] takes the same
        listeners.sockets.push_back(std::move(listener));
    }
    return listeners;
}

std::string login_page_reply() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(LOGIN_PAGE.size()) + "\r\nConnection: close\r\n\r\n" + std::string(LOGIN_PAGE);
}

std::string token_report_reply() { return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"; }

std::variant<Account, std::string> validate_token(std::string_view pasted) {
    std::string_view token = trim_unicode_white_space(pasted);
    while (token.starts_with(OAUTH_PREFIX)) token.remove_prefix(OAUTH_PREFIX.size());
    if (token.empty()) return std::string("Empty token");

    auto reply = http_get_json(twitch_id_base_url() + "/oauth2/validate", {{"Authorization", "OAuth " + std::string(token)}});
    if (auto* failure = std::get_if<HttpFailure>(&reply)) {
        if (failure->kind == HttpFailureKind::Status && failure->status == 401)
            return std::string("Token is invalid or expired");
        return std::move(failure->text);
    }
    const nlohmann::json& body = std::get<nlohmann::json>(reply);
    if (!body.is_object() || !body.contains("login") || !body["login"].is_string())
        return std::string("No login in response");
    auto text_of = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Account account;
    account.login = body["login"].get<std::string>();
    account.user_id = text_of("user_id");
    account.token = std::string(token);
    account.client_id = text_of("client_id");
    return account;
}

void token_login_thread(EventSender events, std::string token, RepainterPtr repainter) {
    post_result(events, repainter, validate_token(token));
}

void browser_login_thread(BrowserLoginArgs args) {
    auto result = [&]() -> std::variant<Account, std::string> {
        const std::optional<std::string> state = new_login_state();
        if (!state) return std::string("No random numbers for the login");
        const std::string url = authorize_url(args.client_id, args.listeners.port, *state);
        std::optional<std::string> open_error;
        if (args.open_browser) {
            open_error = args.open_browser(url);
        } else if (!platform::open_url(url)) {
            open_error = "no program to open web links was found";
        }
        if (open_error) return "Could not open the browser: " + *open_error;

        const auto deadline = MonoClock::now() + args.deadline;
        const std::stop_token stop = current_worker_stop_token();
        LoginConnections connections(*state);
        while (true) {
            if (MonoClock::now() >= deadline || stop.stop_requested()) return std::string("Login timed out");
            bool progress = false;
            for (platform::LoopbackTcpListener& listener : args.listeners.sockets) {
                platform::AcceptResult accepted = listener.accept();
                if (accepted.outcome == platform::AcceptOutcome::Failed) return accepted.error;
                if (accepted.outcome == platform::AcceptOutcome::Accepted) {
                    connections.add(std::move(accepted.connection));
                    progress = true;
                }
            }
            if (auto result = connections.serve_waiting(progress)) return std::move(*result);
            if (!progress) std::this_thread::sleep_for(connections.empty() ? LOGIN_ACCEPT_POLL : LOGIN_SERVE_POLL);
        }
    }();
    // The port is free again when the UI hears the result.
    args.listeners.sockets.clear();
    post_result(args.events, args.repainter, std::move(result));
}

StartResult start_browser_login(WorkerThreads& threads, BrowserLoginArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable { browser_login_thread(std::move(a)); });
}

StartResult start_token_login(WorkerThreads& threads, TokenLoginArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable {
        token_login_thread(std::move(a.events), std::move(a.token), std::move(a.repainter));
    });
}

}  // namespace wombly
