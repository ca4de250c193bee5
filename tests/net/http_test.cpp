/*
 * Checks the HTTP layer end to end against local HttpServer peers: the get helpers for text, bytes
 * and JSON, the shared HTTP_AGENT and agents built from their own HttpAgentConfig, redirects, TLS,
 * failure kinds, and the plain helpers for JSON, URL encoding, Retry-After and proxy settings. A
 * global environment prepares the process before any test, and each test builds its own servers,
 * sends through a helper or send(), then reads back the servers' recorded requests and connection
 * counts to see what reached the wire. Results come as variants (index 0 success, 1 failure) or as
 * HttpText with an optional error; the error_of overloads flatten all of them to one string, with
 * "<no error>" for a success.
 */
#include "net/http.hpp"

#include "base/worker.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "support/deadline.hpp"
#include "support/patient_http_agent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <cstdlib>
#include <set>
#include <thread>

namespace wombly {
namespace {

using test::HttpReply;
using test::HttpServer;
using test::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test process starts with no proxy and the test CA trusted, before the
// shared agent can be made.
class CleanNetworkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        test::prepare_web_tests();
    }
};
// Registered during static initialization, so it is in place before the test runner starts; gtest
// takes ownership of the environment.
const auto* const clean_environment = ::testing::AddGlobalTestEnvironment(new CleanNetworkEnvironment);

// For results whose failure is a plain string, such as parse_json_text: index 1 is the error. The
// "<no error>" sentinel lets a check say only that some error occurred, without fixing its
// wording.
template <class T>
std::string error_of(const std::variant<T, std::string>& result) {
    if (result.index() == 1) return std::get<1>(result);
    return "<no error>";
}
// For results whose failure is an HttpFailure; only its text is kept, so checks on kind or status
// need the failure itself.
template <class T>
std::string error_of(const std::variant<T, HttpFailure>& result) {
    if (auto* failure = std::get_if<HttpFailure>(&result)) return failure->text;
    return "<no error>";
}
// HttpText reports failure through an optional error rather than a variant index.
std::string error_of(const HttpText& result) { return result.error ? result.error->text : "<no error>"; }

// Short time-outs, for the checks whose point is that a request times out.
const HttpAgent& quick_agent() {
    // Built once, on first use, by an immediately called lambda; a function-local static is
    // initialised once even across threads. Both limits sit well under the 3000 ms delays of the
    // slow routes below, so those requests end by time-out rather than by an answer.
    static HttpAgent agent([] {
        HttpAgentConfig config;
        config.total_timeout = std::chrono::milliseconds(600);
        config.connect_timeout = std::chrono::milliseconds(400);
        return config;
    }());
    return agent;
}

// For checks that expect a request to be refused at once: a short time-out
// could also end it before the peer has even recorded it.
const HttpAgent& patient_agent() { return test::patient_http_agent(); }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Only the helpers turn a non-2xx status into an error, with text "HTTP <code>"; send() hands the
// 404 back as an ordinary response at index 0, with its body and headers.
TEST(HttpHelpers, ErrorStatusIsHttpCodeButTheAgentReturnsTheResponse) {
    HttpServer server;
    server.route("GET", "/missing", [](const RecordedRequest&) { return HttpReply::text("no such thing", 404); });
    server.route("GET", "/teapot", [](const RecordedRequest&) { return HttpReply::text("", 418); });
    server.route("GET", "/moved", [](const RecordedRequest&) { return HttpReply::text("gone", 301); });

    for (const auto& [path, code] : {std::pair{"/missing", "404"}, {"/teapot", "418"}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_of(http_get_text(server.url(path))), std::string("HTTP ") + code);
        EXPECT_EQ(error_of(http_get_bytes(server.url(path))), std::string("HTTP ") + code);
        EXPECT_EQ(error_of(http_get_json(server.url(path))), std::string("HTTP ") + code);
    }
    // A 3xx without Location is a final answer, not a success.
    EXPECT_EQ(error_of(http_get_text(server.url("/moved"))), "HTTP 301");

    // Straight through the agent, not a helper, to see the raw response.
    HttpRequest direct;
    direct.url = server.url("/missing");
    auto result = HTTP_AGENT.send(direct);
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    const auto& response = std::get<HttpResponse>(result);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
    // The lower-case name still finds the reply's Content-Type, so header lookup on a response
    // ignores case.
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
}

TEST(HttpHelpers, SuccessfulBodies) {
    HttpServer server;
    // Built with an explicit length of 10: the literal holds a NUL byte, and the const char*
    // constructor would stop there.
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
    server.route("GET", "/text", [](const RecordedRequest&) { return HttpReply::text("h\xC3\xA9llo \xF0\x9F\x98\x80"); });
    // A 204 with no body counts as a success with empty text.
    server.route("GET", "/empty", [](const RecordedRequest&) { return HttpReply::text("", 204); });
    server.route("GET", "/bin", [&](const RecordedRequest&) { return HttpReply::bytes(binary, "image/png"); });

    auto text = http_get_text(server.url("/text"));
    ASSERT_TRUE(text.ok()) << error_of(text);
    EXPECT_EQ(text.body, "h\xC3\xA9llo \xF0\x9F\x98\x80");

    auto empty = http_get_text(server.url("/empty"));
    ASSERT_TRUE(empty.ok()) << error_of(empty);
    EXPECT_EQ(empty.body, "");

    auto bytes = http_get_bytes(server.url("/bin"));
    ASSERT_EQ(bytes.index(), 0u) << error_of(bytes);
    EXPECT_EQ(std::string(std::get<0>(bytes).begin(), std::get<0>(bytes).end()), binary);
}

