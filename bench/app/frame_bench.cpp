// One whole frame of the App (logic then ui, headless) with 2 tabs of 2
// splits each holding 5,000 lines: idle, and while 200 lines a second arrive
// (8 lines per frame at 25 frames a second); start-up to the first frame; the
// pixels a frame's triangles cover per window pixel (overdraw); the host's
// pass over a frame's draw data for the pixels it changes. And the real
// program under Xvfb with software GL: CPU per second of chat at live pace
// (four splits, 43 lines a second), the same lines into a tab not shown, and
// the main thread's time per frame in a burst of 200,000 lines a second.
#include <benchmark/benchmark.h>

#include <array>

#include "app/app_fixture.hpp"
#include "app/program_run.hpp"
#include "host/frame_damage.hpp"
#include "support/view_fixture.hpp"

namespace wombly::test {
namespace {

constexpr int LINES_PER_SPLIT = 5000;

struct HeadlessWindow {
    HeadlessWindow() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200.0f, 800.0f);
        io.DeltaTime = 1.0f / 25.0f;
        GlyphSet glyphs;
        build_font_atlas(*io.Fonts, system_font_definitions(false, font_directories(std::nullopt)), glyphs, {});
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        dir = std::filesystem::temp_directory_path() / "wombly-frame-bench";
    }
    ~HeadlessWindow() {
        app.reset();
        ImGui::DestroyContext();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    explicit HeadlessWindow(ImVec2 display) : HeadlessWindow() { ImGui::GetIO().DisplaySize = display; }
    void start(bool four_splits_in_one_tab = false) {
        Settings s = Settings::default_settings();
        s.tabs = {TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}}},
                  TabConfig{"", {SplitConfig{{twitch("c")}}, SplitConfig{{twitch("d")}}}}};
        if (four_splits_in_one_tab)
            s.tabs = {TabConfig{"", {SplitConfig{{twitch("a")}}, SplitConfig{{twitch("b")}}, SplitConfig{{twitch("c")}},
                                     SplitConfig{{twitch("d")}}}}};
        s.message_limit = LINES_PER_SPLIT;
        AppOptions options;
        options.starters = log.starters();
        options.config_dir = dir / "config";
        options.image_dir = dir / "images";
        options.debug_report_enabled = [] { return false; };
        options.play_sound = [] {};
        app = App::create(gui, std::move(s), std::move(options));
    }
    void frame() {
        const auto begin = std::chrono::steady_clock::now();
        ImGui::NewFrame();
        app->logic();
        const auto logic_done = std::chrono::steady_clock::now();
        app->ui();
        ImGui::Render();
        logic_ms.push_back(std::chrono::duration<double, std::milli>(logic_done - begin).count());
        ui_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - logic_done).count());
    }
    std::vector<double> logic_ms, ui_ms;  // per frame: draining the events, drawing
    void post_lines(int count) {
        static const char* channels[] = {"a", "b", "c", "d"};
        for (int i = 0; i < count; ++i) {
            const int n = next++;
            app->event_tx.send(UiEvent{UiEvent::Message{chat_line(
                twitch(channels[n % 4]), "user" + std::to_string(n % 300),
                "line " + std::to_string(n) + " with some words that wrap now and then in a narrow split")}});
        }
    }

    std::filesystem::path dir;
    std::shared_ptr<RecordingGui> gui = std::make_shared<RecordingGui>();
    StartLog log;
    std::unique_ptr<App> app;
    int next = 0;
};

void BM_FrameIdle(benchmark::State& state) {
    HeadlessWindow w;
    w.start();
    w.post_lines(LINES_PER_SPLIT * 4);
    w.frame();
    w.frame();
    for (auto _ : state) w.frame();
}
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);

void BM_FrameBusy(benchmark::State& state) {
    HeadlessWindow w;
    w.start();
    w.post_lines(LINES_PER_SPLIT * 4);
    w.frame();
    for (auto _ : state) {
        w.post_lines(8);
        w.frame();
    }
}
BENCHMARK(BM_FrameBusy)->Unit(benchmark::kMicrosecond);

