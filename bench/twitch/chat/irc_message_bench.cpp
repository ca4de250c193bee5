// Cost of one chat line on the Twitch worker: parsing alone, and parsing plus
// building (badges, emotes, word segmentation, highlight test) with a store
// that holds a few hundred channel and global emotes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/chat_corpus.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/message.hpp"
#include "twitch/chat/twitch_lines.hpp"

namespace {

using namespace wombly;

// Copies the raw text of each test::TWITCH_LINES entry into its own std::string.
std::vector<std::string> corpus() {
    std::vector<std::string> lines;
    for (const auto& l : test::TWITCH_LINES) lines.emplace_back(l.raw);
    return lines;
}

// The store holds 300 BetterTTV globals (Global0 to Global299), 200 7TV channel emotes (Chan0 to
// Chan199) and catJAM.
StorePtr busy_store() {
    StorePtr store = make_store(std::nullopt, true);
    auto emote = [](const std::string& code, EmoteProvider provider) {
        Emote e;
        e.name = code;
        e.url = make_shared_text("https://cdn.example/" + code);
        e.provider = provider;
        return make_emote(std::move(e));
    };
    EmoteMap global;
    for (int i = 0; i < 300; ++i) {
        const std::string g = "Global" + std::to_string(i);
        global[g] = emote(g, EmoteProvider::BetterTTV);
    }
    EmoteMap channel;
    for (int i = 0; i < 200; ++i) {
        const std::string c = "Chan" + std::to_string(i);
        channel[c] = emote(c, EmoteProvider::SevenTV);
    }
    // catJAM joins the globals so that the word in TYPICAL resolves. Global7 comes from the loop
    // above, and Kappa comes from the line's emotes tag, 25:0-4.
    global["catJAM"] = emote("catJAM", EmoteProvider::SevenTV);
    store->merge_global_emotes(std::move(global));
    // The channel map is keyed "wombly", the same channel name the build calls below pass in.
    store->set_channel_emotes("wombly", std::move(channel));
    // One term is a single word and the other two words, so the build's highlight test runs
    // against both forms.
    store->set_highlight_terms({"orskwombly", "wombly bot"});
    return store;
}

// A typical line of a busy channel: about 300 bytes with the usual tags.
const std::string TYPICAL =
    "@badge-info=subscriber/14;badges=subscriber/12,premium/1;client-nonce=8a2f63b0c1d24e5f8a2f63b0c1d24e5f;"
    "color=#1E90FF;display-name=Orsk;emotes=25:0-4;first-msg=0;flags=;id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;"
    "mod=0;returning-chatter=0;room-id=1337;subscriber=1;tmi-sent-ts=1700000000000;turbo=0;user-id=1234;"
    "user-type= :orsk!orsk@orsk.tmi.twitch.tv PRIVMSG #wombly :Kappa that play was catJAM Global7 insane";

void BM_ParseTypicalLine(benchmark::State& state) {
    for (auto _ : state) {
        // A new line record every pass, so its allocation is part of what is timed.
        auto line = parse_irc_line(TYPICAL);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
    // The rate is reported both as lines and as bytes of TYPICAL per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TYPICAL.size()));
}
BENCHMARK(BM_ParseTypicalLine);

void BM_ParseCorpus(benchmark::State& state) {
    const auto lines = corpus();
    for (auto _ : state) {
        for (const std::string& raw : lines) {
            auto line = parse_irc_line(raw);
            benchmark::DoNotOptimize(line);
        }
    }
    // Each pass counts every corpus line, so the rate is in lines per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseCorpus);

// Busy-channel chat as the worker reads it: one line kept and parsed into
// again and again. With WOMBLY_WRITE_CORPUS set to a path the lines are also
// written there, one a line, so another parser can be run over the same input
// (bench/twitch/chat/parser_vs_tmi.sh).
void BM_ParseGeneratedCorpus(benchmark::State& state) {
    const std::vector<std::string> lines = test::ChatCorpus(7).lines(4000);
    // The file is written only when the variable is set and not empty; if it cannot be opened,
    // nothing is written and the benchmark still runs.
    if (const char* out = std::getenv("WOMBLY_WRITE_CORPUS"); out && *out) {
        if (FILE* f = std::fopen(out, "wb")) {
            for (const std::string& l : lines) {
                std::fwrite(l.data(), 1, l.size(), f);
                std::fputc('\n', f);
            }
            std::fclose(f);
        }
    }
    int64_t bytes = 0;
    for (const std::string& l : lines) bytes += static_cast<int64_t>(l.size());
    // A single IrcLine is reused for every line and every pass, and this overload parses into it
    // in place; BM_ParseGeneratedCorpusFresh times a new record per line instead.
    IrcLine line;
    for (auto _ : state) {
        for (const std::string& raw : lines) {
            bool ok = parse_irc_line(raw, line);
            benchmark::DoNotOptimize(ok);
            // Reading the tag count after each parse keeps the filled-in record from being
            // optimized away.
            benchmark::DoNotOptimize(line.tags.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    // Bytes per pass are the summed lengths of all 4000 lines.
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseGeneratedCorpus);

// The same lines, each into a fresh line record.
void BM_ParseGeneratedCorpusFresh(benchmark::State& state) {
    const std::vector<std::string> lines = test::ChatCorpus(7).lines(4000);
    for (auto _ : state) {
        for (const std::string& raw : lines) {
            auto line = parse_irc_line(raw);
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseGeneratedCorpusFresh);

void BM_ParseAndBuildTypicalLine(benchmark::State& state) {
    StorePtr store = busy_store();
    for (auto _ : state) {
        auto line = parse_irc_line(TYPICAL);
        // TYPICAL parses and carries trailing text after " :", so both are dereferenced without a
        // check; the corpus loop below checks instead.
        ChatMessage m = build_twitch_message(*store, *line, "wombly", *line->trailing);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndBuildTypicalLine);

void BM_ParseAndBuildCorpus(benchmark::State& state) {
    StorePtr store = busy_store();
    const auto lines = corpus();
    for (auto _ : state) {
        for (const std::string& raw : lines) {
            auto line = parse_irc_line(raw);
            // Lines that fail to parse are skipped but are still counted in the items-processed
            // total.
            if (!line) continue;
            // Lines without trailing text are built with empty text, and every line is built as if
            // from channel "wombly".
            ChatMessage m = build_twitch_message(*store, *line, "wombly", line->trailing.value_or(""));
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseAndBuildCorpus);

}  // namespace