// The limit must hold however the body is delimited: libcurl's own check
// only sees Content-Length.
TEST(HttpHelpers, BodyLimitsHoldForEveryDelivery) {
    HttpServer server;
    // One byte past the limit and exactly at it, to pin down that the limit itself is allowed.
    const std::string just_over = repeat('a', HTTP_TEXT_LIMIT + 1);
    const std::string at_limit = repeat('b', HTTP_TEXT_LIMIT);
    const std::string over_bytes = repeat('c', HTTP_BYTES_LIMIT + 1);
    // Length sends a Content-Length header, Chunked sets chunked, UntilClose sends no length, so
    // the body ends when the connection closes.
    enum class Delivery { Length, Chunked, UntilClose };
    Delivery delivery = Delivery::Length;
    // Captures delivery by reference, so each route builds its reply in whatever mode the loop
    // below has set when the request arrives.
    auto reply_with = [&](const std::string& body) {
        HttpReply r = HttpReply::text(body);
        r.chunked = delivery == Delivery::Chunked;
        r.no_length = delivery == Delivery::UntilClose;
        // 1 << 20 is 1048576 bytes per piece, so a body over the text limit reaches the client in
        // several writes rather than one.
        r.piece_size = 1 << 20;
        return r;
    };
    server.route("GET", "/over", [&](const RecordedRequest&) { return reply_with(just_over); });
    server.route("GET", "/at", [&](const RecordedRequest&) { return reply_with(at_limit); });
    server.route("GET", "/huge", [&](const RecordedRequest&) { return reply_with(over_bytes); });

    for (Delivery d : {Delivery::Length, Delivery::Chunked, Delivery::UntilClose}) {
        delivery = d;
        SCOPED_TRACE(static_cast<int>(d));
        // The expected message carries a fixed byte count, so it must change together with the
        // limit the text helper reports.
        EXPECT_THAT(error_of(http_get_text(server.url("/over"))), HasSubstr("larger than 16777216 bytes"));
        auto at = http_get_text(server.url("/at"));
        ASSERT_TRUE(at.ok()) << error_of(at);
        EXPECT_EQ(at.body.size(), HTTP_TEXT_LIMIT);

        // The same body is fine for the bytes helper, whose limit is larger; only /huge, one byte
        // over that limit, fails it.
        auto bytes = http_get_bytes(server.url("/over"));
        ASSERT_EQ(bytes.index(), 0u) << error_of(bytes);
        EXPECT_EQ(std::get<0>(bytes).size(), HTTP_TEXT_LIMIT + 1);
        EXPECT_THAT(error_of(http_get_bytes(server.url("/huge"))), HasSubstr("larger than 33554432 bytes"));
    }

    // A caller-chosen limit on the agent reports the read failure beside the status.
    HttpRequest small;
    small.url = server.url("/at");
    small.body_limit = 1000;
    auto result = HTTP_AGENT.send(small);
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
    EXPECT_THAT(std::get<HttpResponse>(result).body_error.value_or(HttpFailure{}).text, HasSubstr("larger than 1000 bytes"));
    EXPECT_EQ(std::get<HttpResponse>(result).body, "");
}

// Text reads the body before the status; bytes looks at the status first.
TEST(HttpHelpers, OrderOfBodyAndStatusChecks) {
    HttpServer server;
    server.route("GET", "/bad-utf8-500", [](const RecordedRequest&) { return HttpReply::text("caf\xE9", 500); });
    server.route("GET", "/bad-utf8-200", [](const RecordedRequest&) { return HttpReply::text("caf\xE9"); });
    server.route("GET", "/big-404", [](const RecordedRequest&) { return HttpReply::text(repeat('x', HTTP_BYTES_LIMIT + 1), 404); });

    // The text helper checks UTF-8 even on a 500, so the body error wins over the status.
    EXPECT_THAT(error_of(http_get_text(server.url("/bad-utf8-500"))), HasSubstr("UTF-8"));
    EXPECT_THAT(error_of(http_get_text(server.url("/bad-utf8-200"))), HasSubstr("UTF-8"));
    // The bytes helper looks at the status first, and a 200 with the same four bytes passes
    // untouched.
    EXPECT_EQ(error_of(http_get_bytes(server.url("/bad-utf8-500"))), "HTTP 500");
    auto bytes = http_get_bytes(server.url("/bad-utf8-200"));
    ASSERT_EQ(bytes.index(), 0u);
    EXPECT_EQ(std::get<0>(bytes).size(), 4u);

    // A 404 whose body is over the bytes limit: the bytes helper reports the status without
    // reading that far, while the text helper meets the size limit first.
    EXPECT_EQ(error_of(http_get_bytes(server.url("/big-404"))), "HTTP 404");
    EXPECT_THAT(error_of(http_get_text(server.url("/big-404"))), HasSubstr("larger than"));
}

TEST(HttpHelpers, JsonBodies) {
    HttpServer server;
    // A trailing newline after one document still parses.
    server.route("GET", "/ok", [](const RecordedRequest&) { return HttpReply::json("{\"data\":[1,2]}\n"); });
    server.route("GET", "/two", [](const RecordedRequest&) { return HttpReply::json("{\"a\":1}\n{\"b\":2}"); });
    server.route("GET", "/err", [](const RecordedRequest&) { return HttpReply::json("{\"message\":\"x\"}", 401); });

    auto ok = http_get_json(server.url("/ok"));
    ASSERT_EQ(ok.index(), 0u) << error_of(ok);
    EXPECT_EQ(std::get<0>(ok)["data"][1], 2);
    // The second document is the error, reported at its own line and column.
    EXPECT_THAT(error_of(http_get_json(server.url("/two"))), testing::EndsWith(" at line 2 column 1"));
    // A JSON error body on a 401 gives the status, not the parsed body.
    EXPECT_EQ(error_of(http_get_json(server.url("/err"))), "HTTP 401");
}

TEST(HttpHelpers, JsonParseErrors) {
    struct Case {
        std::string text;
        std::string ends_with;  // empty: parses
    };
    const std::vector<Case> cases = {
        {"{\"a\": [1, 2]} \r\n\t ", ""},
        {"\"just a string\"", ""},
        {"{\"a\":1} {\"b\":2}", " at line 1 column 9"},
        {"{\"a\":1}\n\n  x", " at line 3 column 3"},
        {"{\"a\":", " at line 1 column 6"},
        {"", " at line 1 column 1"},
        {"{\"a\":tru}", " at line 1 column 9"},
        // No position from the reader: its description alone.
        {"[1e999]", "number overflow parsing '1e999'"},
    };
    // Positions count from 1 and point at the first byte the reader rejects: with two objects on
    // one line, the second brace is byte 9 (seven bytes of the first object and one space), hence
    // column 9; the unfinished five-byte object fails at column 6, one past its end; the
    // misspelled true fails at its closing brace, column 9.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = parse_json_text(c.text);
        if (c.ends_with.empty()) {
            EXPECT_EQ(result.index(), 0u) << error_of(result);
        } else {
            // Each case with an expected ending must fail; the two checks below make sure the text
            // is neither the reader's raw exception text nor a bare position with no description.
            ASSERT_EQ(result.index(), 1u);
            EXPECT_THAT(std::get<1>(result), testing::EndsWith(c.ends_with));
            // The reader's description, not its internal exception prefix.
            EXPECT_THAT(std::get<1>(result), testing::Not(HasSubstr("json.exception")));
            EXPECT_THAT(std::get<1>(result), testing::Not(StartsWith(" at line")));
        }
    }
}

