// One whole frame of the App (logic then ui, headless) with 2 tabs of 2
// splits each holding 5,000 lines: idle, and while 200 lines a second arrive
// (8 lines per frame at 25 frames a second); and start-up to the first frame.
#include <benchmark/benchmark.h>

#include "app/app_fixture.hpp"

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
        ImGui::NewFrame();
        app->logic();
        app->ui();
        ImGui::Render();
    }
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
    for (auto _ : state) {
        state.PauseTiming();
        w.post_lines(8000);
        state.ResumeTiming();
        w.frame();
    }
    state.counters["lines_per_frame"] = 8000;
}
BENCHMARK(BM_FrameDuringBurst)->Unit(benchmark::kMillisecond);

void BM_StartUpToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        HeadlessWindow w;
        w.start();
        w.frame();
    }
}
BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace wombly::test
