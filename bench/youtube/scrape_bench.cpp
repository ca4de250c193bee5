// Reading YouTube pages and poll responses at their real sizes.
#include <benchmark/benchmark.h>

#include "peers/youtube_peer.hpp"
#include "youtube/items.hpp"
#include "youtube/scrape.hpp"

namespace wombly {
namespace {

// The page generator is asked for 1.5 MiB (1536 * 1024 bytes). A run that finds no video is marked
// as an error, so a generator change shows up instead of timing a fast miss.
void BM_FindLiveVideoOnWatchPage(benchmark::State& state) {
    const std::string page = test::make_big_watch_page(1536 * 1024);
    for (auto _ : state) {
        auto found = find_live_video(page);
        benchmark::DoNotOptimize(found);
        if (!found) state.SkipWithError("no video found");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FindLiveVideoOnWatchPage)->Unit(benchmark::kMillisecond);

void BM_ReadLiveChatPopout(benchmark::State& state) {
    // The popout page with a few hundred initial items, as a busy chat has.
    const std::string poll = test::make_big_poll_response(400 * 1024, "init");
    // The poll response is reshaped into the popout page's initial data. Its actions and
    // continuations move from continuationContents.liveChatContinuation to
    // contents.liveChatRenderer, where read_live_chat_page looks for them.
    const nlohmann::json parsed = nlohmann::json::parse(poll);
    nlohmann::json data = {{"contents", {{"liveChatRenderer", {
        {"actions", parsed["continuationContents"]["liveChatContinuation"]["actions"]},
        {"continuations", parsed["continuationContents"]["liveChatContinuation"]["continuations"]}}}}}};
    const std::string page = test::make_popout_page(data.dump(), "AIzaSyKey", "2.20250101.07.00");
    for (auto _ : state) {
        auto result = read_live_chat_page(page, "LiveVid0001", "");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadLiveChatPopout)->Unit(benchmark::kMillisecond);

// The "lines" counter reports the count returned by the last iteration only, not a total over all
// iterations.
void BM_PollBatchParseAndBuild(benchmark::State& state) {
    const std::string body = test::make_big_poll_response(250 * 1024);
    Store store;
    store.set_highlight_terms({"pizza", "someone"});
    const Source source{Platform::YouTube, "@bench"};
    auto [tx, rx] = make_channel<UiEvent>();
    size_t lines = 0;
    for (auto _ : state) {
        SeenItemIds seen;  // fresh each time, so every item builds a line
        // The worker's own parse of a poll body.
        const nlohmann::json response = std::get<nlohmann::json>(parse_live_chat_response(body));
        const auto& actions = response["continuationContents"]["liveChatContinuation"]["actions"];
        lines = process_youtube_actions(actions.get_ref<const nlohmann::json::array_t&>(), source, store, tx, seen);
        // Emptying the event channel is kept out of the timed part. Each iteration starts with no
        // events left over from the one before.
        state.PauseTiming();
        while (rx.try_recv()) {
        }
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PollBatchParseAndBuild)->Unit(benchmark::kMillisecond);

// The poll body alone: the worker's parse, and a plain parse for comparison.
void BM_PollBodyParse(benchmark::State& state) {
    const std::string body = test::make_big_poll_response(250 * 1024);
    // The result goes to DoNotOptimize so the parse cannot be dropped as unused.
    for (auto _ : state) benchmark::DoNotOptimize(parse_live_chat_response(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PollBodyParse)->Unit(benchmark::kMillisecond);

void BM_PollBodyParsePlain(benchmark::State& state) {
    const std::string body = test::make_big_poll_response(250 * 1024);
    // The same body through nlohmann::json::parse directly, as the baseline the worker's parse is
    // compared against.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PollBodyParsePlain)->Unit(benchmark::kMillisecond);

// The same batch already parsed: the line building alone.
void BM_PollBatchBuild(benchmark::State& state) {
    // The body is parsed once, outside the loop, so only process_youtube_actions is timed. actions
    // is a reference into response, which lives until the function returns.
    const nlohmann::json response = nlohmann::json::parse(test::make_big_poll_response(250 * 1024));
    const auto& actions = response["continuationContents"]["liveChatContinuation"]["actions"];
    Store store;
    store.set_highlight_terms({"pizza", "someone"});
    const Source source{Platform::YouTube, "@bench"};
    auto [tx, rx] = make_channel<UiEvent>();
    for (auto _ : state) {
        // A fresh set each run, as in BM_PollBatchParseAndBuild, so no item is skipped as already
        // seen.
        SeenItemIds seen;
        benchmark::DoNotOptimize(
            process_youtube_actions(actions.get_ref<const nlohmann::json::array_t&>(), source, store, tx, seen));
        state.PauseTiming();
        while (rx.try_recv()) {
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PollBatchBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wombly
