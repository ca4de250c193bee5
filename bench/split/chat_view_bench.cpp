// Per-frame costs of the chat view with 4 splits of 5,000 rows each.
#include <benchmark/benchmark.h>

#include "split/split.hpp"
#include "support/view_fixture.hpp"

namespace wombly {
namespace {

using namespace testing_view;

constexpr size_t SPLITS = 4;
// Each split is filled to exactly ROWS rows, which is also the message limit passed when pushing.
constexpr size_t ROWS = 5000;

// Ten text words and one Twitch emote. The author cycles through 97 names and the id is unique per
// channel and index. Timestamps are 1 s apart: for i = 98 in chan0 the author is "viewer1" and the
// id "chan0-98".
ChatMessagePtr typical_line(size_t i, const std::string& channel) {
    std::vector<TestSpan> spans;
    for (const char* w : {"this", "is", "a", "fairly", "ordinary", "chat", "line", "with", "some", "words"})
        spans.push_back(text_span(w));
    spans.push_back(emote_span("Kappa", "https://img/kappa", EmoteProvider::Twitch));
    ChatMessage m = chat_line("viewer" + std::to_string(i % 97), std::move(spans), channel);
    m.msg_id = channel + "-" + std::to_string(i);
    // One badge with an image URL and one with no image but a colour, so layout sees both kinds.
    m.badges = {Badge{"", "Subscriber", make_shared_text("https://img/sub"), {}},
                Badge{"VIP", "VIP", nullptr, Rgba{224, 5, 185, 255}}};
    m.timestamp = Timestamp::from_unix_ms(1'700'000'000'000 + static_cast<int64_t>(i) * 1000);
    return share(std::move(m));
}

// Everything row layout and painting need: a 1600×900 headless GUI, the two ready images
// typical_line uses and four full splits.
struct ChatViewWorld {
    HeadlessGui gui{{1600, 900}};
    TestImages images;
    LayoutKey key;
    LineOptions line_options;
    UserColors colors;
    std::vector<Split> splits;
    LayoutGeneration generation;

    ChatViewWorld() {
        // Both URLs typical_line uses are ready with fixed sizes, so layout measures the emote and
        // badge at 28 and 18 points.
        images.ready("https://img/kappa", 28, 28);
        images.ready("https://img/sub", 18, 18);
        for (size_t s = 0; s < SPLITS; ++s) {
            const std::string channel = "chan" + std::to_string(s);
            splits.emplace_back(s + 1, std::vector<Source>{Source{Platform::Twitch, channel}});
            for (size_t i = 0; i < ROWS; ++i) splits.back().push_message(typical_line(i, channel), ROWS);
        }
        // Laid out once at 392 so the steady-state benchmark starts with every row already
        // current.
        layout_all(392.0f);
    }
    void layout_all(float width) {
        for (Split& s : splits)
            for (MessageRow& r : s.rows)
                r.layout(imgui_text_measurer(), key, generation, width, *images.cache, colors);
    }
};

// A function-local static: built on first use and shared by every benchmark here, so each one
// finds the generation and width the previous one left.
ChatViewWorld& world() {
    static ChatViewWorld w;
    return w;
}

// Nothing changed: every row of the 4 splits checks its generation and width.
void BM_LayoutSteadyStateFrame(benchmark::State& state) {
    ChatViewWorld& w = world();
    for (auto _ : state) w.layout_all(392.0f);
    // Seconds per split per frame.
    state.counters["per_split"] = benchmark::Counter(static_cast<double>(SPLITS),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutSteadyStateFrame)->Unit(benchmark::kMicrosecond);

// A new generation: every row builds its items again.
void BM_LayoutFullRebuild(benchmark::State& state) {
    ChatViewWorld& w = world();
    for (auto _ : state) {
        // Moving the generation on makes every row's stored layout stale, so the next pass
        // rebuilds all items.
        w.generation.settings_changed();
        w.layout_all(392.0f);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SPLITS * ROWS));
}
BENCHMARK(BM_LayoutFullRebuild)->Unit(benchmark::kMillisecond);

// The width moved: every row wraps again from its built items.
void BM_LayoutRewrap(benchmark::State& state) {
    ChatViewWorld& w = world();
    bool wide = false;
    for (auto _ : state) {
        // The width flips between 420 and 392 each iteration, so every pass wraps at a width
        // different from the last one.
        wide = !wide;
        w.layout_all(wide ? 420.0f : 392.0f);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SPLITS * ROWS));
}
BENCHMARK(BM_LayoutRewrap)->Unit(benchmark::kMillisecond);

// One whole frame of the 4 splits side by side: layout, then the visible rows painted.
void BM_ChatListFrame(benchmark::State& state) {
    ChatViewWorld& w = world();
    SplitContext split_context;
    split_context.images = w.images.cache.get();
    split_context.layout = &w.key;
    split_context.line_options = &w.line_options;
    split_context.user_colors = &w.colors;
    split_context.layout_generation = w.generation;
    ImGuiIO& io = ImGui::GetIO();
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        for (size_t s = 0; s < SPLITS; ++s) {
            // Each split gets a 400-point column; four of them fill the GUI's 1600-point width.
            float x = 400.0f * static_cast<float>(s);
            benchmark::DoNotOptimize(w.splits[s].ui({x, 0}, {x + 400.0f, 900.0f}, split_context));
        }
        ImGui::End();
        ImGui::Render();
    }
}
BENCHMARK(BM_ChatListFrame)->Unit(benchmark::kMicrosecond);

// 800 recent lines merged into a full buffer of 5,000.
void BM_MergeRecentIntoFullBuffer(benchmark::State& state) {
    ChatViewWorld& w = world();
    std::vector<ChatMessagePtr> recent;
    for (size_t i = 0; i < 800; ++i) recent.push_back(typical_line(100000 + i, "chan0"));
    for (auto _ : state) {
        // Timing is paused around the copy and its destruction so only merge_messages is measured;
        // working on a copy keeps the shared split at 5,000 rows for every iteration.
        state.PauseTiming();
        Split copy = w.splits[0];
        state.ResumeTiming();
        copy.merge_messages(recent, ROWS);
        benchmark::DoNotOptimize(copy.rows.size());
        state.PauseTiming();
        { Split dropped = std::move(copy); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeRecentIntoFullBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wombly
