/*
 * A loopback HTTP/1.1 server for tests, plain or TLS, that records each request and answers it
 * from registered routes. The constructor opens a listener and starts an acceptor thread;
 * accept_loop gives each connection a worker running serve, which wraps the socket in a polling
 * Stream and a buffered Reader, parses the request line, headers and body, records the request,
 * picks a handler and writes its reply through answer. State is shared by the HttpServer, the
 * acceptor and every worker, guarded by one mutex whose condition variable wakes waiters on new
 * requests, new connections and shutdown. The destructor stops everything in a fixed order:
 * acceptor, open connections, workers, then silent sockets.
 */
#include "peers/http_server.hpp"

#include "peers/test_certs.hpp"
#include "support/loopback.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif
#include <openssl/err.h>
#include <openssl/ssl.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace wombly::test {
namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127; header names match across
// case, so "content-length" finds "Content-Length".
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns the first match, so a repeated header later in the list is never seen.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Used only when a reply carries no reason of its own; an unlisted code such as 418 gets "Status".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// CR is stripped only at the end, so a value read as " chunked\r" comes out as "chunked".
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// One accepted connection, plain or TLS, on a socket that does not block:
// every read and write waits for its turn in short steps and gives up once
// the server stops. A client that keeps its connection for the next request,
// or stops reading a reply, would otherwise hold the worker in a call that
// only Linux ends when the socket is shut down.
class Stream {
public:
    // The Stream owns `ssl` and frees it, but never closes `fd`; the worker that created it closes
    // the socket after serve returns.
    Stream(int fd, SSL* ssl, const std::atomic<bool>& stopping) : fd_(fd), ssl_(ssl), stopping_(stopping) {
        set_nonblocking(fd);
    }
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The TLS handshake; false when it failed or the server stopped first.
    bool handshake() {
        // SSL_accept is retried after each wait OpenSSL asks for; on any other error the thread's
        // error queue is cleared so it does not leak into later TLS calls on this thread.
        for (;;) {
            const int rc = SSL_accept(ssl_);
            if (rc == 1) return true;
            if (!wait_for_tls(SSL_get_error(ssl_, rc))) {
                ERR_clear_error();
                return false;
            }
        }
    }

