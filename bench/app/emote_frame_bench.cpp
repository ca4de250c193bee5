// The real program under Xvfb with software GL, in a chat full of emotes:
// four splits of 5,000 lines against loopback emote services with a world
// of 7TV, BetterTTV, FrankerFaceZ and Twitch emotes, many animated. Side by
// side in one run: CPU at live pace (43 lines a second) with every image
// dead and with the emotes drawn, at two window widths, with the main
// thread's CPU time per drawn frame; and the cost of an idle chat whose
// view shows animated emotes, with 100 and with 5,000 lines kept per split.
//
// "WOMBLY_BENCH_PROGRAM" runs another build of the program (see
// program_run.hpp), to compare with.
#include <benchmark/benchmark.h>

#include "program_run.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t LINES_PER_SPLIT = 5000;
constexpr auto LIVE_SECONDS = std::chrono::seconds(6);
constexpr auto IDLE_SECONDS = std::chrono::seconds(10);

// The program started against `world` and chatting, each shown split
// holding `lines_per_split` lines whose images, as far as the program
// asked for them, have arrived. The last lines of each split come from a
// corpus of their own, so every run shows the same lines in view.
bool start_with_emotes(bench::ProgramRun& run, benchmark::State& state, size_t lines_per_split) {
    if (!run.start_and_join(state)) return false;
    constexpr size_t SHOWN_PER_SPLIT = 60;
    ChatCorpus shown(99, run.world->vocabulary(bench::ProgramRun::WORLD_CODES_IN_CHAT));
    run.send_lines(run.corpus, 4 * (lines_per_split - SHOWN_PER_SPLIT));
    run.send_lines(shown, 4 * SHOWN_PER_SPLIT);
    if (!run.wait_until_images_settle()) {
        state.SkipWithError("the program kept asking for images");
        return false;
    }
    return true;
}

struct Measured {
    bench::ThreadCpu cpu;  // shares of one core
    std::vector<bench::FrameRecord> frames;
    double seconds = 0.0;
};

// CPU shares and frames of the program while `work` runs.
template <typename Work>
Measured measure(bench::ProgramRun& run, Work work) {
    const size_t first = run.frames_so_far();
    const bench::ThreadCpu before = run.cpu();
    const auto begin = bench::Clock::now();
    work();
    const bench::ThreadCpu after = run.cpu();
    Measured m;
    m.seconds = std::chrono::duration<double>(bench::Clock::now() - begin).count();
    m.cpu = {(after.total - before.total) / m.seconds, (after.main - before.main) / m.seconds,
             (after.rasterizer - before.rasterizer) / m.seconds};
    m.frames = run.frames_since(first);
    return m;
}

void report(benchmark::State& state, const bench::ProgramRun& run, const Measured& m) {
    std::vector<double> drawn_ms;
    for (const bench::FrameRecord& f : m.frames)
        if (f.rendered) drawn_ms.push_back(f.cpu_ms);
    state.counters["cpu_percent_of_core"] = 100.0 * m.cpu.total;
    state.counters["main_thread_percent"] = 100.0 * m.cpu.main;
    state.counters["rasterizer_percent"] = 100.0 * m.cpu.rasterizer;
    state.counters["frames_per_s"] = double(m.frames.size()) / m.seconds;
    state.counters["drawn_per_s"] = double(drawn_ms.size()) / m.seconds;
    state.counters["drawn_p50_ms"] = bench::percentile(drawn_ms, 0.5);
    state.counters["drawn_p95_ms"] = bench::percentile(drawn_ms, 0.95);
    state.counters["drawn_max_ms"] = bench::percentile(drawn_ms, 1.0);
    state.counters["images_asked"] = double(run.world->image_requests());
    state.counters["rss_mib"] = bench::resident_mib(run.program.pid());
}

// Range 0 is the window width; range 1 is 0 with every image dead, 1 with
// the emotes drawn.
void BM_HostEmotesAtLivePace(benchmark::State& state) {
    EmoteWorld world({.images_alive = state.range(1) != 0});
    bench::ProgramRun run(int(state.range(0)), &world);
    if (!start_with_emotes(run, state, LINES_PER_SPLIT)) return;
    Measured m;
    for (auto _ : state) {
        run.cpu_share_while_chatting(43.0, 1s, false);  // the first screen settles
        m = measure(run, [&] { run.cpu_share_while_chatting(43.0, LIVE_SECONDS, false); });
    }
    report(state, run, m);
}
BENCHMARK(BM_HostEmotesAtLivePace)
    ->ArgNames({"width", "images"})
    ->Args({460, 0})
    ->Args({460, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// No new lines; the animated emotes in view go on playing. Range 0 is the
// lines kept per split.
void BM_HostIdleAnimatedEmotes(benchmark::State& state) {
    EmoteWorld world;
    bench::ProgramRun run(460, &world);
    if (!start_with_emotes(run, state, size_t(state.range(0)))) return;
    Measured m;
    for (auto _ : state) m = measure(run, [] { std::this_thread::sleep_for(IDLE_SECONDS); });
    report(state, run, m);
}
BENCHMARK(BM_HostIdleAnimatedEmotes)->ArgName("rows")->Arg(100)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wombly::test