// The cases expect letters, digits and -._~ to pass unchanged and every other byte shown, NUL and
// high bytes included, to become %XX with upper-case hex, one escape per byte; the empty string
// stays empty.
TEST(HttpHelpers, UrlEncode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"/", "%2F"},
        {"%", "%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"a b&c=d+e?f#g", "a%20b%26c%3Dd%2Be%3Ff%23g"},
        {"\r\n", "%0D%0A"},
        {std::string("\0\xFF", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

TEST(HttpAgent, SendsUserAgentAndHeadersInOrder) {
    HttpServer server;
    server.route("GET", "/h", [](const RecordedRequest&) { return HttpReply::text("ok"); });
    // Three caller headers in a set order, one of them with an empty value.
    auto r = http_get_text(server.url("/h"), {{"Client-Id", "abc"}, {"Authorization", "Bearer t"}, {"X-Empty", ""}});
    ASSERT_TRUE(r.ok()) << error_of(r);
    // A caller User-Agent next to a cookie, to check replacement rather than addition.
    r = http_get_text(server.url("/h"), {{"User-Agent", "Mozilla/5.0 test"}, {"Cookie", "SOCS=CAI"}});
    ASSERT_TRUE(r.ok()) << error_of(r);
    ASSERT_EQ(http_get_bytes(server.url("/h")).index(), 0u);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("User-Agent"), HTTP_USER_AGENT);
    // A header with an empty value is still sent, and arrives present but empty.
    EXPECT_EQ(requests[0].header("X-Empty"), "");
    std::vector<std::string> names;
    // Only the caller's three names are picked out, since the agent adds headers of its own around
    // them; their relative order must match the order given.
    for (const auto& [name, value] : requests[0].headers) {
        if (name == "Client-Id" || name == "Authorization" || name == "X-Empty") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Client-Id", "Authorization", "X-Empty"}));
    // A listed User-Agent replaces the agent's own rather than adding a second.
    int user_agents = 0;
    for (const auto& [name, value] : requests[1].headers) user_agents += name == "User-Agent";
    EXPECT_EQ(user_agents, 1);
    EXPECT_EQ(requests[1].header("User-Agent"), "Mozilla/5.0 test");
    // The third request, from the bytes helper with no headers, has the agent's own User-Agent
    // again, so an override never sticks to the shared agent.
    EXPECT_EQ(requests[2].header("User-Agent"), HTTP_USER_AGENT);
    // No Expect header goes out, so a request body is not held back waiting for a 100-continue
    // answer.
    EXPECT_FALSE(requests[0].header("Expect").has_value());
}

TEST(HttpAgent, PostAndDeleteWithJsonBodies) {
    HttpServer server;
    server.route("POST", "/helix/moderation/bans", [](const RecordedRequest&) {
        return HttpReply::json(R"({"error":"Bad Request","status":400,"message":"user is already banned"})", 400);
    });
    server.route("DELETE", "/helix/moderation/chat", [](const RecordedRequest&) { return HttpReply::text("", 204); });
    // Echoes the received body length, so the client can check that the whole body arrived.
    server.route("POST", "/big", [](const RecordedRequest& req) { return HttpReply::text(std::to_string(req.body.size())); });

    HttpRequest ban;
    ban.method = "POST";
    ban.url = server.url("/helix/moderation/bans?broadcaster_id=1&moderator_id=2");
    ban.headers = {{"Authorization", "Bearer tok"}, {"Client-Id", "cid"}, {"Content-Type", "application/json"}};
    ban.body = R"({"data":{"duration":60,"user_id":"3"}})";
    // The 400 comes back as a response with its JSON body, since send() fails only when no
    // response is had.
    auto result = HTTP_AGENT.send(ban);
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<HttpResponse>(result).status, 400);
    EXPECT_THAT(std::get<HttpResponse>(result).body, HasSubstr("user is already banned"));

    HttpRequest del;
    del.method = "DELETE";
    del.url = server.url("/helix/moderation/chat?broadcaster_id=1&moderator_id=2&message_id=abc");
    del.headers = {{"Authorization", "Bearer tok"}, {"Client-Id", "cid"}};
    result = HTTP_AGENT.send(del);
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<HttpResponse>(result).status, 204);

    // Bodies past libcurl's 100-continue threshold go out at once, whole.
    HttpRequest big;
    big.method = "POST";
    big.url = server.url("/big");
    big.headers = {{"Content-Type", "application/json"}};
    // 3 << 20 is 3145728 letters, plus two quotes: 3145730 bytes, which the /big route must echo
    // back.
    big.body = "\"" + repeat('z', 3 << 20) + "\"";
    result = HTTP_AGENT.send(big);
    ASSERT_EQ(result.index(), 0u) << error_of(result);
    EXPECT_EQ(std::get<HttpResponse>(result).body, std::to_string(big.body->size()));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    // The query string in the URL reaches the server unchanged.
    EXPECT_EQ(requests[0].query, "broadcaster_id=1&moderator_id=2");
    EXPECT_EQ(requests[0].body, R"({"data":{"duration":60,"user_id":"3"}})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), HTTP_USER_AGENT);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].query, "broadcaster_id=1&moderator_id=2&message_id=abc");
    // A DELETE with no body set arrives with an empty body.
    EXPECT_EQ(requests[1].body, "");
}

// Header values come from tokens and settings; a line break in one must not
// turn into a second header or request.
TEST(HttpAgent, RefusesHeadersThatWouldSplitTheRequest) {
    HttpServer server;
    server.route("GET", "/h", [](const RecordedRequest&) { return HttpReply::text("ok"); });
    // CR LF and a lone LF in a value, CR LF and a colon in a name, and an empty name: each could
    // break the header block if written as is.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"Authorization", "Bearer x\r\nX-Injected: 1"},
        {"Authorization", "Bearer x\nGET /other HTTP/1.1"},
        {"X-A\r\nX-B", "1"},
        {"X-Colon:", "1"},
        {"", "1"},
    };
    for (const auto& header : bad) {
        SCOPED_TRACE(header.first + "=" + header.second);
        // Each is refused with "invalid request header"; the count below shows none of them
        // reached the server as a request.
        EXPECT_THAT(error_of(http_get_text(server.url("/h"), {header})), HasSubstr("invalid request header"));
    }
    EXPECT_EQ(server.requests().size(), 0u);

    // URLs come from outside services too.
    for (const char* path : {"/h\r\nX-Injected: 1", "/h\nGET /other HTTP/1.1", "/h x"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(error_of(http_get_text(server.url(path))), "<no error>");
    }
    // Still no recorded request, so none of these URLs went out as written.
    EXPECT_EQ(server.requests().size(), 0u);
}

// Tokens and client ids travel in request headers: a redirect to another
// host or port must carry none of them, only the user agent.
TEST(HttpAgent, ARedirectElsewhereKeepsOnlyTheUserAgent) {
    HttpServer first;
    HttpServer second;
    second.route("*", "/land", [](const RecordedRequest&) { return HttpReply::text("landed"); });
    first.route("*", "/land", [](const RecordedRequest&) { return HttpReply::text("landed here"); });
    // Same host name, other port: this counts as elsewhere.
    first.route("*", "/to-port", [&](const RecordedRequest&) { return HttpReply::redirect(second.url("/land")); });
    // The same server reached by localhost instead of the host in url(): a different name counts
    // as elsewhere too.
    first.route("*", "/to-name", [&](const RecordedRequest&) { return HttpReply::redirect(first.localhost_url("/land")); });
    // A relative 307 back to the same host and port: everything the caller sent must survive.
    first.route("*", "/to-self", [&](const RecordedRequest&) { return HttpReply::redirect("/land", 307); });
    const HttpHeaders credentials = {{"Client-Id", "cid"}, {"Authorization", "Bearer secret-token"},
                                     {"Cookie", "c=1"}, {"X-Custom", "x"}};
    const struct {
        const char* path;
        bool other_host;
    } cases[] = {{"/to-port", true}, {"/to-name", true}, {"/to-self", false}};
    for (const auto& c : cases) {
        for (const bool own_agent : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (own_agent ? " with a user agent of its own" : ""));
            // Recordings are cleared each round, so index 0 and 1 below are this round's first and
            // landed requests.
            first.clear();
            second.clear();
            HttpHeaders headers = credentials;
            if (own_agent) headers.emplace_back("User-Agent", "Mozilla/5.0 test");
            auto r = http_get_text(first.url(c.path), headers);
            ASSERT_TRUE(r.ok()) << error_of(r);

            auto requests = first.requests();
            // The first request is always on first; the landed one is on second or on first, so
            // joining both lists puts it at index 1.
            for (const auto& request : second.requests()) requests.push_back(request);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].header("Client-Id"), "cid");
            const RecordedRequest& landed = requests[1];
            EXPECT_EQ(landed.path, "/land");
            for (const auto& [name, value] : credentials) {
                // Across hosts every credential header is gone; on the same host each keeps its
                // value. Client-Id on requests[0] shows the credentials were sent at the start.
                EXPECT_EQ(landed.header(name), c.other_host ? std::nullopt : std::optional<std::string>(value)) << name;
            }
            // The caller's own User-Agent follows the redirect even across hosts; without one, the
            // agent's default does.
            EXPECT_EQ(landed.header("User-Agent"), own_agent ? "Mozilla/5.0 test" : HTTP_USER_AGENT);
        }
    }
}

