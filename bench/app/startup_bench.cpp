// Start-up of the real program under Xvfb with software GL: from exec to the
// chat connection's WebSocket handshake, and to the first frame on screen.
// Each iteration is one start; the figures are the medians.
#include <benchmark/benchmark.h>

#include "program_run.hpp"

namespace wombly::test {
namespace {

constexpr uint8_t CLEAR_GREY = 18;  // the window's background, #121212

void BM_HostStartUp(benchmark::State& state) {
    std::vector<double> handshake_ms, shown_ms;
    for (auto _ : state) {
        bench::ProgramRun run(460);
        if (!run.start()) {
            state.SkipWithError("the program or Xvfb is not available");
            return;
        }
        std::optional<double> handshake, shown;
        const auto since_exec = [&] {
            return std::chrono::duration<double, std::milli>(bench::Clock::now() - run.started_at).count();
        };
        const bool both = wait_until([&] {
            if (!handshake && run.chat.upgraded() > 0) handshake = since_exec();
            if (!shown) {
                auto screen = grab_screen(run.x.display());
                if (screen && screen->count(CLEAR_GREY, CLEAR_GREY, CLEAR_GREY) > 100000) shown = since_exec();
            }
            if (!handshake && run.chat.upgraded() > 0) handshake = since_exec();
            return handshake && shown;
        });
        if (!both) {
            state.SkipWithError("the program did not connect or show its window");
            return;
        }
        handshake_ms.push_back(*handshake);
        shown_ms.push_back(*shown);
    }
    state.counters["exec_to_handshake_ms"] = bench::percentile(handshake_ms, 0.5);
    state.counters["exec_to_first_frame_shown_ms"] = bench::percentile(shown_ms, 0.5);
}
BENCHMARK(BM_HostStartUp)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wombly::test
