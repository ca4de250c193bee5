#include "net/http.hpp"

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "base/worker.hpp"
#include "net/tls.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>

namespace wombly {
namespace {

// Around a header's name and value: HTTP's optional white space, and at the
// end the line's CR LF, which the transfer library leaves on.
constexpr std::string_view OPTIONAL_WHITE_SPACE = " \t";
constexpr std::string_view WHITE_SPACE_OR_LINE_END = " \t\r\n";

std::string header_part(std::string_view s) {
    return std::string(trim_ascii_start(trim_ascii_end(s, WHITE_SPACE_OR_LINE_END), OPTIONAL_WHITE_SPACE));
}

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// State of one transfer (one hop of a request) shared with curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool body_started = false;
    bool over_limit = false;
    bool stopped_at_error_status = false;
    // The answer is a redirect to follow: its body is read and dropped.
    bool dropping_redirect_body = false;
    std::size_t dropped = 0;
};

long response_code(CURL* easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) or redirected response came
        // before, and only the final response's headers are kept.
        t->response.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.emplace_back(header_part(line.substr(0, colon)), header_part(line.substr(colon + 1)));
    }
    return size * count;
}

// 301, 302, 303, 307 or 308 with a Location: followed, at most
// `max_redirects` times.
bool is_redirect(long status, const HttpResponse& response) {
    const bool redirect_status =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return redirect_status && response.header("Location").has_value();
}

// Called by libcurl many times a second while bytes flow and about once a
// second while it waits: a worker asked to stop leaves its request within
// that second instead of waiting out the time limit.
int on_transfer_tick(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->body_started) {
        t->body_started = true;
        const long status = response_code(t->easy);
        // A redirect's body is read to its end, so the connection can serve
        // the next hop, and dropped.
        t->dropping_redirect_body = is_redirect(status, t->response);
        if (!t->dropping_redirect_body && t->request->skip_error_body && (status < 200 || status > 299)) {
            t->stopped_at_error_status = true;
            return CURL_WRITEFUNC_ERROR;
        }
        curl_off_t announced = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (!t->dropping_redirect_body && announced > 0 &&
            static_cast<std::size_t>(announced) <= t->request->body_limit) {
            t->response.body.reserve(static_cast<std::size_t>(announced));
        }
    }
    if (t->dropping_redirect_body) {
        t->dropped += n;
        return t->dropped > t->request->body_limit ? CURL_WRITEFUNC_ERROR : n;
    }
    // libcurl's own size limit trusts Content-Length; chunked and
    // close-delimited bodies are only caught here.
    if (t->response.body.size() + n > t->request->body_limit) {
        t->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(data, n);
    if (t->request->on_body_progress) t->request->on_body_progress(t->response.body.size());
    return n;
}

std::string limit_error(std::size_t limit) {
    return "response body larger than " + std::to_string(limit) + " bytes";
}

HttpFailure other_failure(std::string text) { return HttpFailure{HttpFailureKind::Other, std::move(text), 0, {}}; }

// The kind of a transfer that ended without a whole answer. A handshake the
// network cut looks the same to libcurl as one the server refused, so both
// are TLS.
HttpFailureKind failure_kind_of(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailureKind::Resolve;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_PROXY:
            return HttpFailureKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED:
            return HttpFailureKind::Tls;
        default:
            return HttpFailureKind::Other;
    }
}

}  // namespace

struct HttpAgent::Shared {
    HttpAgentConfig config;
    CURLSH* share = nullptr;
    // The trust is loaded once and handed to every TLS connection by reference.
    X509_STORE* trust = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Idle request handles, each keeping its own live connections. libcurl
    // does not support one connection cache used by concurrent threads, so
    // the pool is shared by handing whole handles from thread to thread.
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    CURL* acquire() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CURL* easy = idle.back();
                idle.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }
    void release(CURL* easy) {
        // Options go, live connections and caches stay.
        curl_easy_reset(easy);
        {
            std::lock_guard lock(idle_mutex);
            if (idle.size() < MAX_IDLE_HANDLES) {
                idle.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }
    static constexpr std::size_t MAX_IDLE_HANDLES = 16;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
        auto* self = static_cast<Shared*>(user);
        if (self->trust == nullptr) return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), self->trust);
        return CURLE_OK;
    }
};

namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

X509_STORE* build_trust_store() {
    SSL_CTX* ssl_ctx = SSL_CTX_new(TLS_client_method());
    if (ssl_ctx == nullptr) return nullptr;
    X509_STORE* store = nullptr;
    if (!load_trust_store(ssl_ctx)) {
        store = SSL_CTX_get_cert_store(ssl_ctx);
        if (store != nullptr) X509_STORE_up_ref(store);
    }
    SSL_CTX_free(ssl_ctx);
    return store;
}

}  // namespace

HttpAgentConfig http_agent_config_from_env() {
    HttpAgentConfig config;
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (auto v = env_value(name)) {
            config.proxy = *v;
            break;
        }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (auto v = env_value(name)) {
            config.no_proxy = *v;
            break;
        }
    }
    return config;
}

HttpAgent::HttpAgent(HttpAgentConfig config) : shared_(std::make_unique<Shared>()) {
    global_init_once();
    shared_->config = std::move(config);
    shared_->trust = build_trust_store();
    shared_->share = curl_share_init();
    if (shared_->share != nullptr) {
        curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

HttpAgent::~HttpAgent() {
    for (CURL* easy : shared_->idle) curl_easy_cleanup(easy);
    if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
    if (shared_->trust != nullptr) X509_STORE_free(shared_->trust);
}

const HttpAgentConfig& HttpAgent::config() const { return shared_->config; }

namespace {

std::optional<HttpFailure> invalid_header_error(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos || has_line_break(value)) {
            return other_failure("invalid request header");
        }
    }
    return std::nullopt;
}

// Where a URL points: its scheme and, for http and https, host and port
// (the default port when none is written). Empty parts when absent.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<UrlParts> url_parts(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto part = [&](CURLUPart which, unsigned flags) {
            char* text = nullptr;
            std::string out;
            if (curl_url_get(handle, which, &text, flags) == CURLUE_OK && text != nullptr) out = text;
            curl_free(text);
            return out;
        };
        parts = UrlParts{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(handle);
    return parts;
}

bool same_host(const UrlParts& a, const UrlParts& b) {
    return !a.host.empty() && equals_ignoring_ascii_case(a.host, b.host) && a.port == b.port;
}

// One hop of a request: what goes where.
struct Hop {
    std::string url;
    std::string method;
    const std::string* body = nullptr;  // none when null
    // The caller's headers go only to the host it asked for; a redirect
    // elsewhere gets none of them but a User-Agent of the caller's own.
    bool to_host_asked = true;
};

struct HopOutcome {
    Transfer transfer;
    CURLcode rc = CURLE_OK;
    std::string description;  // of a failure
    // Set when the answer was a redirect: the absolute target (empty when
    // its Location cannot be read).
    std::optional<std::string> redirect_to;
};

// The agent's settings, the same for every hop; `time_left` of the whole
// request bounds this hop (none when it is absent).
void set_agent_options(CURL* easy, HttpAgent::Shared& shared, std::optional<std::chrono::milliseconds> time_left) {
    const HttpAgentConfig& cfg = shared.config;
    // A URL from an outside service must never read a file or speak another
    // protocol. Redirects are followed hop by hop here, not by libcurl, so
    // that each hop is checked against the request's first address.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An HTTP/1.1 agent: libcurl would otherwise offer HTTP/2 over TLS, and
    // multiplexed connections must not be shared between threads.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, cfg.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, time_left ? static_cast<long>(time_left->count()) : 0L);
    const auto connect_timeout = time_left ? (std::min)(cfg.connect_timeout, *time_left) : cfg.connect_timeout;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (cfg.stall_time.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, cfg.stall_bytes_per_second);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg.stall_time.count()));
    }
    // Set even when empty so libcurl never consults the environment itself:
    // the proxy was read once, when the agent was made.
    curl_easy_setopt(easy, CURLOPT_PROXY, cfg.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, cfg.no_proxy.c_str());
    if (shared.share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared.share);
    // Each pooled handle keeps a few idle connections (hosts are few).
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 8L);

    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // The trust comes from the shared store (system plus SSL_CERT_FILE), so
    // libcurl's own bundle is not loaded for every connection. Builds of
    // libcurl without OpenSSL refuse the callback and verify on their own.
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpAgent::Shared::on_ssl_ctx) == CURLE_OK) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &shared);
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
}