// A request that starts on HTTPS never continues in clear, not even after a
// hop to another HTTPS host; one that starts on plain HTTP may go either way
// (see FollowsOnlyHttpRedirectsAtMostFive).
TEST(HttpAgent, HttpsIsNeverRedirectedToPlainHttp) {
    HttpServer plain;
    // Both TLS peers use the server certificate the test environment makes trusted, so only the
    // scheme rule can fail these requests.
    HttpServer secure({.tls = &test::test_certs().server});
    HttpServer other_secure({.tls = &test::test_certs().server});
    plain.route("*", "/*", [](const RecordedRequest&) { return HttpReply::text("in clear"); });
    other_secure.route("*", "/land", [](const RecordedRequest&) { return HttpReply::text("secure"); });
    other_secure.route("*", "/down", [&](const RecordedRequest&) { return HttpReply::redirect(plain.url("/x"), 301); });
    secure.route("*", "/down", [&](const RecordedRequest&) { return HttpReply::redirect(plain.url("/x"), 307); });
    secure.route("*", "/across", [&](const RecordedRequest&) { return HttpReply::redirect(other_secure.url("/land")); });
    secure.route("*", "/across-then-down", [&](const RecordedRequest&) {
        return HttpReply::redirect(other_secure.url("/down"));
    });
    const HttpHeaders client_id = {{"Client-Id", "cid"}};

    // /down goes straight from HTTPS to HTTP with a 307; /across-then-down reaches HTTP only on
    // its second hop, from another HTTPS host with a 301.
    for (const char* path : {"/down", "/across-then-down"}) {
        SCOPED_TRACE(path);
        // The text, JSON and bytes helpers all give the same fixed message.
        for (const std::string& error : {error_of(http_get_text(secure.url(path), client_id)),
                                         error_of(http_get_json(secure.url(path), client_id)),
                                         error_of(http_get_bytes(secure.url(path)))}) {
            EXPECT_EQ(error, "refused a redirect from HTTPS to plain HTTP");
        }
        HttpRequest del;
        del.method = "DELETE";
        del.url = secure.url(path);
        del.headers = client_id;
        // send() with DELETE refuses with the same text, so the rule does not depend on the helper
        // or the method.
        EXPECT_EQ(error_of(HTTP_AGENT.send(del)), "refused a redirect from HTTPS to plain HTTP");
    }
    // The plain peer never saw even a connection: the hop is refused before connecting, not after.
    EXPECT_EQ(plain.connections(), 0);

    // HTTPS to another HTTPS host is still followed.
    auto across = http_get_text(secure.url("/across"), client_id);
    ASSERT_TRUE(across.ok()) << error_of(across);
    EXPECT_EQ(across.body, "secure");
}

