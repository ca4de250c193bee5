// Start-up of the real program under Xvfb with software GL: from exec to the
// chat connection's WebSocket handshake, and to the first frame on screen.
// Each iteration is one start; the figures are the medians.
#include <benchmark/benchmark.h>

#include "app/program_run.hpp"

namespace wombly::test {
namespace {

void BM_HostStartUp(benchmark::State& state) {
    std::vector<double> handshake_ms, shown_ms;
    for (auto _ : state) {
        bench::ProgramRun run(460);
        if (!run.start()) {
            state.SkipWithError("the program or Xvfb is not available");
            return;
        }
        std::optional<double> handshake, shown;
        std::error_code ec;
        const auto since_exec = [&] {
            return std::chrono::duration<double, std::milli>(bench::Clock::now() - run.started_at).count();
        };
        // The host logs each frame right after its swap: the first line is
        // the first frame on screen.
        // Polled every millisecond: the shared wait's steps are too coarse here.
        const auto deadline = bench::Clock::now() + PROGRAM_DEADLINE;
        while (!(handshake && shown) && bench::Clock::now() < deadline) {
            if (!handshake && run.chat.upgraded() > 0) handshake = since_exec();
            if (!shown && std::filesystem::file_size(run.frame_log, ec) > 0 && !ec) shown = since_exec();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!(handshake && shown)) {
            state.SkipWithError("the program did not connect or draw its first frame");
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
