// Emoji and word segmentation over a generated chat corpus: mostly plain
// words, some links, mentions and emoji, as a busy chat carries them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "emoji.hpp"
#include "model.hpp"

namespace {

// Builds `words` tokens with a fixed seed of 42, so every run segments the same corpus; each token
// is one whole entry taken from one of the four lists below.
std::vector<std::string> make_corpus(size_t words) {
    const std::vector<std::string> plain = {"lol", "that", "was", "insane", "gg", "wp", "KEKW", "no", "way",
                                            "chat", "is", "this", "real", "POGGERS", "hello", "everyone",
                                            "what", "happened", "?", "!!!", "true", "monkaS", "ez", "clip", "it",
                                            "naïve", "größer", "привет", "日本語", "ありがとう"};
    const std::vector<std::string> links = {"https://clips.example.test/AbcDef", "www.example.test",
                                            "http://x.test/a?b=c"};
    const std::vector<std::string> mentions = {"@OrskWombly", "@some_user,", "@Ünï"};
    const std::vector<std::string> emoji = {"😀", "😂😂😂", "👍🏽", "❤️", "🇺🇸", "lol😂", "🏳️‍🌈", "1️⃣", "✌🏻"};
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<std::string> out;
    out.reserve(words);
    for (size_t i = 0; i < words; ++i) {
        const int p = pick(rng);
        // `p` is 0..99: 0..84 picks plain words (85%), 85..88 links, 89..92 mentions and 93..99
        // emoji (7%); for example p = 90 draws a mention.
        const auto& from = p < 85 ? plain : p < 89 ? links : p < 93 ? mentions : emoji;
        out.push_back(from[rng() % from.size()]);
    }
    return out;
}

// Each iteration segments all 10,000 words; `spans` is cleared before every word rather than
// recreated, and the reserve of 16 means most words never grow it, so the loop times splitting
// rather than allocation.
void BM_SegmentChatWords(benchmark::State& state) {
    const auto corpus = make_corpus(10000);
    std::vector<wombly::MessageSpan> spans;
    spans.reserve(16);
    for (auto _ : state) {
        for (const auto& word : corpus) {
            spans.clear();
            wombly::split_emoji(word, 0, spans);
            benchmark::DoNotOptimize(spans.data());
        }
    }
    // One item is one word, so items per second is words per second across the whole corpus.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    // Seconds per word, printed with an SI prefix (for example "48n" is 48 ns).
    state.counters["time_per_word"] = benchmark::Counter(
        static_cast<double>(corpus.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegmentChatWords);

// A single ASCII word with no emoji, segmented over and over, for comparison with the mixed corpus
// above.
void BM_PlainWordQuickPath(benchmark::State& state) {
    std::vector<wombly::MessageSpan> spans;
    for (auto _ : state) {
        spans.clear();
        wombly::split_emoji("POGGERS", 0, spans);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWordQuickPath);

}  // namespace
