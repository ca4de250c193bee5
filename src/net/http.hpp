// The shared HTTP agent and the small GET helpers every web request goes through.
//
//   HttpText page = http_get_text("https://example.invalid/x", {{"Accept", "text/html"}});
//   if (!page.ok()) { ... page.error->kind, page.error->status; page.error->text where shown ... }
//
//   HttpRequest post;
//   post.method = "POST";
//   post.url = url;
//   post.headers = {{"Content-Type", "application/json"}};
//   post.body = json_text;
//   auto reply = HTTP_AGENT.send(post);  // 4xx/5xx come back as ordinary responses
//
// Only http and https URLs are fetched (redirects too, at most 5), so a URL from
// an outside service can never make the agent read a file or speak another
// protocol. A request that starts on https is redirected only to https, and
// the caller's headers (tokens, client ids, cookies) go only to the host and
// port it asked for: a redirect elsewhere gets none of them but a User-Agent.
// Bodies are capped while they are read, not only by Content-Length.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wombly {

inline constexpr std::string_view APP_VERSION = "0.1.1";
inline constexpr std::string_view HTTP_PRODUCT_WORD = "WomblyJabberloom";

namespace http_detail {
// The user agent is spelled from APP_VERSION so the version lives in one place.
constexpr auto user_agent_chars() {
    std::array<char, HTTP_PRODUCT_WORD.size() + 1 + APP_VERSION.size()> out{};
    std::size_t i = 0;
    for (char c : HTTP_PRODUCT_WORD) out[i++] = c;
    out[i++] = '/';
    for (char c : APP_VERSION) out[i++] = c;
    return out;
}
inline constexpr auto USER_AGENT_CHARS = user_agent_chars();
}  // namespace http_detail

// "WomblyJabberloom/0.1.1": the product word, "/" and APP_VERSION.
inline constexpr std::string_view HTTP_USER_AGENT{http_detail::USER_AGENT_CHARS.data(),
                                                  http_detail::USER_AGENT_CHARS.size()};

inline constexpr std::size_t HTTP_TEXT_LIMIT = 16u * 1024 * 1024;   // http_get_text
inline constexpr std::size_t HTTP_BYTES_LIMIT = 32u * 1024 * 1024;  // http_get_bytes

// Extra request headers, added in list order. A "User-Agent" entry replaces
// the agent's own for that request.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", "DELETE", ...
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;  // sent as given (e.g. compact JSON)
    std::size_t body_limit = HTTP_TEXT_LIMIT;
    // Stop at the status line when it is outside 200..299: the body is not
    // read and `HttpResponse::body` stays empty.
    bool skip_error_body = false;
    // Called on the request's thread with the bytes of the final response's
    // body read so far, after every piece that arrives.
    std::function<void(std::size_t received)> on_body_progress;
};

// What went wrong with a request, decided once where it happened so callers
// choose by the kind and show the text.
enum class HttpFailureKind : std::uint8_t {
    Resolve,       // the host's (or the proxy's) name did not resolve
    Connect,       // no connection, or it was lost before any response
    Tls,           // the TLS handshake or the server's certificate failed
    Timeout,       // the time limit or the stall limit ran out
    BodyCutShort,  // the response began and its body did not arrive whole
    Status,        // a response outside 200..299 (`status`)
    BodyTooLarge,  // the body is longer than the request's limit
    BadBody,       // the body arrived whole but is not what was asked for (not UTF-8, not JSON)
    Other,         // an unreadable reply, a redirect not followed, a header not sent
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::Other;
    std::string text;  // the description callers show ("HTTP 503", libcurl's words, ...)
    long status = 0;   // Status only
    // Status only: the server's Retry-After (seconds, or an HTTP date turned
    // into the seconds left from the moment the answer came).
    std::optional<std::chrono::seconds> retry_after;
};

// True when the same request may well succeed later without any change on
// our side: the network or the server had a bad moment (resolve, connect,
// TLS handshake, time-out, a body cut short, HTTP 408, 425, 429 and 5xx).
// Other statuses, bodies over the limit and bodies not understood stay as they are.
bool http_failure_is_passing(const HttpFailure& failure);