// A burst of 200,000 lines a second over 4 splits side by side: every frame
// (25 a second) finds 8,000 new lines queued. Main-thread time per frame.
void BM_FrameDuringBurst(benchmark::State& state) {
    HeadlessWindow w;
    w.start(true);
    w.post_lines(LINES_PER_SPLIT * 4);
    w.frame();
    for (int i = 0; i < 20; ++i) w.frame();  // settle: every row laid out once
    w.logic_ms.clear();
    w.ui_ms.clear();
    std::vector<double> frame_ms;
    for (auto _ : state) {
        w.post_lines(8000);
        const auto begin = std::chrono::steady_clock::now();
        w.frame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        frame_ms.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["lines_per_frame"] = 8000;
    state.counters["p50_ms"] = bench::percentile(frame_ms, 0.5);
    state.counters["p95_ms"] = bench::percentile(frame_ms, 0.95);
    state.counters["max_ms"] = bench::percentile(frame_ms, 1.0);
    state.counters["logic_p50_ms"] = bench::percentile(w.logic_ms, 0.5);
    state.counters["ui_p50_ms"] = bench::percentile(w.ui_ms, 0.5);
}
BENCHMARK(BM_FrameDuringBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// Four splits side by side in a 460 x 720 window, each holding range(0)
// lines with animated 7TV emotes of a known size, and no new lines: the
// frames the animations ask for. The lines in view are the same whatever
// the number kept, and so should the frame's cost be.
void BM_FrameIdleAnimatedEmotes(benchmark::State& state) {
    HeadlessWindow w(ImVec2{460.0f, 720.0f});
    w.start(true);
    constexpr int CODES = 150;
    const auto url_of = [](int code) { return "https://7tv.example/emote/" + std::to_string(code) + "/1x.webp"; };
    for (int code = 0; code < CODES; ++code) {
        auto image = std::make_shared<LoadedImage>();
        for (int f = 0; f < 8; ++f) {
            image->frames.push_back(TextureId(100 + code * 8 + f));
            image->frame_ends_ms.push_back(uint64_t(40 * (f + 1)));
        }
        image->size = {32.0f, 32.0f};
        w.app->images->store_ready(make_shared_text(url_of(code)), std::move(image));
    }
    static const char* channels[] = {"a", "b", "c", "d"};
    const int lines = int(state.range(0)) * 4;
    for (int n = 0; n < lines; ++n) {
        // The last lines are the same in every run; the emotes of older ones are used less.
        const int from_end = lines - n;
        const int code = from_end <= 400 ? from_end % CODES : (n * 7919) % CODES;
        ChatMessage m = testing_view::chat_line(
            "user" + std::to_string(n % 300),
            {testing_view::text_span("so"), testing_view::emote_span("Code" + std::to_string(code), url_of(code), EmoteProvider::SevenTV,
                                                                     false, 1.0f, std::pair{32.0f, 32.0f}),
             testing_view::text_span("good")},
            channels[n % 4]);
        w.app->event_tx.send(UiEvent{UiEvent::Message{testing_view::share(std::move(m))}});
    }
    for (int i = 0; i < 300; ++i) w.frame();  // every row laid out, the far ones settled
    w.ui_ms.clear();
    for (auto _ : state) w.frame();
    state.counters["ui_p50_ms"] = bench::percentile(w.ui_ms, 0.5);
}
BENCHMARK(BM_FrameIdleAnimatedEmotes)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Sum of the frame's triangle areas, each clipped to its command's clip
// rectangle, over the window's area: how many times the rasterizer shades
// each pixel of the window (the clear not counted).
double overdraw(const ImDrawData& data) {
    double area = 0.0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                std::vector<ImVec2> poly;
                for (unsigned k = 0; k < 3; ++k) poly.push_back(list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i + k)])].pos);
                // Sutherland-Hodgman against the four edges of the clip rectangle.
                const std::array<std::pair<int, float>, 4> edges{{{0, cmd.ClipRect.x}, {1, cmd.ClipRect.y}, {2, cmd.ClipRect.z}, {3, cmd.ClipRect.w}}};
                for (auto [side, at] : edges) {
                    const auto inside = [side = side, at = at](ImVec2 p) {
                        return side == 0 ? p.x >= at : side == 1 ? p.y >= at : side == 2 ? p.x <= at : p.y <= at;
                    };
                    std::vector<ImVec2> out;
                    for (size_t k = 0; k < poly.size(); ++k) {
                        const ImVec2 a = poly[k], b = poly[(k + 1) % poly.size()];
                        if (inside(a)) out.push_back(a);
                        if (inside(a) != inside(b)) {
                            const float t = (side % 2 == 0) ? (at - a.x) / (b.x - a.x) : (at - a.y) / (b.y - a.y);
                            out.push_back(ImVec2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
                        }
                    }
                    poly = std::move(out);
                }
                double twice = 0.0;
                for (size_t k = 0; k < poly.size(); ++k) {
                    const ImVec2 a = poly[k], b = poly[(k + 1) % poly.size()];
                    twice += double(a.x) * b.y - double(b.x) * a.y;
                }
                area += std::abs(twice) / 2.0;
            }
        }
    }
    return area / (double(data.DisplaySize.x) * data.DisplaySize.y);
}

