// The whole receive path on loopback: the TLS WebSocket peer sends a burst of
// 100,000 PRIVMSG lines; counted is each line that reaches the event channel
// as UiEvent::Message (TLS, framing, IRC parsing, message building, posting).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "twitch/chat/worker.hpp"

namespace wombly {
namespace {

constexpr int BURST_LINES = 100'000;
constexpr int LINES_PER_MESSAGE = 10;

std::string burst_bytes() {
    std::string bytes;
    for (int m = 0; m < BURST_LINES / LINES_PER_MESSAGE; ++m) {
        std::string payload;
        for (int j = 0; j < LINES_PER_MESSAGE; ++j) {
            const int i = m * LINES_PER_MESSAGE + j;
            const std::string n = std::to_string(i % 5000);
            payload += "@badge-info=subscriber/12;badges=subscriber/12,premium/1;color=#1E90FF;display-name=Viewer" + n +
                       ";emotes=25:0-4;first-msg=0;id=2f1c8a5e-" + std::to_string(i) +
                       ";mod=0;room-id=12345678;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=" + n +
                       ";user-type= :viewer" + n + "!viewer" + n + "@viewer" + n +
                       ".tmi.twitch.tv PRIVMSG #bench :Kappa this is an ordinary chat line with https://example.com/x in it\r\n";
        }
        bytes += test::WsChatServer::frame(0x1, payload);
    }
    return bytes;
}

void BM_ReceivePathLinesPerSecond(benchmark::State& state) {
    test::trust_test_ca();
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");
    test::WsChatServer server;
    auto [cmd_tx, cmd_rx] = make_channel<TwitchCommand>();
    auto [ev_tx, ev_rx] = make_channel<UiEvent>();
    TwitchThreadArgs args;
    args.commands = std::move(cmd_rx);
    args.events = std::move(ev_tx);
    args.store = std::make_shared<Store>();
    args.connect.url = server.url();
    auto worker = std::async(std::launch::async, [a = std::move(args)]() mutable { twitch_chat_thread(std::move(a)); });
    // The worker ends once its command channel is gone. That has to happen
    // before the wait for it on every way out of here, or a run that gives up
    // early would wait for ever.
    struct StopWorker {
        CommandSender& commands;
        std::future<void>& worker;
        ~StopWorker() {
            commands = CommandSender();
            if (worker.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                std::fprintf(stderr, "receive path bench: the chat worker did not stop within 60 s\n");
                std::_Exit(1);
            }
        }
    } stop_worker{cmd_tx, worker};
    cmd_tx.send(TwitchCommand{TwitchCommand::Join{"bench"}});
    if (!server.wait_for_text(0, "JOIN #bench", std::chrono::seconds(30))) {
        state.SkipWithError(("the worker did not connect to " + server.url()).c_str());
        return;
    }
    const std::string bytes = burst_bytes();
    for (auto _ : state) {
        server.send_raw(0, bytes);
        // Drained the way the UI thread drains it: everything waiting, once per
        // short interval, without blocking on each line.
        int delivered = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        UiEvent e;
        while (delivered < BURST_LINES) {
            RecvStatus status;
            while ((status = ev_rx.try_recv(e)) == RecvStatus::Item)
                if (std::holds_alternative<UiEvent::Message>(e.value)) ++delivered;
            if (delivered >= BURST_LINES) break;
            if (status == RecvStatus::Disconnected || std::chrono::steady_clock::now() > give_up) {
                state.SkipWithError("lines stopped arriving");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BURST_LINES);
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BURST_LINES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceivePathLinesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace wombly
