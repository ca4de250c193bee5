// The App's end with the real threads of this build, each caught waiting on
// a loopback peer that stalls it: the chat server that never answers the TLS
// hello, web services that never answer a request, an update site whose
// answer sends the check into its half-hour sleep. Closing has to end every
// one of those waits and join every thread, promptly.
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "app/app_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/deadline.hpp"
#include "twitch/api/services.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly::test {
namespace {

// The window side, safe to be asked for repaints by several workers at once.
class ThreadSafeGui final : public Gui {
public:
    void repaint_now() override { ++repaints; }
    void repaint_after(std::chrono::milliseconds) override { ++repaints; }
    float zoom() const override { return 1.0f; }
    void set_zoom(float) override {}
    std::optional<float> native_pixels_per_point() const override { return 1.0f; }
    void set_always_on_top(bool) override {}
    void request_attention() override {}
    bool window_focused() const override { return true; }
    WindowGeometry window_geometry() const override { return {}; }
    void install_fonts(FontDefinitions) override {}
    void set_chat_font_size(float) override {}
    void want_glyphs(std::string_view, GlyphUse) override {}
    std::vector<std::string> repaint_causes() const override { return {}; }

    std::atomic<int> repaints{0};
};

// Answers every request only when the test ends.
class StallingService {
public:
    StallingService() {
        server.fallback([this](const RecordedRequest&) {
            ++stalled;
            released.wait();
            return HttpReply::text("too late");
        });
    }
    ~StallingService() { release.set_value(); }

private:
    // Declared before the server: its handlers wait on them until it has
    // joined its threads.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

public:
    std::atomic<int> stalled{0};
    HttpServer server{(prepare_web_tests(), HttpServerOptions{.tls = &test_certs().server})};
};

using WorkerShutdown = AppTest;

TEST_F(WorkerShutdown, ClosingEndsEveryStalledWorkerAndJoinsIt) {
    WsChatServer chat;
    chat.plan_connections({WsConnectPlan::SilentTls});
    StallingService web;
    HttpServer update_site({.tls = &test_certs().server});  // no manifest: "not found" at once
    ScopedEnv chat_url(TWITCH_CHAT_URL_ENV, chat.ip_url());
    ScopedEnv youtube_url("WOMBLY_YOUTUBE_URL", web.server.base_url());
    ScopedEnv bttv_url(BTTV_URL_ENV, web.server.base_url());
    ScopedEnv ffz_url(FFZ_URL_ENV, web.server.base_url());
    ScopedEnv seventv_url(SEVENTV_URL_ENV, web.server.base_url());
    ScopedEnv update_url(UPDATE_URL_ENV, update_site.base_url());

    auto window = std::make_shared<ThreadSafeGui>();
    AppOptions options;  // the real thread starters
    options.config_dir = dir / "config";
    options.image_dir = dir / "images";
    app = App::create(window, settings_with({TabConfig{"", {SplitConfig{{twitch("alpha"), youtube("@tube")}}}}}),
                      std::move(options));
    const std::weak_ptr<Store> store = app->store;

    ASSERT_TRUE(eventually([&] { return chat.connections() >= 1; })) << "twitch-irc in its TLS handshake";
    // The global emote loader's first request and the YouTube worker's page.
    ASSERT_TRUE(eventually([&] { return web.stalled >= 2; }));
    ASSERT_TRUE(eventually([&] { return !update_site.requests().empty(); })) << "update-check off to its sleep";

    auto closed = std::async(std::launch::async, [&] { app.reset(); });
    ASSERT_EQ(closed.wait_for(WAIT_DEADLINE), std::future_status::ready) << "closing waited for a stalled worker";
    closed.get();
    // No thread of the App outlived it: none holds a share of the Store.
    EXPECT_TRUE(store.expired());
}

}  // namespace
}  // namespace wombly::test