// Four splits of 5,000 lines side by side in a 460 x 720 window.
void BM_FrameOverdraw(benchmark::State& state) {
    HeadlessWindow w(ImVec2{float(state.range(0)), 720.0f});
    w.start(true);
    w.post_lines(LINES_PER_SPLIT * 4);
    for (int i = 0; i < 3; ++i) w.frame();
    double shaded = 0.0;
    for (auto _ : state) {
        w.frame();
        shaded = overdraw(*ImGui::GetDrawData());
    }
    state.counters["shaded_per_window_pixel"] = shaded;
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    state.counters["indices"] = ImGui::GetDrawData()->TotalIdxCount;
    int commands = 0;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l) commands += ImGui::GetDrawData()->CmdLists[l]->CmdBuffer.Size;
    state.counters["draw_commands"] = commands;
}
BENCHMARK(BM_FrameOverdraw)->Arg(460)->Arg(1000)->Unit(benchmark::kMicrosecond);

// What the host does with every frame's draw data before deciding what to
// draw: the commands' keys and reach, and the damage against the last frame.
void BM_FrameDamage(benchmark::State& state) {
    HeadlessWindow w(ImVec2{460.0f, 720.0f});
    w.start(true);
    w.post_lines(LINES_PER_SPLIT * 4);
    for (int i = 0; i < 3; ++i) w.frame();
    const host::DrawnFrame shown = host::drawn_frame(*ImGui::GetDrawData());
    size_t boxes = 0;
    for (auto _ : state) {
        const host::DrawnFrame next = host::drawn_frame(*ImGui::GetDrawData());
        boxes = host::changed_pixels(shown, next).boxes().size();
        benchmark::DoNotOptimize(boxes);
    }
    state.counters["changed_boxes"] = double(boxes);
}
BENCHMARK(BM_FrameDamage)->Unit(benchmark::kMicrosecond);

void BM_StartUpToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        HeadlessWindow w;
        w.start();
        w.frame();
    }
}
BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// The real program, started and chatting with a first screenful of lines in
// every split; false (and the benchmark skipped) where it cannot run.
bool start_chatting(bench::ProgramRun& run, benchmark::State& state) {
    if (!run.start_and_join(state)) return false;
    run.burst(4000, std::chrono::milliseconds(250));
    return true;
}

constexpr auto LIVE_SECONDS = std::chrono::seconds(6);

// CPU share of one core while 43 lines a second arrive, in view (range 1 = 0)
// or all into the tab not shown (range 1 = 1); range 0 is the window width.
void BM_HostChatAtLivePace(benchmark::State& state) {
    bench::ProgramRun run(int(state.range(0)));
    if (!start_chatting(run, state)) return;
    const bool hidden = state.range(1) != 0;
    double cpu = 0.0;
    size_t frames = 0, rendered = 0;
    for (auto _ : state) {
        run.cpu_share_while_chatting(43.0, std::chrono::seconds(1), hidden);  // the first screen settles
        const size_t first = run.frames_so_far();
        cpu = run.cpu_share_while_chatting(43.0, LIVE_SECONDS, hidden);
        for (const bench::FrameRecord& f : run.frames_since(first)) {
            ++frames;
            rendered += f.rendered ? 1 : 0;
        }
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu;
    state.counters["frames_per_s"] = double(frames) / double(LIVE_SECONDS.count());
    state.counters["rendered_per_s"] = double(rendered) / double(LIVE_SECONDS.count());
}
BENCHMARK(BM_HostChatAtLivePace)
    ->Args({460, 0})
    ->Args({1000, 0})
    ->Args({460, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Main-thread CPU time per frame while 200,000 lines a second arrive for 2 s
// into four splits side by side.
void BM_HostFrameDuringBurst(benchmark::State& state) {
    bench::ProgramRun run(460);
    if (!start_chatting(run, state)) return;
    std::vector<double> cpu_ms;
    size_t sent = 0;
    for (auto _ : state) {
        const size_t first = run.frames_so_far();
        sent = run.burst(200000.0, std::chrono::seconds(2));
        run.wait_until_quiet();  // the frames that catch up count too
        for (const bench::FrameRecord& f : run.frames_since(first)) cpu_ms.push_back(f.cpu_ms);
    }
    state.counters["lines_sent"] = double(sent);
    state.counters["frames"] = double(cpu_ms.size());
    state.counters["p50_ms"] = bench::percentile(cpu_ms, 0.5);
    state.counters["p95_ms"] = bench::percentile(cpu_ms, 0.95);
    state.counters["max_ms"] = bench::percentile(cpu_ms, 1.0);
}
BENCHMARK(BM_HostFrameDuringBurst)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wombly::test
