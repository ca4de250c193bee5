// Shared set-up of the tests that run the web-service threads (Helix, emote
// services, recent messages) against loopback HTTPS peers.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "settings.hpp"
#include "store.hpp"
#include "support/counting_repainter.hpp"
#include "twitch/chat_test_env.hpp"

namespace wombly::test {

inline constexpr const char* SECRET_TOKEN = "tokenthatmuststayhidden0123";
inline constexpr const char* CLIENT_ID = "clientid42";

inline Account test_account() { return Account{"moduser", "777", SECRET_TOKEN, CLIENT_ID}; }

// What a web-service thread under test posts to: the store it fills (with
// the test account), a repainter that counts, and both ends of the event
// channel.
struct ThreadSinks {
    StorePtr store;
    std::shared_ptr<CountingRepainter> repainter = std::make_shared<CountingRepainter>();
    EventSender events;
    EventReceiver received;

    explicit ThreadSinks(bool load_recent_messages) : store(make_store(test_account(), load_recent_messages)) {
        auto [tx, rx] = make_channel<UiEvent>();
        events = std::move(tx);
        received = std::move(rx);
    }
};

// A loopback HTTPS server standing in for one service, with the service's
// URL override pointing at it for the server's lifetime.
class ServicePeer {
public:
    explicit ServicePeer(const char* env_name) : server_((prepare_web_tests(), HttpServerOptions{.tls = &test_certs().server})),
                                                  env_(env_name, server_.base_url()) {}
    HttpServer& operator*() { return server_; }
    HttpServer* operator->() { return &server_; }

private:
    HttpServer server_;
    ScopedEnv env_;
};

// Every event posted so far, without waiting.
inline std::vector<UiEvent> drain(EventReceiver& events) {
    std::vector<UiEvent> out;
    UiEvent e;
    while (events.try_recv(e) == RecvStatus::Item) out.push_back(std::move(e));
    return out;
}

inline std::vector<std::string> status_texts(const std::vector<UiEvent>& events) {
    std::vector<std::string> out;
    for (const UiEvent& e : events)
        if (auto* s = std::get_if<UiEvent::Status>(&e.value)) out.push_back(s->text);
    return out;
}

}  // namespace wombly::test
