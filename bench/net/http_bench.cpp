/*
 * Measures text helpers and the HTTP client. UTF-8 validation and URL encoding run over generated
 * chat-like text. A whole GET runs against a loopback HttpServer that serves the same kind of text
 * as its body.
 */
#include "net/http.hpp"

#include "base/text.hpp"

#include "peers/http_server.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

// Deterministic for a given `size` (seed 7); each piece is valid UTF-8 on its own, so only the cut
// at the end can leave a broken sequence, and size 0 gives an empty string.
std::string mixed_text(std::size_t size) {
    // Chat-like text: mostly ASCII with accented letters, CJK and emoji.
    static const char* pieces[] = {"hello chat ", "caf\xC3\xA9 ", "\xE6\xBC\xA2\xE5\xAD\x97 ", "\xF0\x9F\x98\x80 ",
                                   "{\"key\":\"value\",\"n\":12345} "};
    std::mt19937 rng(7);
    std::string out;
    while (out.size() < size) out += pieces[rng() % 5];
    out.resize(size);
    while (!wombly::is_valid_utf8(out)) out.pop_back();
    return out;
}

void BM_Utf8Validation(benchmark::State& state) {
    const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(wombly::is_valid_utf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// 4 KiB and 1 MiB inputs.
BENCHMARK(BM_Utf8Validation)->Arg(4 << 10)->Arg(1 << 20);

void BM_UrlEncode(benchmark::State& state) {
    const std::string text = mixed_text(256);
    for (auto _ : state) benchmark::DoNotOptimize(wombly::url_encode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UrlEncode);

// Whole GET path over loopback through the shared agent's pooled connections.
void BM_LoopbackGetText(benchmark::State& state) {
    wombly::test::clear_proxy_environment();
    wombly::test::HttpServer server;
    const std::string body = mixed_text(static_cast<std::size_t>(state.range(0)));
    // Every request to /body gets the same text, sized by the benchmark argument.
    server.route("GET", "/body", [&](const wombly::test::RecordedRequest&) { return wombly::test::HttpReply::text(body); });
    const std::string url = server.url("/body");
    for (auto _ : state) {
        wombly::HttpText result = wombly::http_get_text(url);
        // On the first failed request the run is marked skipped with the client's error text and
        // the loop stops.
        if (!result.ok()) {
            state.SkipWithError(result.error->text.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Real time is measured because much of a GET is spent waiting on the loopback server, which the
// calling thread's CPU time would leave out.
BENCHMARK(BM_LoopbackGetText)->Arg(1 << 10)->Arg(4 << 20)->UseRealTime();

}  // namespace