curl_slist* header_list_for(const HttpHeaders& headers, bool to_host_asked) {
    curl_slist* list = nullptr;
    bool caller_sets_expect = false;
    for (const auto& [name, value] : headers) {
        if (!to_host_asked && !equals_ignoring_ascii_case(name, "User-Agent")) continue;
        if (equals_ignoring_ascii_case(name, "Expect")) caller_sets_expect = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    // No 100-continue round trip before bodies.
    if (!caller_sets_expect) list = curl_slist_append(list, "Expect:");
    return list;
}

void set_method_and_body(CURL* easy, const std::string& method, const std::string* body) {
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body != nullptr || method == "POST") {
        static const std::string no_body;
        const std::string& sent = body != nullptr ? *body : no_body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent.c_str());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

HopOutcome perform_hop(CURL* easy, const Hop& hop, const HttpRequest& request, HttpAgent::Shared& shared,
                       std::optional<std::chrono::milliseconds> time_left) {
    HopOutcome out;
    Transfer& t = out.transfer;
    t.easy = easy;
    t.request = &request;
    // Options go, live connections and caches stay.
    curl_easy_reset(easy);
    set_agent_options(easy, shared, time_left);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
    curl_slist* header_list = header_list_for(request.headers, hop.to_host_asked);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    set_method_and_body(easy, hop.method, hop.body);
    const std::stop_token stop = current_worker_stop_token();
    if (stop.stop_possible()) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_transfer_tick);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }

    out.rc = curl_easy_perform(easy);
    t.response.status = response_code(easy);
    out.description = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(out.rc));
    if (is_redirect(t.response.status, t.response)) {
        char* target = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
        out.redirect_to = target != nullptr ? std::string(target) : std::string();
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(header_list);
    return out;
}

// The hop a redirect leads to, or why it is not taken. A request that
// started on HTTPS stays on HTTPS; one that started on plain HTTP (emote
// images some services name that way) may move to either.
std::variant<Hop, HttpFailure> redirected_hop(const Hop& from, long status, const std::string& target,
                                              const UrlParts& asked) {
    const std::optional<UrlParts> to = target.empty() ? std::nullopt : url_parts(target);
    if (!to) return other_failure("refused a redirect to an address that cannot be read");
    const bool to_https = equals_ignoring_ascii_case(to->scheme, "https");
    if (!to_https && !equals_ignoring_ascii_case(to->scheme, "http"))
        return other_failure("refused a redirect to a protocol other than HTTP or HTTPS");
    if (equals_ignoring_ascii_case(asked.scheme, "https") && !to_https)
        return other_failure("refused a redirect from HTTPS to plain HTTP");

    Hop next{target, from.method, from.body, same_host(asked, *to)};
    // As browsers do: 303 asks for a GET, and 301 and 302 turn a POST into one.
    if ((status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body = nullptr;
    }
    return next;
}

// What the last hop's answer gives the caller: the response, with a body
// that could not be read reported beside its status; a transport failure
// when no response arrived.
HttpResult response_of(HopOutcome outcome, const HttpRequest& request) {
    Transfer& t = outcome.transfer;
    if (t.stopped_at_error_status) {
        t.response.body.clear();
        return std::move(t.response);
    }
    if (outcome.rc == CURLE_OK) return std::move(t.response);
    if (t.over_limit || outcome.rc == CURLE_FILESIZE_EXCEEDED) {
        t.response.body.clear();
        t.response.body_error = HttpFailure{HttpFailureKind::BodyTooLarge, limit_error(request.body_limit), 0, {}};
        return std::move(t.response);
    }
    const HttpFailureKind kind = failure_kind_of(outcome.rc);
    if (t.response.status != 0) {
        // The status line arrived; the body did not (cut off, timed out).
        t.response.body.clear();
        const bool timed_out = kind == HttpFailureKind::Timeout;
        t.response.body_error = HttpFailure{timed_out ? kind : HttpFailureKind::BodyCutShort,
                                            std::move(outcome.description), 0, {}};
        return std::move(t.response);
    }
    return HttpFailure{kind, std::move(outcome.description), 0, {}};
}

// A redirect that cannot be followed leaves no response behind: its
// description is the result, never the redirect's own status.
HttpResult follow_redirects(CURL* easy, const HttpRequest& request, HttpAgent::Shared& shared) {
    const HttpAgentConfig& cfg = shared.config;
    const bool limited = cfg.total_timeout > std::chrono::milliseconds::zero();
    const auto deadline = std::chrono::steady_clock::now() + cfg.total_timeout;
    const std::optional<UrlParts> asked = url_parts(request.url);
    Hop hop{request.url, request.method, request.body ? &*request.body : nullptr, true};
    for (int redirects = 0;; ++redirects) {
        std::optional<std::chrono::milliseconds> left;
        if (limited) {
            left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (*left <= std::chrono::milliseconds::zero())
                return HttpFailure{HttpFailureKind::Timeout,
                                   "timed out after " + std::to_string(cfg.total_timeout.count()) +
                                       " ms following redirects",
                                   0,
                                   {}};
        }
        HopOutcome outcome = perform_hop(easy, hop, request, shared, left);
        if (!outcome.redirect_to) return response_of(std::move(outcome), request);
        if (redirects == cfg.max_redirects)
            return other_failure("more than " + std::to_string(cfg.max_redirects) + " redirects");
        if (!asked) return other_failure("refused a redirect from an address that cannot be read");
        auto next = redirected_hop(hop, outcome.transfer.response.status, *outcome.redirect_to, *asked);
        if (auto* refused = std::get_if<HttpFailure>(&next)) return std::move(*refused);
        hop = std::move(std::get<Hop>(next));
    }
}

}  // namespace

