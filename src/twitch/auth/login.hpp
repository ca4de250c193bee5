// Twitch login: the browser login (OAuth implicit grant caught by a small
// HTTP server on the loopback addresses), the pasted-token login, and the
// token check that both end with. Each thread posts one UiEvent::LoginResult
// and stores nothing.
//
//   auto listeners = open_login_listeners(LOGIN_PORT);   // on the UI thread
//   if (auto* refusal = std::get_if<std::string>(&listeners)) { show *refusal; no login }
//   BrowserLoginArgs args{events, builtin_twitch_client_id(), repainter,
//                         std::move(std::get<LoginListeners>(listeners))};
//   StartResult started = start_browser_login(threads, std::move(args));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/worker.hpp"

#include "events.hpp"
#include "platform/loopback_server.hpp"
#include "repainter.hpp"
#include "settings.hpp"

namespace wombly {

// Twitch's OAuth host; "WOMBLY_TWITCH_ID_URL" overrides it.
inline constexpr std::string_view TWITCH_ID_URL = "https://id.twitch.tv";
inline constexpr const char* TWITCH_ID_URL_ENV = "WOMBLY_TWITCH_ID_URL";

// The Twitch application registered for this program with the redirect URL
// "http://localhost:17563"; "WOMBLY_TWITCH_CLIENT_ID" overrides it.
inline constexpr std::string_view BUILTIN_TWITCH_CLIENT_ID = "wj7loomk2c9f4x8m1q6t3v5b0n2h7a";
inline constexpr const char* TWITCH_CLIENT_ID_ENV = "WOMBLY_TWITCH_CLIENT_ID";

inline constexpr std::uint16_t LOGIN_PORT = 17563;
inline constexpr std::string_view LOGIN_SCOPES =
    "chat:read chat:edit moderator:manage:banned_users moderator:manage:chat_messages user:read:chat";
inline constexpr std::chrono::seconds LOGIN_DEADLINE{300};
inline constexpr std::chrono::milliseconds LOGIN_ACCEPT_POLL{100};
inline constexpr std::chrono::seconds LOGIN_READ_TIMEOUT{5};
inline constexpr std::size_t LOGIN_REQUEST_BUFFER = 8192;
// Connections served side by side, so one that sends nothing holds back no
// other; past this many the oldest idle one is dropped, so a flood of them
// cannot use up the program's sockets.
inline constexpr std::size_t LOGIN_MAX_CONNECTIONS = 16;
// Random bytes behind the OAuth state of one login (hex in the URL).
inline constexpr std::size_t LOGIN_STATE_BYTES = 32;

// The login page served for every request that is not a token report. Its
// script first drops the URL fragment from the address (and so from the
// browser's history), then sends the token from it, with the state, to
// "/token?access_token=...&state=...", or shows Twitch's error and reports
// "/token?error=1&state=...". A report without this login's state is
// answered and ignored, so no other web page can end the login.
extern const std::string_view LOGIN_PAGE;

std::string twitch_id_base_url();
std::string builtin_twitch_client_id();
// "http://localhost:{port}" (the registered redirect URL for the real port).
std::string login_redirect_uri(std::uint16_t port);
std::string authorize_url(std::string_view client_id, std::uint16_t port, std::string_view state);
// A fresh state for one login: LOGIN_STATE_BYTES from the system's random
// source in lower-case hex; absent when the system gives no random bytes.
std::optional<std::string> new_login_state();

// The login's listening sockets: 127.0.0.1 and [::1] on one port. Browsers
// try [::1] first for "localhost", so a login that held only 127.0.0.1 would
// let any local program that binds [::1] take the token; holding both, no
// other program can. Where the system has no IPv6 loopback, no program can
// listen there and no browser connects there: 127.0.0.1 alone serves.
struct LoginListeners {
    std::vector<platform::LoopbackTcpListener> sockets;
    std::uint16_t port = 0;
};
// Opens them on `port` (0: one the system picks); otherwise the text that
// tells the user why the login cannot start, and nothing stays open.
std::variant<LoginListeners, std::string> open_login_listeners(std::uint16_t port);
// "Port {} is in use; close the program that holds it and try again."
std::string login_port_in_use_text(std::uint16_t port);

// The whole replies of the loopback server.
std::string login_page_reply();
std::string token_report_reply();

// Asks Twitch who owns the token ("oauth:" prefixes and surrounding white
// space are dropped first). Blocking.
std::variant<Account, std::string> validate_token(std::string_view token);

// Opens a URL in the user's browser; an error text when it could not.
using BrowserOpener = std::function<std::optional<std::string>(const std::string& url)>;

struct BrowserLoginArgs {
    EventSender events;
    std::string client_id;
    RepainterPtr repainter;
    LoginListeners listeners;    // open; the redirect names their port
    BrowserOpener open_browser;  // empty: the system's default browser
    std::chrono::milliseconds deadline = LOGIN_DEADLINE;
};

struct TokenLoginArgs {
    EventSender events;
    std::string token;  // as pasted
    RepainterPtr repainter;
};

// The browser login gives up, as timed out, once its worker is asked to stop.
void browser_login_thread(BrowserLoginArgs args);
void token_login_thread(EventSender events, std::string token, RepainterPtr repainter);

// Start the logins among `threads`, unnamed.
StartResult start_browser_login(WorkerThreads& threads, BrowserLoginArgs args);
StartResult start_token_login(WorkerThreads& threads, TokenLoginArgs args);

}  // namespace wombly
