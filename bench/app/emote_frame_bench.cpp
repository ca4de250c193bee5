// The real program under Xvfb with software GL, in a chat full of emotes:
// four splits of 5,000 lines against loopback emote services with a world
// of 7TV, BetterTTV, FrankerFaceZ and Twitch emotes, many animated. Side by
// side in one run: CPU at live pace (43 lines a second) with every image
// dead and with the emotes drawn, at two window widths, with the main
// thread's CPU time per drawn frame; and the cost of an idle chat whose
// view shows animated emotes, with 100 and with 5,000 lines kept per split.
// The two programs of each pair run at once and are measured over the same
// seconds: on a shared machine the load moves between runs one after the
// other, and would move their ratio with it.
//
// "WOMBLY_BENCH_PROGRAM" runs another build of the program (see
// program_run.hpp), to compare with.
#include <benchmark/benchmark.h>

#include "app/program_run.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t LINES_PER_SPLIT = 5000;
constexpr auto LIVE_SECONDS = std::chrono::seconds(6);
constexpr auto IDLE_SECONDS = std::chrono::seconds(20);

// The program started against its emote world and chatting, each shown split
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

// CPU shares and frames of each program while `work` runs.
template <typename Work>
std::vector<Measured> measure(const std::vector<bench::ProgramRun*>& runs, Work work) {
    std::vector<size_t> first;
    std::vector<bench::ThreadCpu> before;
    for (bench::ProgramRun* run : runs) {
        first.push_back(run->frames_so_far());
        before.push_back(run->cpu());
    }
    const auto begin = bench::Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(bench::Clock::now() - begin).count();
    std::vector<Measured> out;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bench::ThreadCpu after = runs[i]->cpu();
        Measured& m = out.emplace_back();
        m.seconds = seconds;
        m.cpu = {(after.total - before[i].total) / seconds, (after.main - before[i].main) / seconds,
                 (after.rasterizer - before[i].rasterizer) / seconds};
        m.frames = runs[i]->frames_since(first[i]);
    }
    return out;
}

// The main thread's milliseconds for each frame that was drawn.
std::vector<double> drawn_frame_ms(const Measured& m) {
    std::vector<double> out;
    for (const bench::FrameRecord& f : m.frames)
        if (f.rendered) out.push_back(f.cpu_ms);
    return out;
}

// How much more the second program cost than the first, the counters'
// names after `prefix`.
void report_ratios(benchmark::State& state, const Measured& first, const Measured& second,
                   const std::string& prefix = "") {
    state.counters[prefix + "ratio_cpu"] = second.cpu.total / std::max(first.cpu.total, 1e-9);
    state.counters[prefix + "ratio_main_thread"] = second.cpu.main / std::max(first.cpu.main, 1e-9);
    state.counters[prefix + "ratio_drawn_p50"] = bench::percentile(drawn_frame_ms(second), 0.5) /
                                                 std::max(bench::percentile(drawn_frame_ms(first), 0.5), 1e-9);
}

// The counters of one program, their names after `prefix`.
void report(benchmark::State& state, const bench::ProgramRun& run, const Measured& m, const std::string& prefix) {
    const std::vector<double> drawn_ms = drawn_frame_ms(m);
    state.counters[prefix + "cpu_percent_of_core"] = 100.0 * m.cpu.total;
    state.counters[prefix + "main_thread_percent"] = 100.0 * m.cpu.main;
    state.counters[prefix + "rasterizer_percent"] = 100.0 * m.cpu.rasterizer;
    state.counters[prefix + "frames_per_s"] = double(m.frames.size()) / m.seconds;
    state.counters[prefix + "drawn_per_s"] = double(drawn_ms.size()) / m.seconds;
    state.counters[prefix + "drawn_p50_ms"] = bench::percentile(drawn_ms, 0.5);
    state.counters[prefix + "drawn_p95_ms"] = bench::percentile(drawn_ms, 0.95);
    state.counters[prefix + "drawn_max_ms"] = bench::percentile(drawn_ms, 1.0);
    state.counters[prefix + "images_asked"] = double(run.world->image_requests());
    state.counters[prefix + "rss_mib"] = bench::resident_mib(run.program.pid());
}

// Two programs at once, at the window width of range 0: one with every
// image dead and one with the emotes drawn, sent the same lines at the same
// moments, measured over the same seconds; their ratios come last.
void BM_HostEmotesAtLivePace(benchmark::State& state) {
    const int width = int(state.range(0));
    EmoteWorld world_dead({.images_alive = false}), world_drawn;
    bench::ProgramRun dead(width, &world_dead), drawn(width, &world_drawn);
    if (!start_with_emotes(dead, state, LINES_PER_SPLIT) || !start_with_emotes(drawn, state, LINES_PER_SPLIT)) return;
    std::vector<Measured> m;
    for (auto _ : state) {
        bench::ProgramRun::chat_together({&dead, &drawn}, 43.0, 1s, false);  // the first screens settle
        m = measure({&dead, &drawn}, [&] { bench::ProgramRun::chat_together({&dead, &drawn}, 43.0, LIVE_SECONDS, false); });
    }
    report(state, dead, m[0], "dead_");
    report(state, drawn, m[1], "drawn_");
    report_ratios(state, m[0], m[1]);
}
BENCHMARK(BM_HostEmotesAtLivePace)->ArgName("width")->Arg(460)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// No new lines; the animated emotes in view go on playing. Two programs at
// once, one keeping 100 lines per split and one 5,000, showing the same
// lines; their ratios come last. Beside them a third program, the same as
// the first but started after the second, measured over the same seconds:
// its ratios to the first ("control_") are what two equal programs differ
// by on this machine at this moment, the floor under the ratios above.
void BM_HostIdleAnimatedEmotes(benchmark::State& state) {
    EmoteWorld world_few, world_many, world_control;
    bench::ProgramRun few(460, &world_few), many(460, &world_many), control(460, &world_control);
    if (!start_with_emotes(few, state, 100) || !start_with_emotes(many, state, LINES_PER_SPLIT) ||
        !start_with_emotes(control, state, 100))
        return;
    std::vector<Measured> m;
    for (auto _ : state) m = measure({&few, &many, &control}, [] { std::this_thread::sleep_for(IDLE_SECONDS); });
    report(state, few, m[0], "rows_100_");
    report(state, many, m[1], "rows_5000_");
    report(state, control, m[2], "control_rows_100_");
    report_ratios(state, m[0], m[1]);
    report_ratios(state, m[0], m[2], "control_");
}
BENCHMARK(BM_HostIdleAnimatedEmotes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wombly::test