// The hops the agent takes itself follow the browsers' rules for methods.
TEST(HttpAgent, RedirectsKeepOrChangeTheMethodAsBrowsersDo) {
    HttpServer server;
    // Echoes method and body, so "GET " with nothing after it means the body was dropped.
    server.route("*", "/land", [](const RecordedRequest& r) { return HttpReply::text(r.method + " " + r.body); });
    for (int status : {301, 302, 303, 307, 308}) {
        server.route("*", "/s" + std::to_string(status), [status](const RecordedRequest&) {
            return HttpReply::redirect("/land", status);
        });
    }
    // 301, 302 and 303 turn POST into GET without a body; 307 and 308 keep method and body. DELETE
    // keeps itself and its body on 302 and becomes a bodyless GET only on 303.
    const struct {
        const char* method;
        int status;
        const char* landed;
    } cases[] = {
        {"POST", 301, "GET "},        {"POST", 302, "GET "},        {"POST", 303, "GET "},
        {"POST", 307, "POST {\"a\":1}"}, {"POST", 308, "POST {\"a\":1}"}, {"DELETE", 302, "DELETE {\"a\":1}"},
        {"DELETE", 303, "GET "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        HttpRequest request;
        request.method = c.method;
        request.url = server.url("/s" + std::to_string(c.status));
        request.body = R"({"a":1})";
        auto result = HTTP_AGENT.send(request);
        ASSERT_EQ(result.index(), 0u) << error_of(result);
        EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
        EXPECT_EQ(std::get<HttpResponse>(result).body, c.landed);
    }
}

// A redirect that cannot be followed leaves no response behind: the result is
// the failure's description, never the redirect's own status.
TEST(HttpAgent, RedirectsThatCannotBeFollowedAreTransportFailures) {
    HttpServer server;
    HttpServer untrusted({.tls = &test::test_certs().untrusted});
    // A server made and destroyed in this block leaves a port that was just in use and now has no
    // listener.
    std::uint16_t closed_port;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    // Redirects to itself forever, past the hop limit.
    server.route("*", "/loop", [](const RecordedRequest&) { return HttpReply::redirect("/loop"); });
    // A redirect to a scheme other than HTTP or HTTPS.
    server.route("*", "/to-file", [](const RecordedRequest&) { return HttpReply::redirect("file:///etc/hostname"); });
    server.route("*", "/to-untrusted", [&](const RecordedRequest&) {
        // A TLS peer whose certificate is not trusted.
        return HttpReply::redirect(untrusted.url("/x"), 307);
    });
    server.route("*", "/to-closed", [&](const RecordedRequest&) {
        // A port with nothing listening, reached by a 308.
        return HttpReply::redirect("http://127.0.0.1:" + std::to_string(closed_port) + "/", 308);
    });

    for (const char* path : {"/loop", "/to-file", "/to-untrusted", "/to-closed"}) {
        SCOPED_TRACE(path);
        for (const std::string& error : {error_of(http_get_text(patient_agent(), server.url(path))),
                                         error_of(http_get_bytes(patient_agent(), server.url(path)))}) {
            EXPECT_NE(error, "<no error>");
            // Whatever the failure, it must not read as a status, since the redirect's 3xx is
            // never the result.
            EXPECT_THAT(error, testing::Not(StartsWith("HTTP ")));
        }
        HttpRequest del;
        del.method = "DELETE";
        del.url = server.url(path);
        auto sent = patient_agent().send(del);
        // send() must fail with index 1 rather than return the redirect as a response; on a miss
        // the message shows the status it got.
        EXPECT_EQ(sent.index(), 1u) << "status " << (sent.index() == 0 ? std::get<0>(sent).status : 0);
    }
}

TEST(HttpAgent, FollowsOnlyHttpRedirectsAtMostFive) {
    HttpServer server;
    HttpServer tls({.tls = &test::test_certs().server});
    tls.route("GET", "/secure", [](const RecordedRequest&) { return HttpReply::text("secure"); });
    server.route("GET", "/hop*", [&](const RecordedRequest& req) {
        // "/hopN" gives N from the fifth character on; each hop redirects to N-1 and /hop0
        // answers, so /hopN takes N redirects. For /hop5 that is exactly the five allowed; /hop6
        // is one too many.
        int n = std::stoi(req.path.substr(4));
        if (n == 0) return HttpReply::text("landed");
        HttpReply r = HttpReply::redirect("/hop" + std::to_string(n - 1));
        r.body = "moved along";  // a redirect's own body is never the result
        return r;
    });
    server.route("GET", "/to-file", [](const RecordedRequest&) { return HttpReply::redirect("file:///etc/hostname"); });
    // Anything another protocol would reach; it must never see a connection.
    HttpServer elsewhere;
    // Its port is where an FTP, DICT, Gopher or Telnet connection would land if any were made.
    const std::string elsewhere_port = std::to_string(elsewhere.port());
    server.route("GET", "/to-ftp", [&](const RecordedRequest&) {
        return HttpReply::redirect("ftp://127.0.0.1:" + elsewhere_port + "/x");
    });
    server.route("GET", "/to-dict", [&](const RecordedRequest&) {
        return HttpReply::redirect("dict://127.0.0.1:" + elsewhere_port + "/d:x");
    });
    // Plain HTTP to HTTPS is allowed, the opposite of the rule checked earlier.
    server.route("GET", "/to-https", [&](const RecordedRequest&) { return HttpReply::redirect(tls.url("/secure"), 301); });

    auto five = http_get_text(server.url("/hop5"));
    ASSERT_TRUE(five.ok()) << error_of(five);
    EXPECT_EQ(five.body, "landed");
    auto five_bytes = http_get_bytes(server.url("/hop5"));
    ASSERT_EQ(five_bytes.index(), 0u) << error_of(five_bytes);
    EXPECT_EQ(std::string(std::get<0>(five_bytes).begin(), std::get<0>(five_bytes).end()), "landed");
    EXPECT_THAT(error_of(http_get_text(server.url("/hop6"))), HasSubstr("redirect"));

    auto https = http_get_text(server.url("/to-https"));
    ASSERT_TRUE(https.ok()) << error_of(https);
    EXPECT_EQ(https.body, "secure");

    // Cleared so the count below holds only the next three paths.
    server.clear();
    // The patient agent has the shared one's settings but the tests' own
    // time-outs; a protocol that slipped through would reach `elsewhere`.
    for (const char* path : {"/to-file", "/to-ftp", "/to-dict"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(http_get_text(patient_agent(), server.url(path)).ok());
        EXPECT_NE(http_get_bytes(patient_agent(), server.url(path)).index(), 0u);
    }
    // Three paths times two helpers: each request reaches the server once, and the redirect it
    // gets is not followed.
    EXPECT_EQ(server.requests().size(), 6u);
    // Given directly rather than by redirect, an upper-case scheme included; each must fail
    // without a connection to elsewhere.
    const std::vector<std::string> direct = {"file:///etc/hostname", "FILE:///etc/passwd",
                                             "ftp://127.0.0.1:" + elsewhere_port + "/",
                                             "gopher://127.0.0.1:" + elsewhere_port + "/",
                                             "telnet://127.0.0.1:" + elsewhere_port};
    for (const auto& url : direct) {
        SCOPED_TRACE(url);
        EXPECT_NE(http_get_bytes(patient_agent(), url).index(), 0u);
        EXPECT_FALSE(http_get_text(patient_agent(), url).ok());
    }
    // Not one connection of any kind reached the listener.
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpAgent, TlsTrustsTheTestCaAndRejectsBadCertificates) {
    const auto& certs = test::test_certs();
    HttpServer good({.tls = &certs.server});
    good.route("GET", "/x", [](const RecordedRequest&) { return HttpReply::text("fine"); });
    auto ok = http_get_text(good.url("/x"));
    ASSERT_TRUE(ok.ok()) << error_of(ok);
    EXPECT_EQ(ok.body, "fine");
    // Reaching the same peer by the name localhost also passes the host check.
    auto by_name = http_get_text(good.localhost_url("/x"));
    ASSERT_TRUE(by_name.ok()) << error_of(by_name);
    // An HTTP/1.1 agent: it never offers HTTP/2 in the handshake.
    for (const auto& request : good.requests()) {
        EXPECT_THAT(request.alpn_offered, testing::Not(testing::Contains("h2")));
    }

    // An untrusted issuer, a name that does not match and an expired certificate; each must fail
    // the handshake.
    for (const test::CertKey* bad : {&certs.untrusted, &certs.wrong_host, &certs.expired}) {
        HttpServer server({.tls = bad});
        server.route("GET", "/x", [](const RecordedRequest&) { return HttpReply::text("must not be read"); });
        auto text = http_get_text(server.url("/x"));
        EXPECT_FALSE(text.ok());
        // The wording comes from the TLS layer, so either word is accepted.
        EXPECT_THAT(error_of(text), testing::AnyOf(HasSubstr("certificate"), HasSubstr("SSL")));
        // The bytes helper by name fails the same way.
        EXPECT_EQ(http_get_bytes(server.localhost_url("/x")).index(), 1u);
        // The handler never ran: the failure comes before any request is sent.
        EXPECT_EQ(server.requests().size(), 0u);
    }
}

TEST(HttpAgent, FailuresBeforeAndDuringTheBodyAreErrors) {
    HttpServer server;
    server.route("GET", "/hangup", [](const RecordedRequest&) {
        HttpReply r;
        // The peer closes the connection without a reply.
        r.close_without_answer = true;
        return r;
    });
    server.route("GET", "/slow-start", [](const RecordedRequest&) {
        HttpReply r = HttpReply::text("late");
        // 3000 ms before the head, far past quick_agent's 600 ms in total.
        r.delay_before = std::chrono::milliseconds(3000);
        return r;
    });
    server.route("GET", "/slow-body", [](const RecordedRequest&) {
        HttpReply r = HttpReply::text(repeat('s', 100));
        r.piece_size = 10;
        // Ten pieces of 10 bytes, 400 ms apart, take about 3.6 s, so the head arrives but the body
        // runs out of time.
        r.delay_between = std::chrono::milliseconds(400);
        return r;
    });
    server.route("GET", "/short", [](const RecordedRequest&) {
        HttpReply r = HttpReply::text("only this");
        // Announces 100 bytes, sends only nine and closes, leaving the body short.
        r.headers.emplace_back("Content-Length", "100");
        r.close_after = true;
        return r;
    });
    server.route("GET", "/garbage", [](const RecordedRequest&) {
        HttpReply r;
        r.raw = "this is not HTTP at all\r\n\r\n";
        return r;
    });
    server.route("GET", "/bad-status", [](const RecordedRequest&) {
        HttpReply r;
        // A status line whose code is not a number.
        r.raw = "HTTP/1.1 abc Broken\r\nContent-Length: 2\r\n\r\nok";
        return r;
    });
    // A peer that never answers; the TLS request to it below can only end by a time-out.
    HttpServer silent({.silent = true});
    for (const char* path : {"/garbage", "/bad-status"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(error_of(http_get_text(quick_agent(), server.url(path))), "<no error>");
        EXPECT_NE(error_of(http_get_bytes(quick_agent(), server.url(path))), "<no error>");
    }

    EXPECT_NE(error_of(http_get_text(quick_agent(), server.url("/hangup"))), "<no error>");
    EXPECT_THAT(error_of(http_get_text(quick_agent(), server.url("/slow-start"))), HasSubstr("timed out"));
    EXPECT_THAT(error_of(http_get_bytes(quick_agent(), server.url("/slow-body"))), HasSubstr("timed out"));
    EXPECT_NE(error_of(http_get_text(quick_agent(), server.url("/short"))), "<no error>");
    EXPECT_THAT(error_of(http_get_text(quick_agent(), "https://127.0.0.1:" + std::to_string(silent.port()) + "/")),
                testing::AnyOf(HasSubstr("timed out"), HasSubstr("timeout"), HasSubstr("time out")));

    // Nothing listens on a port just released.
    std::uint16_t closed_port;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    EXPECT_NE(error_of(http_get_text(quick_agent(), "http://127.0.0.1:" + std::to_string(closed_port) + "/")),
              "<no error>");
}

// Every way a byte download can fail comes back as a kind, and the kind (with
// the status) tells a bad moment of the network or the server, worth asking
// again, from an answer that will not change.
TEST(HttpFailures, EachOutcomeHasItsKindAndSaysWhetherItPasses) {
    HttpServer server;
    // Status routes for the codes in the table below; 599 checks an unnamed 5xx code as well.
    for (int code : {400, 403, 404, 408, 410, 425, 429, 500, 502, 503, 599}) {
        server.route("GET", "/status/" + std::to_string(code),
                     [code](const RecordedRequest&) { return HttpReply::text("no", code); });
    }
    server.route("GET", "/cut", [](const RecordedRequest&) {
        HttpReply r = HttpReply::bytes("only this", "image/png");
        r.headers.emplace_back("Content-Length", "100");
        r.close_after = true;
        return r;
    });
    // The peer resets the connection instead of answering, while /hangup closes it; both count as
    // Connect failures.
    server.route("GET", "/reset", [](const RecordedRequest&) {
        HttpReply r;
        r.reset_without_answer = true;
        return r;
    });
    server.route("GET", "/hangup", [](const RecordedRequest&) {
        HttpReply r;
        r.close_without_answer = true;
        return r;
    });
    server.route("GET", "/big", [](const RecordedRequest&) { return HttpReply::bytes(repeat('b', 2000), "image/png"); });
    server.route("GET", "/late", [](const RecordedRequest&) {
        HttpReply r = HttpReply::text("late");
        r.delay_before = std::chrono::milliseconds(3000);
        return r;
    });
    server.route("GET", "/garbage", [](const RecordedRequest&) {
        HttpReply r;
        r.raw = "this is not HTTP at all\r\n\r\n";
        return r;
    });
    HttpServer untrusted({.tls = &test::test_certs().untrusted});
    std::uint16_t closed_port;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    using Kind = HttpFailureKind;
    struct Case {
        std::string url;
        Kind kind;
        long status;
        bool passing;
        // Each case uses the patient agent unless it names its own; only /late needs quick_agent's
        // short time-out.
        const HttpAgent* agent = &patient_agent();
    };
    // Passing marks a failure worth asking again: 408, 425, 429 and the 5xx codes here, and each
    // network, TLS, time-out or cut-short failure; the other 4xx, an oversized body and a reply
    // that is not HTTP are not. Status is 0 for each kind but Status.
    std::vector<Case> cases = {
        {server.url("/status/400"), Kind::Status, 400, false},
        {server.url("/status/403"), Kind::Status, 403, false},
        {server.url("/status/404"), Kind::Status, 404, false},
        {server.url("/status/408"), Kind::Status, 408, true},
        {server.url("/status/410"), Kind::Status, 410, false},
        {server.url("/status/425"), Kind::Status, 425, true},
        {server.url("/status/429"), Kind::Status, 429, true},
        {server.url("/status/500"), Kind::Status, 500, true},
        {server.url("/status/502"), Kind::Status, 502, true},
        {server.url("/status/503"), Kind::Status, 503, true},
        {server.url("/status/599"), Kind::Status, 599, true},
        {server.url("/cut"), Kind::BodyCutShort, 0, true},
        {server.url("/reset"), Kind::Connect, 0, true},
        {server.url("/hangup"), Kind::Connect, 0, true},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", Kind::Connect, 0, true},
        {"http://no-such-host.invalid/x.png", Kind::Resolve, 0, true},
        {untrusted.url("/x"), Kind::Tls, 0, true},
        {server.url("/late"), Kind::Timeout, 0, true, &quick_agent()},
        {server.url("/big"), Kind::BodyTooLarge, 0, false},
        {server.url("/garbage"), Kind::Other, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A limit of 1000 bytes, so the 2000 bytes of /big fail as BodyTooLarge.
        auto fetched = http_get_bytes(*c.agent, c.url, 1000);
        ASSERT_EQ(fetched.index(), 1u);
        const HttpFailure& failure = std::get<HttpFailure>(fetched);
        EXPECT_EQ(failure.kind, c.kind) << failure.text;
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(http_failure_is_passing(failure), c.passing);
        // Every failure has a text, whatever its kind.
        EXPECT_FALSE(failure.text.empty());
    }
}

// The text and JSON helpers fail the same way, so a caller can tell a status
// (with its code and wait) from a body it cannot use without reading a text.
TEST(HttpFailures, TextAndJsonHelpersKeepTheKindAndTheStatus) {
    HttpServer server;
    server.route("GET", "/refused", [](const RecordedRequest&) { return HttpReply::json(R"({"status":401})", 401); });
    server.route("GET", "/busy", [](const RecordedRequest&) {
        HttpReply r = HttpReply::text("busy", 503);
        r.headers.emplace_back("Retry-After", "30");
        return r;
    });
    server.route("GET", "/bad-utf8-500", [](const RecordedRequest&) { return HttpReply::text("caf\xE9", 500); });
    server.route("GET", "/two", [](const RecordedRequest&) { return HttpReply::json("{\"a\":1}\n{\"b\":2}"); });
    using Kind = HttpFailureKind;
    struct Case {
        const char* path;
        std::optional<Kind> text_kind;  // none: the text helper succeeds
        Kind json_kind;
        long status;
        std::optional<std::chrono::seconds> retry_after;
    };
    // /two is two JSON documents: valid text, so only the JSON helper fails it. The UTF-8 case
    // fails as BadBody with status 0 in both helpers although it was sent with 500, since the body
    // is checked first.
    const Case cases[] = {
        {"/refused", Kind::Status, Kind::Status, 401, std::nullopt},
        {"/busy", Kind::Status, Kind::Status, 503, std::chrono::seconds(30)},
        {"/bad-utf8-500", Kind::BadBody, Kind::BadBody, 0, std::nullopt},
        {"/two", std::nullopt, Kind::BadBody, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpText text = http_get_text(patient_agent(), server.url(c.path));
        EXPECT_EQ(text.error ? std::optional<Kind>(text.error->kind) : std::nullopt, c.text_kind) << error_of(text);
        auto json = http_get_json(patient_agent(), server.url(c.path));
        ASSERT_EQ(json.index(), 1u);
        const HttpFailure& failure = std::get<HttpFailure>(json);
        EXPECT_EQ(failure.kind, c.json_kind) << failure.text;
        EXPECT_EQ(failure.status, c.status);
        // Retry-After from the 503 comes back parsed as a wait; responses without it have none.
        EXPECT_EQ(failure.retry_after, c.retry_after);
        // A body that cannot be read as asked will read the same next time.
        EXPECT_EQ(http_failure_is_passing(failure), c.status == 503);
    }
}

TEST(HttpFailures, RetryAfterComesBackAsAWait) {
    HttpServer server;
    server.route("GET", "/busy", [](const RecordedRequest& req) {
        HttpReply r = HttpReply::text("busy", 503);
        // The query "date" picks an HTTP date far in the future instead of a count of seconds.
        r.headers.emplace_back("Retry-After", req.query == "date" ? "Fri, 31 Dec 9999 23:59:59 GMT" : "120");
        return r;
    });
    server.route("GET", "/plain", [](const RecordedRequest&) { return HttpReply::text("busy", 503); });
    auto retry_after_of = [](const std::string& url) {
        auto fetched = http_get_bytes(patient_agent(), url);
        return fetched.index() == 1 ? std::get<HttpFailure>(fetched).retry_after : std::nullopt;
    };
    EXPECT_EQ(retry_after_of(server.url("/busy")), std::chrono::seconds(120));
    // The far date gives a wait of more than a year; value_or(0) makes a missing wait fail the
    // check.
    EXPECT_GT(retry_after_of(server.url("/busy?date")).value_or(std::chrono::seconds(0)), std::chrono::hours(24 * 365));
    // A 503 without Retry-After has no wait at all.
    EXPECT_EQ(retry_after_of(server.url("/plain")), std::nullopt);
}

TEST(HttpFailures, RetryAfterValuesInEveryFormHttpAllows) {
    using std::chrono::seconds;
    // 1994-11-06 08:49:37 UTC.
    const auto now = std::chrono::system_clock::from_time_t(784111777);
    struct Case {
        const char* value;
        std::optional<seconds> wait;
    };
    // With now at 08:49:37, the dates at 08:51:37 give 120 s in all three forms and 08:00:00,
    // already past, gives 0. Blanks around a number are allowed and a count too large is capped at
    // 999'999'999'999 s; empty, negative, fractional and word values give no wait.
    const Case cases[] = {
        {"120", seconds(120)},
        {" 0 ", seconds(0)},
        {"99999999999999999999", seconds(999'999'999'999)},
        {"Sun, 06 Nov 1994 08:51:37 GMT", seconds(120)},   // the standard form
        {"Sunday, 06-Nov-94 08:51:37 GMT", seconds(120)},  // the obsolete RFC 850 form
        {"Sun Nov  6 08:51:37 1994", seconds(120)},        // C's asctime
        {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},     // already past
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value, now), c.wait) << c.value;
}

// An agent without a limit on the whole request (as the update download
// has) takes a slow body that keeps coming, reporting its progress, and
// gives up on one that stalls.
TEST(HttpAgent, AStallLimitEndsAStalledBodyButNotASlowOne) {
    HttpServer server;
    // 24 * 1024 = 24576 bytes.
    const std::string body = repeat('s', 24 * 1024);
    server.route("GET", "/slow", [&](const RecordedRequest&) {
        HttpReply r = HttpReply::bytes(body, "application/octet-stream");
        // 12 pieces of 2048 bytes: 2048 bytes per 100 ms stays far above the 1024 bytes a second
        // the stall check asks for.
        r.piece_size = 2048;
        r.delay_between = std::chrono::milliseconds(100);  // over a second in all, at 20 KiB/s
        return r;
    });
    server.route("GET", "/stalled", [&](const RecordedRequest&) {
        HttpReply r = HttpReply::bytes(body, "application/octet-stream");
        // One piece of 1024 bytes, then ten minutes of silence: well under 1024 bytes a second for
        // the 2 s the check watches.
        r.piece_size = 1024;
        r.delay_between = std::chrono::minutes(10);
        return r;
    });
    const HttpAgent agent([] {
        HttpAgentConfig config;
        // Zero leaves no limit on the whole request, so only the stall check can end /stalled.
        config.total_timeout = std::chrono::milliseconds::zero();
        config.stall_bytes_per_second = 1024;
        config.stall_time = std::chrono::seconds(2);
        return config;
    }());

    std::vector<std::size_t> progress;
    // The callback gets the running total received; it must grow in order and end at the full
    // size.
    auto slow = http_get_bytes(agent, server.url("/slow"), body.size(),
                               [&](std::size_t received) { progress.push_back(received); });
    ASSERT_EQ(slow.index(), 0u) << error_of(slow);
    EXPECT_EQ(std::get<0>(slow).size(), body.size());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), body.size());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(error_of(http_get_bytes(agent, server.url("/stalled"), body.size())), HasSubstr("too slow"));
    // The request ends no sooner than the 2 s stall window.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A request on a worker thread ends soon after the worker is asked to stop,
// wherever the peer stalls it, even with no time limit of its own that would
// ever end it.
TEST(HttpAgent, AWorkersRequestEndsWhenItIsAskedToStop) {
    const std::string body = repeat('b', 8 * 1024);
    // Counts handlers reached, so the test knows a request is in flight before asking the worker
    // to stop.
    std::atomic<int> arrived{0};
    std::promise<void> release;
    // Shared so the /no-head handler can block on it until the test ends.
    std::shared_future<void> released = release.get_future().share();
    HttpServer server;
    server.route("GET", "/no-head", [&](const RecordedRequest&) {
        ++arrived;
        released.wait();
        return HttpReply::text("late");
    });
    // Sends its head and a first piece, then waits an hour before the next, stalling mid-body.
    server.route("GET", "/stalled-body", [&](const RecordedRequest&) {
        ++arrived;
        HttpReply r = HttpReply::bytes(body, "application/octet-stream");
        r.piece_size = 1024;
        r.delay_between = std::chrono::hours(1);
        return r;
    });
    // Scope guard: a null shared_ptr whose deleter releases the /no-head handler. Declared after
    // server, it is destroyed first, so the blocked handler is freed before the server shuts down.
    auto open_server = std::shared_ptr<void>(nullptr, [&](void*) { release.set_value(); });
    const HttpAgent agent([] {
        HttpAgentConfig config;
        // Zero means no time limit on the whole request, so nothing but the stop can end these
        // requests.
        config.total_timeout = std::chrono::milliseconds::zero();
        return config;
    }());

    for (const char* path : {"/no-head", "/stalled-body"}) {
        SCOPED_TRACE(path);
        const int before = arrived.load();
        std::atomic<bool> failed{false};
        auto threads = std::make_unique<WorkerThreads>();
        // The body ignores its stop_token; the test passes only if the request ends on the
        // worker's stop by itself, leaving failed true.
        ASSERT_TRUE(threads->start([&](std::stop_token) {
            failed = http_get_bytes(agent, server.url(path)).index() == 1;
        }));
        // Waits until the handler has run, so the stop comes while the request is stuck in its
        // wait.
        ASSERT_TRUE(test::eventually([&] { return arrived > before; }));
        // Joined on another thread so a request that never ends shows up as a missed deadline
        // rather than a silent hang.
        auto joined = std::async(std::launch::async, [&] { threads->stop_and_join(); });
        EXPECT_EQ(joined.wait_for(test::WAIT_DEADLINE), std::future_status::ready);
        joined.wait();
        EXPECT_TRUE(failed);
    }
}

TEST(HttpAgent, ThreadsShareOneAgentAndItsConnections) {
    HttpServer server;
    server.route("GET", "/n", [](const RecordedRequest& req) { return HttpReply::text(req.query); });
    // 8 threads of 25 requests each: 200 in all, each with a query naming its thread and turn.
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::atomic<int> failures{0};
    std::vector<const HttpAgent*> seen(kThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            // HTTP_AGENT.get() is called from each thread; the set below must hold a single
            // address.
            seen[t] = &HTTP_AGENT.get();
            for (int i = 0; i < kEach; ++i) {
                std::string q = std::to_string(t) + "-" + std::to_string(i);
                auto r = http_get_text(server.url("/n?" + q));
                // Each body must echo its own query, which would catch answers crossing between
                // threads.
                if (!r.ok() || r.body != q) ++failures;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(std::set<const HttpAgent*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(server.count("/n"), static_cast<std::size_t>(kThreads * kEach));
    // Connections are pooled across threads rather than opened per request.
    EXPECT_LE(server.connections(), kThreads * 2);
    // A later request on a thread of its own takes a pooled connection.
    const auto before = server.connections();
    std::thread([&] { EXPECT_TRUE(http_get_text(server.url("/n?later")).ok()); }).join();
    EXPECT_EQ(server.connections(), before);
}

TEST(HttpAgentConfig, ProxyFromTheEnvironmentInOrder) {
    // Listed in order of priority, the upper-case spelling before the lower-case one for each
    // name.
    const std::vector<const char*> names = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                            "http_proxy"};
    // Each row sets the variables from `first` on; the first set one wins.
    for (std::size_t first = 0; first < names.size(); ++first) {
#ifdef _WIN32
        // Windows keeps one variable whatever the case of its name, so the
        // lower-case spelling set next replaces an upper-case one.
        if (first % 2 == 0) continue;
#endif
        // For first = 2, ALL_PROXY and all_proxy are unset and the other four set, so the value of
        // HTTPS_PROXY must come back.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i >= first) {
                setenv(names[i], (std::string("http://proxy-") + names[i] + ":8080").c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(http_agent_config_from_env().proxy, std::string("http://proxy-") + names[first] + ":8080");
    }
    // An empty value counts as unset.
    for (const char* n : names) setenv(n, (std::string("http://proxy-") + n + ":8080").c_str(), 1);
    // ALL_PROXY is set but empty, so the next name, all_proxy, wins.
    setenv("ALL_PROXY", "", 1);
#ifdef _WIN32
    // There the empty value is all_proxy's as well.
    EXPECT_EQ(http_agent_config_from_env().proxy, "http://proxy-https_proxy:8080");
#else
    EXPECT_EQ(http_agent_config_from_env().proxy, "http://proxy-all_proxy:8080");
#endif
    for (const char* n : names) unsetenv(n);
    // With none set there is no proxy: an empty string.
    EXPECT_EQ(http_agent_config_from_env().proxy, "");

    setenv("no_proxy", "lower.example", 1);
    EXPECT_EQ(http_agent_config_from_env().no_proxy, "lower.example");
    // With both spellings set, NO_PROXY is taken over no_proxy.
    setenv("NO_PROXY", "upper.example,localhost", 1);
    EXPECT_EQ(http_agent_config_from_env().no_proxy, "upper.example,localhost");
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");

    // A default-built config, not one read from the environment: 25 s in total, 10 s to connect
    // and 5 redirects, the hop count the redirect test above relies on.
    const HttpAgentConfig defaults;
    EXPECT_EQ(defaults.user_agent, "WomblyJabberloom/" + std::string(APP_VERSION));
    EXPECT_EQ(defaults.total_timeout, std::chrono::seconds(25));
    EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.max_redirects, 5);
}

}  // namespace
}  // namespace wombly