// A Retry-After value: whole seconds, or an HTTP date (any of the three
// forms HTTP allows) measured from `now`; a date in the past gives 0.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // of the final response (after redirects), in order
    std::string body;     // raw bytes
    // Set when the response arrived but its body could not be read in full
    // (longer than the limit, or the connection failed part-way); `body` is
    // then empty.
    std::optional<HttpFailure> body_error;

    // First header of that name, compared ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// A transport failure before any response (resolve, connect, proxy, TLS,
// timeout, malformed reply, a redirect that cannot be followed).
using HttpResult = std::variant<HttpResponse, HttpFailure>;

struct HttpAgentConfig {
    std::string user_agent{HTTP_USER_AGENT};
    std::string proxy;     // empty: direct connections
    std::string no_proxy;  // hosts reached directly (comma separated), as in NO_PROXY
    // For a whole request, redirects included; zero: no limit.
    std::chrono::milliseconds total_timeout{25'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // A transfer that stays slower than `stall_bytes_per_second` for
    // `stall_time` fails (libcurl's low-speed limit); zero time: never.
    long stall_bytes_per_second = 0;
    std::chrono::seconds stall_time{0};
    int max_redirects = 5;
};

// The configuration from the environment, read now: the proxy is the first of
// ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that
// is set and not empty; NO_PROXY then no_proxy lists hosts reached directly.
HttpAgentConfig http_agent_config_from_env();

// An HTTP/1.1 client over libcurl with one connection pool (idle request
// handles with their live connections, taken by one thread at a time), and a
// DNS cache and TLS session cache shared by every thread that uses it. TLS trusts the system
// store plus SSL_CERT_FILE (see net/tls.hpp).
class HttpAgent {
public:
    explicit HttpAgent(HttpAgentConfig config);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    HttpResult send(const HttpRequest& request) const;
    const HttpAgentConfig& config() const;

    struct Shared;

private:
    std::unique_ptr<Shared> shared_;
};

// The process-wide agent, created on first use (configuration read from the
// environment at that moment, once) and kept for the rest of the run.
struct SharedHttpAgent {
    const HttpAgent& get() const;
    HttpResult send(const HttpRequest& request) const { return get().send(request); }
};
inline constexpr SharedHttpAgent HTTP_AGENT{};

// A text body fetched whole, or why there is none.
struct HttpText {
    std::string body;                  // when ok()
    std::optional<HttpFailure> error;  // its text is what the user is shown
    bool ok() const { return !error; }
};

// GET with the header list; reads the body (at most 16 MiB, UTF-8 checked)
// before looking at the status, so a failed read wins over "HTTP {}".
HttpText http_get_text(std::string_view url, const HttpHeaders& headers = {});
// http_get_text, then one JSON value (white space may follow). A body that
// is not one is BadBody, its text ending in " at line {} column {}".
std::variant<nlohmann::json, HttpFailure> http_get_json(std::string_view url, const HttpHeaders& headers = {});
// GET; a status outside 200..299 is a Status failure ("HTTP {}", with its
// Retry-After) without reading the body; then at most 32 MiB.
std::variant<std::vector<std::uint8_t>, HttpFailure> http_get_bytes(std::string_view url);

// The same over a given agent (tests use agents with short timeouts).
HttpText http_get_text(const HttpAgent& agent, std::string_view url, const HttpHeaders& headers = {});
std::variant<nlohmann::json, HttpFailure> http_get_json(const HttpAgent& agent, std::string_view url,
                                                        const HttpHeaders& headers = {});
// With a body limit of the caller's and, when given, the body's progress
// (see HttpRequest::on_body_progress).
std::variant<std::vector<std::uint8_t>, HttpFailure> http_get_bytes(
    const HttpAgent& agent, std::string_view url, std::size_t body_limit = HTTP_BYTES_LIMIT,
    std::function<void(std::size_t received)> on_body_progress = {});

// Parses a whole body as one JSON value: the reader's description plus
// " at line {} column {}" (1-based) on failure.
std::variant<nlohmann::json, std::string> parse_json_text(std::string_view text);

// A Status failure for a response outside 200..299, with its Retry-After.
HttpFailure http_status_failure(const HttpResponse& response);
// Why a response cannot be used whole, the status looked at first: a Status
// failure outside 200..299, else the body's own failure; nothing when it can.
std::optional<HttpFailure> http_response_failure(const HttpResponse& response);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" (upper-case hex).
std::string url_encode(std::string_view text);

}  // namespace wombly