    // Bytes read, 0 at end of stream or on any failure.
    std::size_t read_some(char* buf, std::size_t cap) {
        for (;;) {
            if (ssl_) {
                const int n = SSL_read(ssl_, buf, static_cast<int>(cap));
                if (n > 0) return static_cast<std::size_t>(n);
                if (!wait_for_tls(SSL_get_error(ssl_, n))) return 0;
            } else {
                // A return of 0 means the peer closed, passed up as end of stream.
                const ssize_t n = ::recv(fd_, buf, cap, 0);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (!wait_for_socket(POLLIN)) return 0;
            }
        }
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            if (ssl_) {
                // A write that has to wait is repeated with the same bytes, as TLS requires.
                const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
                if (n > 0) {
                    data.remove_prefix(static_cast<std::size_t>(n));
                } else if (!wait_for_tls(SSL_get_error(ssl_, n))) {
                    return false;
                }
            } else {
                // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE; the
                // constructor also ignores that signal.
                const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    data.remove_prefix(static_cast<std::size_t>(n));
                } else if (n == 0 || !wait_for_socket(POLLOUT)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    // After a TLS call that could not finish: whether it may be tried again.
    bool wait_for_tls(int ssl_error) {
        // The wait follows the direction OpenSSL names, which can differ from the call made: a
        // write may need to read first.
        if (ssl_error == SSL_ERROR_WANT_READ) return wait_until(POLLIN);
        if (ssl_error == SSL_ERROR_WANT_WRITE) return wait_until(POLLOUT);
        return false;
    }
    // After a failed socket call: whether it may be tried again.
    bool wait_for_socket(short events) {
        // An interrupted call is retried at once unless the server is stopping.
        if (last_call_was_interrupted()) return !stopping_;
        return last_call_would_block() && wait_until(events);
    }
    bool wait_until(short events) {
        // Polls in 20 ms steps so a stop is noticed quickly; any non-timeout result, including an
        // error or hangup, returns true and lets the retried call report the failure itself.
        pollfd p{fd_, events, 0};
        while (!stopping_)
            if (::poll(&p, 1, 20) != 0) return true;
        return false;
    }

    int fd_;
    SSL* ssl_;
    // Refers to State::stopping; the State lives until the destructor has joined every worker.
    const std::atomic<bool>& stopping_;
};

// Buffered reader over a Stream for the request line, headers and bodies.
class Reader {
public:
    explicit Reader(Stream& stream) : stream_(stream) {}

    // A line without its CR LF; nullopt at end of stream or past `limit`.
    std::optional<std::string> line(std::size_t limit = 1 << 20) {
        for (;;) {
            // The whole unread tail is searched each time, so a CR LF split across two reads is
            // found after the next fill.
            auto pos = buf_.find("\r\n", start_);
            if (pos != std::string::npos) {
                std::string out = buf_.substr(start_, pos - start_);
                start_ = pos + 2;
                return out;
            }
            // The limit is checked before reading more, so the unread bytes can pass it by up to
            // one read (16384 bytes) before the line is refused.
            if (buf_.size() - start_ > limit) return std::nullopt;
            // A stream that ends mid-line drops the partial line.
            if (!fill()) return std::nullopt;
        }
    }

    std::optional<std::string> exactly(std::size_t n) {
        // With n of 0 nothing is read and an empty string is returned.
        while (buf_.size() - start_ < n) {
            if (!fill()) return std::nullopt;
        }
        std::string out = buf_.substr(start_, n);
        start_ += n;
        return out;
    }

private:
    bool fill() {
        // The buffer is reset only when every byte has been consumed, so unread pipelined bytes
        // are never moved.
        if (start_ > 0 && start_ == buf_.size()) {
            buf_.clear();
            start_ = 0;
        }
        char tmp[16384];
        std::size_t n = stream_.read_some(tmp, sizeof tmp);
        if (n == 0) return false;
        buf_.append(tmp, n);
        return true;
    }

    Stream& stream_;
    std::string buf_;
    std::size_t start_ = 0;
};

// Records what the client offers and picks nothing, so the connection goes
// on without an application protocol (HTTP/1.1).
int record_alpn_offer(SSL* ssl, const unsigned char**, unsigned char*, const unsigned char* in, unsigned int in_len,
                      void*) {
    // The app data is the worker's alpn_offered vector, set in serve before the handshake runs
    // this callback.
    auto* offered = static_cast<std::vector<std::string>*>(SSL_get_app_data(ssl));
    // The offer is a list of names, each led by one length byte: bytes 2,'h','2',8,"http/1.1" give
    // "h2" and "http/1.1". A length running past the end stops parsing.
    for (unsigned int i = 0; i < in_len;) {
        unsigned int len = in[i++];
        if (i + len > in_len) break;
        if (offered) offered->emplace_back(reinterpret_cast<const char*>(in + i), len);
        i += len;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

struct Route {
    std::string method;
    std::string path;
    HttpHandler handler;
};

}  // namespace

// Fields above the mutex are set by the constructor before the acceptor starts and are read
// without locking afterwards, except `stopping`, which is atomic.
struct HttpServer::State {
    HttpServerOptions options;
    SslCtxPtr ssl_ctx;
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;  // everything below
    mutable std::condition_variable changed;
    std::vector<Route> routes;
    HttpHandler fallback;
    std::vector<RecordedRequest> recorded;
    // std::less<> lets count and wait_for look up a string_view path without building a string.
    std::map<std::string, std::size_t, std::less<>> counts;
    // Sockets not yet closed; the worker and the destructor each close an fd only after erasing it
    // here under the mutex, so each is closed once.
    std::set<int> open_fds;
    struct Worker {
        std::thread thread;
        // Shared with the worker thread so accept_loop can join finished threads without blocking.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    // Connection numbers start at 1 and are stored in each recorded request.
    int connections = 0;

    // Sleeps unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds ms) {
        // A zero or negative delay takes no lock and never sleeps.
        if (ms.count() <= 0) return !stopping;
        std::unique_lock lock(mutex);
        // The predicate is checked under the mutex the destructor sets `stopping` under, so a long
        // delay ends at once on shutdown and the wake-up cannot be missed.
        return !changed.wait_for(lock, ms, [&] { return stopping.load(); });
    }

    std::optional<HttpHandler> find_route(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        // Routes are searched newest first, so a later route wins: after "/a*" then "/a/b", a
        // request for "/a/b" takes the second.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            // A method of "*" matches any method.
            if (it->method != "*" && it->method != method) continue;
            bool prefix = !it->path.empty() && it->path.back() == '*';
            bool hit = prefix ? path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0
                              : path == it->path;
            // The handler is returned as a copy and run after the lock is released, so a handler
            // may call route or fallback itself.
            if (hit) return it->handler;
        }
        if (fallback) return fallback;
        return std::nullopt;
    }

    // Called before the handler runs, so wait_for sees a request even when its reply is delayed or
    // the handler throws.
    void record(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        recorded.push_back(request);
        // Counted by path alone, without the query.
        ++counts[request.path];
        changed.notify_all();
    }

    void serve(int fd, int number);
    bool answer(Stream& stream, const HttpReply& reply, bool head);
    void accept_loop();
};

namespace {

std::optional<std::string> read_body(Reader& reader, const HeaderList& headers) {
    // Chunked encoding takes precedence over any Content-Length.
    auto te = find_header(headers, "Transfer-Encoding");
    if (te && iequals(trim(*te), "chunked")) {
        std::string body;
        for (;;) {
            auto size_line = reader.line();
            if (!size_line) return std::nullopt;
            // strtoul stops at the first non-hex character, so "1a;x=y" gives 26; an unreadable
            // size line gives 0 and ends the body.
            std::size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
            if (size == 0) {
                // Trailers up to the empty line.
                for (;;) {
                    auto trailer = reader.line();
                    if (!trailer) return std::nullopt;
                    if (trailer->empty()) return body;
                }
            }
            auto chunk = reader.exactly(size);
            if (!chunk) return std::nullopt;
            body += *chunk;
            // Consumes the line ending after the chunk data without checking it.
            if (!reader.line()) return std::nullopt;
        }
    }
    auto cl = find_header(headers, "Content-Length");
    // A request with neither header has an empty body, and the connection stays open for the next
    // one.
    if (!cl) return std::string();
    return reader.exactly(std::strtoull(cl->c_str(), nullptr, 10));
}

}  // namespace

bool HttpServer::State::answer(Stream& stream, const HttpReply& reply, bool head) {
    if (!pause(reply.delay_before)) return false;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? std::string(reason_phrase(reply.status)) : reply.reason) + "\r\n";
    // A Content-Length the handler supplied is sent as given and not added again, even when it
    // differs from the body size.
    bool has_length = find_header(reply.headers, "Content-Length").has_value();
    for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
    // 1xx, 204 and 304 replies get no added length and no body.
    bool bodyless_status = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!reply.no_length && !has_length && !bodyless_status) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    // Without a length the body ends where the connection does, so the client is told it will
    // close, and serve closes it afterwards.
    if (reply.close_after || reply.no_length) out += "Connection: close\r\n";
    out += "\r\n";
    if (!stream.write_all(out)) return false;
    // A HEAD reply carries the length of the body a GET would get, but no body.
    if (head || bodyless_status) return true;

