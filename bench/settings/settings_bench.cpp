// "settings.json" read and written: the compact form is taken twice in every
// frame while the Settings window is open (to notice edits), the file form at
// each save, and the file is read once at start. The record is one a user
// with a few tabs, a login and highlight words keeps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "settings.hpp"

namespace {

wombly::Settings kept_settings() {
    using namespace wombly;
    Settings s = Settings::default_settings();
    s.tabs.clear();
    for (int t = 0; t < 6; ++t) {
        TabConfig tab{"tab " + std::to_string(t), {}};
        for (int split = 0; split < 3; ++split) {
            tab.splits.push_back(SplitConfig{{Source{Platform::Twitch, "channel_" + std::to_string(t * 3 + split)},
                                              Source{Platform::YouTube, "@Channel" + std::to_string(t)}}});
        }
        s.tabs.push_back(std::move(tab));
    }
    s.account = Account{"orsk", "123456789", "0123456789abcdefghijklmnopqrst", "client-id-of-the-app"};
    s.highlight_words = {"orsk", "wombly", "giveaway", "raid", "Ünïcode"};
    s.window_size = std::make_pair(1280.0f, 720.0f);
    s.window_pos = std::make_pair(40.0f, 30.0f);
    return s;
}

void BM_CompactForm(benchmark::State& state) {
    const wombly::Settings s = kept_settings();
    for (auto _ : state) benchmark::DoNotOptimize(s.to_json_compact());
}
BENCHMARK(BM_CompactForm);

// The file form without the account: protecting the token is the platform's
// cost, not the writer's.
void BM_FileFormWithoutAccount(benchmark::State& state) {
    wombly::Settings s = kept_settings();
    s.account.reset();
    for (auto _ : state) benchmark::DoNotOptimize(s.to_json_pretty());
}
BENCHMARK(BM_FileFormWithoutAccount);

void BM_ReadFile(benchmark::State& state) {
    wombly::Settings s = kept_settings();
    s.account.reset();
    const std::string file = s.to_json_pretty();
    for (auto _ : state) {
        auto read = wombly::Settings::deserialize(file);
        if (!std::holds_alternative<wombly::Settings>(read)) std::abort();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadFile);

}  // namespace
