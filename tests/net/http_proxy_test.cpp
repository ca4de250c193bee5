// The shared agent reads its proxy once, when it is made; this program sets
// HTTPS_PROXY and NO_PROXY before that happens.
#include "net/http.hpp"

#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace wombly {
namespace {

using test::HttpReply;
using test::HttpServer;
using test::RecordedRequest;

// Peers shared by both tests; built in the environment's SetUp and dropped in TearDown, so they
// outlive every test body.
std::unique_ptr<HttpServer> proxy;
std::unique_ptr<HttpServer> later_proxy;
std::unique_ptr<HttpServer> origin;

class ProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        test::prepare_web_tests();
        proxy = std::make_unique<HttpServer>();
        later_proxy = std::make_unique<HttpServer>();
        origin = std::make_unique<HttpServer>();
        // A plain forward proxy answers absolute-form requests itself here.
        proxy->fallback([](const RecordedRequest& req) { return HttpReply::text("via proxy " + req.target); });
        // The later proxy answers with a fixed text, so a request that reached it would show in
        // the body as well as in its recorded requests.
        later_proxy->fallback([](const RecordedRequest&) { return HttpReply::text("via later proxy"); });
        origin->fallback([](const RecordedRequest&) { return HttpReply::text("direct"); });
        // Set in the environment's SetUp, ahead of every test body, so the shared agent sees this
        // proxy when it is first made; localhost is kept out of the proxy, while the host in
        // origin's url() is not.
        setenv("HTTPS_PROXY", proxy->base_url().c_str(), 1);
        setenv("NO_PROXY", "localhost", 1);
    }
    void TearDown() override {
        proxy.reset();
        later_proxy.reset();
        origin.reset();
    }
};
const auto* const proxy_environment = ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

std::string text_or_error(const HttpText& r) { return r.ok() ? r.body : "error: " + r.error->text; }

TEST(HttpAgentProxy, EveryRequestGoesThroughTheProxyReadAtStart) {
    const std::string target = origin->url("/emotes?x=1");
    EXPECT_EQ(text_or_error(http_get_text(target)), "via proxy " + target);

    // Changing the variable after the agent exists changes nothing.
    setenv("HTTPS_PROXY", later_proxy->base_url().c_str(), 1);
    // ALL_PROXY comes first in the order the environment is read, so even the strongest variable,
    // set late, is ignored.
    setenv("ALL_PROXY", later_proxy->base_url().c_str(), 1);
    EXPECT_EQ(text_or_error(http_get_text(target)), "via proxy " + target);
    auto bytes = http_get_bytes(target);
    ASSERT_EQ(bytes.index(), 0u);

    auto requests = proxy->requests();
    // Two text requests and one byte request, all answered by the first proxy.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        // The proxy sees the whole absolute URL as the target, which its fallback echoes back.
        EXPECT_EQ(r.target, target);
        EXPECT_EQ(r.header("User-Agent"), HTTP_USER_AGENT);
    }
    EXPECT_EQ(origin->requests().size(), 0u);
    EXPECT_EQ(later_proxy->requests().size(), 0u);
    unsetenv("ALL_PROXY");
}

TEST(HttpAgentProxy, HostsListedInNoProxyAreReachedDirectly) {
    EXPECT_EQ(text_or_error(http_get_text(origin->localhost_url("/direct"))), "direct");
    EXPECT_EQ(origin->count("/direct"), 1u);
    EXPECT_EQ(proxy->count("/direct"), 0u);
}

}  // namespace
}  // namespace wombly