    std::string_view body = reply.body;
    // A piece size of 0 sends the body in one write. A 10-byte body with pieces of 4 goes out as
    // 4, 4 and 2 bytes, with delay_between before the second and third.
    std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : reply.piece_size;
    bool first = true;
    while (!body.empty()) {
        if (!first && !pause(reply.delay_between)) return false;
        first = false;
        std::string_view part = body.substr(0, piece);
        body.remove_prefix(part.size());
        if (reply.chunked) {
            char size_line[32];
            // The chunk size is written in hex: 26 bytes give "1a\r\n".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
            if (!stream.write_all(size_line) || !stream.write_all(part) || !stream.write_all("\r\n")) return false;
        } else if (!stream.write_all(part)) {
            return false;
        }
    }
    // The zero-size chunk and empty trailer end the chunked body.
    if (reply.chunked && !stream.write_all("0\r\n\r\n")) return false;
    return true;
}

void HttpServer::State::serve(int fd, int number) {
    SSL* ssl = nullptr;
    std::vector<std::string> alpn_offered;
    if (ssl_ctx) {
        ssl = SSL_new(ssl_ctx.get());
        SSL_set_fd(ssl, fd);
        // Points at a local vector that lives until serve returns, which covers the handshake when
        // the ALPN callback runs.
        SSL_set_app_data(ssl, &alpn_offered);
    }
    Stream stream(fd, ssl, stopping);
    // On failure the worker lambda still closes the socket after serve returns.
    if (ssl && !stream.handshake()) return;
    Reader reader(stream);
    while (!stopping) {
        auto request_line = reader.line();
        if (!request_line) return;
        if (request_line->empty()) continue;  // tolerated stray CR LF between requests
        RecordedRequest request;
        request.arrived = std::chrono::steady_clock::now();
        request.connection = number;
        request.alpn_offered = alpn_offered;
        // The target is everything between the first and last space, so "GET /a HTTP/1.1" gives
        // "GET" and "/a"; a line with one space drops the connection. The version is not kept.
        auto sp1 = request_line->find(' ');
        auto sp2 = request_line->rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return;
        request.method = request_line->substr(0, sp1);
        request.target = request_line->substr(sp1 + 1, sp2 - sp1 - 1);
        for (;;) {
            auto header = reader.line();
            if (!header) return;
            if (header->empty()) break;
            auto colon = header->find(':');
            // Header lines without a colon are skipped.
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(header->substr(0, colon), trim(std::string_view(*header).substr(colon + 1)));
        }
        auto expect = find_header(request.headers, "Expect");
        // The interim reply goes out before the body is read, so a client that waits for it then
        // sends the body.
        if (expect && iequals(trim(*expect), "100-continue")) {
            if (!stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        auto body = read_body(reader, request.headers);
        if (!body) return;
        request.body = std::move(*body);

        std::string_view path_part = request.target;
        if (auto scheme = path_part.find("://"); scheme != std::string_view::npos && path_part.front() != '/') {
            auto slash = path_part.find('/', scheme + 3);
            path_part = slash == std::string_view::npos ? std::string_view("/") : path_part.substr(slash);
        }
        auto q = path_part.find('?');
        request.path = std::string(path_part.substr(0, q));
        request.query = q == std::string_view::npos ? std::string() : std::string(path_part.substr(q + 1));
        record(request);

        HttpReply reply;
        if (auto handler = find_route(request.method, request.path)) {
            // A handler that throws becomes a 500 reply naming the exception.
            try {
                reply = (*handler)(request);
            } catch (const std::exception& e) {
                reply = HttpReply::text(std::string("handler threw: ") + e.what(), 500);
            }
        } else {
            reply = HttpReply::text("not found", 404);
        }
        // Returns without writing; the worker then closes the socket, so the client sees the
        // connection end with no reply.
        if (reply.close_without_answer) return;
        if (reply.reset_without_answer) {
            // No lingering on close: the system answers with a reset.
            linger abort_on_close{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
            return;
        }
        // Raw bytes are written as given and the connection always ends afterwards.
        if (reply.raw) {
            stream.write_all(*reply.raw);
            return;
        }
        if (!answer(stream, reply, request.method == "HEAD")) return;
        auto conn = find_header(request.headers, "Connection");
        // SSL_shutdown sends close_notify, so the client sees a clean TLS end rather than a
        // truncated stream.
        if (reply.close_after || reply.no_length || (conn && iequals(trim(*conn), "close"))) {
            if (ssl) SSL_shutdown(ssl);
            return;
        }
    }
}

void HttpServer::State::accept_loop() {
    while (!stopping) {
        pollfd pfd{listen_fd, POLLIN, 0};
        // The 50 ms poll bounds how long a stop takes to be noticed.
        int ready = ::poll(&pfd, 1, 50);
        if (ready <= 0) continue;
        int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        // The destructor sets `stopping` under this mutex, so a connection accepted during
        // shutdown is closed here instead of starting a worker.
        if (stopping) {
            close_socket(fd);
            break;
        }
        open_fds.insert(fd);
        int number = ++connections;
        changed.notify_all();
        // A silent connection stays in open_fds with no worker; the destructor closes it after
        // joining the workers.
        if (options.silent) continue;  // held open, never read, closed at shutdown
        // Finished threads are joined as new ones start, so a long test with
        // many short connections does not pile up exited threads.
        std::erase_if(workers, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The worker erases its fd under the mutex before closing it, so the destructor never
        // closes an fd a worker has already closed.
        workers.push_back({std::thread([this, fd, number, done] {
                               serve(fd, number);
                               std::lock_guard guard(mutex);
                               if (open_fds.erase(fd) > 0) close_socket(fd);
                               *done = true;
                           }),
                           done});
    }
}

// Both spellings are removed from this process's environment so clients started by tests connect
// to loopback directly.
void clear_proxy_environment() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                             "NO_PROXY", "no_proxy"}) {
        unsetenv(name);
    }
}

// The static initializer runs once per process even when called from several threads.
void prepare_web_tests() {
    static const bool done = [] {
        trust_test_ca();
        clear_proxy_environment();
        return true;
    }();
    (void)done;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

HttpReply HttpReply::text(std::string body, int status) {
    return bytes(std::move(body), "text/plain; charset=utf-8", status);
}

HttpReply HttpReply::json(std::string body, int status) { return bytes(std::move(body), "application/json", status); }

// The header list holds only Content-Type; answer adds Content-Length when the reply is written.
HttpReply HttpReply::bytes(std::string body, std::string content_type, int status) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

// The reply has an empty body and just the Location header.
HttpReply HttpReply::redirect(std::string location, int status) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

HttpServer::HttpServer(HttpServerOptions options) : state_(std::make_shared<State>()) {
    // Ignored process-wide, so a write to a closed peer returns an error instead of ending the
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    state_->options = options;
    if (options.tls) {
        state_->ssl_ctx = make_server_ctx(*options.tls);
        // No callback argument is needed: each connection's vector is reached through its SSL's
        // app data.
        SSL_CTX_set_alpn_select_cb(state_->ssl_ctx.get(), &record_alpn_offer, nullptr);
    }
    const LoopbackListener listener = listen_on_loopback(128);
    state_->listen_fd = listener.fd;
    state_->port = listener.port;
    // The acceptor gets a raw pointer; the destructor joins it before the State can go away.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

HttpServer::~HttpServer() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // Set under the mutex so every wait in pause and wait_for sees the change or the
        // notification.
        s.stopping = true;
        s.changed.notify_all();
    }
    // The acceptor is joined first so no worker can be added after the list is taken below.
    s.acceptor.join();
    close_socket(s.listen_fd);
    std::vector<State::Worker> workers;
    {
        std::lock_guard lock(s.mutex);
        // Ends every connection at once; the worker closes its own fd.
        for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
        // Workers are joined outside the lock because each one takes the mutex as it finishes.
        workers.swap(s.workers);
    }
    for (auto& w : workers) w.thread.join();
    std::lock_guard lock(s.mutex);
    // Only silent connections remain here, since each worker erased its own fd.
    for (int fd : s.open_fds) close_socket(fd);  // silent connections
    s.open_fds.clear();
}

// May be called while the server is serving; the new route takes precedence over earlier ones for
// later requests.
void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpServer::fallback(HttpHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::base_url() const {
    return std::string(state_->ssl_ctx ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string HttpServer::url(std::string_view path_and_query) const {
    return base_url() + std::string(path_and_query);
}

// Same as url but with the host name "localhost" instead of the address.
std::string HttpServer::localhost_url(std::string_view path_and_query) const {
    return std::string(state_->ssl_ctx ? "https" : "http") + "://localhost:" + std::to_string(state_->port) +
           std::string(path_and_query);
}

// Returns a copy, so the caller may keep it while requests keep arriving.
std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::size_t HttpServer::count(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->counts.find(path);
    return it == state_->counts.end() ? 0 : it->second;
}

int HttpServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// The connection count is not reset.
void HttpServer::clear() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
    state_->counts.clear();
}

// Returns false if `path` has not been requested n times since the last clear within `timeout`;
// record wakes this wait on each new request.
bool HttpServer::wait_for(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        auto it = state_->counts.find(path);
        return it != state_->counts.end() && it->second >= n;
    });
}

}  // namespace wombly::test