HttpResult HttpAgent::send(const HttpRequest& request) const {
    if (auto error = invalid_header_error(request.headers)) return std::move(*error);
    CURL* easy = shared_->acquire();
    if (easy == nullptr) return other_failure("could not start a request");
    HttpResult result = follow_redirects(easy, request, *shared_);
    shared_->release(easy);
    return result;
}

const HttpAgent& SharedHttpAgent::get() const {
    // A function-local static is initialised once; a thread that arrives
    // while another builds it waits for it. Never destroyed: workers are not
    // joined and may still be inside a request while the process exits.
    static const HttpAgent* const agent = new HttpAgent(http_agent_config_from_env());
    return *agent;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

HttpFailure http_status_failure(const HttpResponse& response) {
    HttpFailure failure{HttpFailureKind::Status, "HTTP " + std::to_string(response.status), response.status, {}};
    if (auto value = response.header("Retry-After"))
        failure.retry_after = parse_retry_after(*value, std::chrono::system_clock::now());
    return failure;
}

std::optional<HttpFailure> http_response_failure(const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return http_status_failure(response);
    return response.body_error;
}

bool http_failure_is_passing(const HttpFailure& failure) {
    switch (failure.kind) {
        case HttpFailureKind::Resolve:
        case HttpFailureKind::Connect:
        case HttpFailureKind::Tls:
        case HttpFailureKind::Timeout:
        case HttpFailureKind::BodyCutShort:
            return true;
        case HttpFailureKind::Status:
            return failure.status == 408 || failure.status == 425 || failure.status == 429 ||
                   (failure.status >= 500 && failure.status <= 599);
        case HttpFailureKind::BodyTooLarge:
        case HttpFailureKind::BadBody:
        case HttpFailureKind::Other:
            return false;
    }
    return false;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
    value = trim_ascii_start(trim_ascii_end(value, OPTIONAL_WHITE_SPACE), OPTIONAL_WHITE_SPACE);
    if (value.empty()) return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (std::all_of(value.begin(), value.end(), digit)) {
        // More digits than any wait worth keeping: a year is eight of them.
        constexpr std::size_t MAX_DIGITS = 12;
        if (value.size() > MAX_DIGITS) return std::chrono::seconds(999'999'999'999);
        long long seconds = 0;
        for (char c : value) seconds = seconds * 10 + (c - '0');
        return std::chrono::seconds(seconds);
    }
    // Dates have letters; a number with a sign or a point is neither form.
    if (!std::any_of(value.begin(), value.end(), letter)) return std::nullopt;
    const std::string date(value);
    const time_t at = curl_getdate(date.c_str(), nullptr);
    if (at == -1) return std::nullopt;
    // In seconds: the clock's own unit cannot hold every date a server may name.
    const auto now_seconds = std::chrono::ceil<std::chrono::seconds>(now.time_since_epoch());
    const std::chrono::seconds left = std::chrono::seconds(static_cast<long long>(at)) - now_seconds;
    return std::max(left, std::chrono::seconds(0));
}

namespace {
HttpText text_failure(HttpFailure failure) { return HttpText{std::string(), std::move(failure)}; }
HttpFailure bad_body(std::string text) { return HttpFailure{HttpFailureKind::BadBody, std::move(text), 0, {}}; }
}  // namespace

HttpText http_get_text(const HttpAgent& agent, std::string_view url, const HttpHeaders& headers) {
    HttpRequest request;
    request.url = std::string(url);
    request.headers = headers;
    request.body_limit = HTTP_TEXT_LIMIT;
    HttpResult result = agent.send(request);
    if (auto* err = std::get_if<HttpFailure>(&result)) return text_failure(std::move(*err));
    auto& response = std::get<HttpResponse>(result);
    // The body is read before the status is examined: a failed read wins.
    if (response.body_error) return text_failure(std::move(*response.body_error));
    if (!is_valid_utf8(response.body)) return text_failure(bad_body("response body is not valid UTF-8"));
    if (response.status < 200 || response.status > 299) return text_failure(http_status_failure(response));
    return HttpText{std::move(response.body), std::nullopt};
}

HttpText http_get_text(std::string_view url, const HttpHeaders& headers) {
    return http_get_text(HTTP_AGENT.get(), url, headers);
}

// The reader's own text without its "[json.exception.<kind>.<id>] " tag.
std::string without_exception_tag(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    }
    return std::string(what);
}

std::variant<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        // what(): "[json.exception.parse_error.101] parse error at line 2, column 1: <description>"
        std::string what = e.what();
        std::string description = without_exception_tag(what);
        if (auto bracket = what.find("] "); bracket != std::string::npos) {
            if (auto colon = what.find(": ", bracket); colon != std::string::npos) description = what.substr(colon + 2);
        }
        static const std::regex position(R"(at line (\d+), column (\d+))");
        std::smatch m;
        if (std::regex_search(what, m, position)) {
            return description + " at line " + m[1].str() + " column " + m[2].str();
        }
        return description;
    } catch (const nlohmann::json::exception& e) {
        // Number overflow and the like: the reader gives no position.
        return without_exception_tag(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::variant<nlohmann::json, HttpFailure> http_get_json(const HttpAgent& agent, std::string_view url,
                                                        const HttpHeaders& headers) {
    HttpText text = http_get_text(agent, url, headers);
    if (!text.ok()) return std::move(*text.error);
    auto parsed = parse_json_text(text.body);
    if (auto* error = std::get_if<std::string>(&parsed)) return bad_body(std::move(*error));
    return std::get<nlohmann::json>(std::move(parsed));
}

std::variant<nlohmann::json, HttpFailure> http_get_json(std::string_view url, const HttpHeaders& headers) {
    return http_get_json(HTTP_AGENT.get(), url, headers);
}

std::variant<std::vector<std::uint8_t>, HttpFailure> http_get_bytes(
    const HttpAgent& agent, std::string_view url, std::size_t body_limit,
    std::function<void(std::size_t received)> on_body_progress) {
    HttpRequest request;
    request.url = std::string(url);
    request.body_limit = body_limit;
    request.skip_error_body = true;
    request.on_body_progress = std::move(on_body_progress);
    HttpResult result = agent.send(request);
    if (auto* err = std::get_if<HttpFailure>(&result)) return std::move(*err);
    const auto& response = std::get<HttpResponse>(result);
    if (auto failure = http_response_failure(response)) return std::move(*failure);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(response.body.data());
    return std::vector<std::uint8_t>(begin, begin + response.body.size());
}

std::variant<std::vector<std::uint8_t>, HttpFailure> http_get_bytes(std::string_view url) {
    return http_get_bytes(HTTP_AGENT.get(), url);
}

std::string url_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_percent_escape(out, c);
        }
    }
    return out;
}

}  // namespace wombly
