// A small loopback HTTP/1.1 server for tests: 127.0.0.1, an ephemeral port,
// plain or TLS, one thread per connection, keep-alive, route handlers.
//
//   wombly::test::HttpServer server;                       // plain
//   wombly::test::HttpServer tls({.tls = &test_certs().server});
//   server.route("GET", "/emotes", [](const auto& req) {
//       return wombly::test::HttpReply::json(R"({"data":[]})");
//   });
//   auto url = server.url("/emotes");                     // http://127.0.0.1:port/emotes
//   ...
//   server.requests();  server.count("/emotes");
//
// Routes match the path (the target without its query) exactly, or a prefix
// when the registered path ends in "*". The method "*" matches any method.
// Unmatched requests get 404 "not found". Handlers run on connection threads
// and may be called concurrently.
//
// A request whose target is absolute ("GET http://host/x", as a client sends
// to a proxy) is routed by its path too, so the server can stand in for a
// plain-HTTP forward proxy; `target` keeps the absolute form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/deadline.hpp"

namespace wombly::test {

struct CertKey;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: "/path?query" or an absolute URL
    std::string path;    // without the query ("/path")
    std::string query;   // after "?", empty when none
    HeaderList headers;  // in the order received, names as sent
    std::string body;    // decoded when chunked
    std::chrono::steady_clock::time_point arrived;  // when the request line was read
    int connection = 0;  // 1-based number of the TCP connection it came on
    // TLS only: the application protocols (ALPN) the client offered on that
    // connection, in its order; the server never picks one, so it speaks HTTP/1.1.
    std::vector<std::string> alpn_offered;

    // First header of that name, compared ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    std::string reason;   // empty: a standard phrase for the status
    HeaderList headers;   // sent as given, after the status line
    std::string body;

    // Delivery. Content-Length is added unless `chunked`, `no_length`, or a
    // "Content-Length" header is given (which may then lie about the size).
    bool chunked = false;        // Transfer-Encoding: chunked, `piece_size` per chunk
    bool no_length = false;      // neither length nor chunks; the body ends at close
    std::size_t piece_size = 0;  // 0: the whole body in one write
    std::chrono::milliseconds delay_before{0};  // before the status line
    std::chrono::milliseconds delay_between{0}; // between pieces of the body
    bool close_without_answer = false;  // read the request, then close the socket
    bool reset_without_answer = false;  // read the request, then reset the connection
    bool close_after = false;           // send "Connection: close" and close afterwards
    // Sent verbatim instead of a formatted reply (for malformed answers);
    // the connection is closed afterwards.
    std::optional<std::string> raw;

    static HttpReply text(std::string body, int status = 200);
    static HttpReply json(std::string body, int status = 200);
    static HttpReply bytes(std::string body, std::string content_type, int status = 200);
    // 302 (or the given 3xx) with a Location header.
    static HttpReply redirect(std::string location, int status = 302);
};

using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;

struct HttpServerOptions {
    const CertKey* tls = nullptr;  // serve HTTPS with this certificate (see test_certs.hpp)
    // Accept TCP connections and never read or answer (for timeout and
    // "TLS handshake never answered" cases).
    bool silent = false;
};

// Unsets every proxy variable the shared HTTP agent reads (and NO_PROXY), so
// a test program's requests reach its loopback peers directly.
void clear_proxy_environment();

// Trusts the test CA and clears the proxy variables, once per test program;
// call it before the first TLS client is built.
void prepare_web_tests();

class HttpServer {
public:
    explicit HttpServer(HttpServerOptions options = {});
    ~HttpServer();  // stops accepting, closes every connection, joins every thread
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(std::string method, std::string path, HttpHandler handler);
    void fallback(HttpHandler handler);  // instead of the 404 for unmatched requests

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}" (or https), no trailing slash.
    std::string base_url() const;
    // base_url() + path_and_query; `path_and_query` starts with "/".
    std::string url(std::string_view path_and_query) const;
    // Same, with host "localhost" (for host-name checks of certificates).
    std::string localhost_url(std::string_view path_and_query) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(std::string_view path) const;  // requests recorded for that path
    int connections() const;  // TCP connections accepted so far
    void clear();             // forgets recorded requests and counts

    // Waits until `count(path)` reaches `n` or `timeout` passes; true when reached.
    bool wait_for(std::string_view path, std::size_t n,
                  std::chrono::milliseconds timeout = WAIT_DEADLINE) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace wombly::test
