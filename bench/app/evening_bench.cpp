// A long evening of the real program under Xvfb with software GL: 40 Twitch
// channels in 8 tabs of 5 splits, each channel with a 7TV set of its own,
// every split filled to its limit, then a steady stream over all channels
// from people the program has not seen before, while the shown tab changes
// every 45 s (or more often in a short run, at least four times). Reports
// the resident memory at start (channels joined, emote sets loaded), after
// the fill and per kept line over the start, its slope per hour over the
// second half of the stream (of every sample, and of each minute's lowest),
// and the CPU share in the first and last fifth.
//
// The length is set from the environment; by default the run is brief, so
// the test command only checks that it still works:
//   WOMBLY_EVENING_MINUTES          minutes of stream (default 0.5)
//   WOMBLY_EVENING_LINES_PER_SPLIT  the split limit and the fill (default 200, at most 5000)
//   WOMBLY_EVENING_LINES_PER_SECOND over all channels (default 100)
//   WOMBLY_EVENING_SAMPLES          a file to write the samples to ("seconds rss_mib cpu_seconds")
// "WOMBLY_BENCH_PROGRAM" runs another build of the program (see
// program_run.hpp), to compare with.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#include "app/program_run.hpp"

namespace wombly::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t TABS = 8;
constexpr size_t SPLITS_PER_TAB = 5;
constexpr size_t CHANNELS = TABS * SPLITS_PER_TAB;
// A capture's copy: this many lines from 600 people of its own, so about
// 1,400 new people a minute at 100 lines a second.
constexpr size_t LINES_PER_COPY = 2600;
constexpr auto TAB_CHANGE_EVERY = 45s;
constexpr auto RSS_SAMPLE_EVERY = 5s;

double env_number(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end && *end == '\0' && value > 0.0 ? value : fallback;
}

std::string channel_name(size_t i) { return "evening" + std::to_string(100 + i).substr(1); }

std::vector<std::vector<std::string>> evening_tabs() {
    std::vector<std::vector<std::string>> tabs(TABS);
    for (size_t i = 0; i < CHANNELS; ++i) tabs[i / SPLITS_PER_TAB].push_back(channel_name(i));
    return tabs;
}

// Every channel joined and given its room, whose emote sets the program then
// loads; true once it has asked for every set and drawn what they brought.
bool join_and_load_emotes(bench::ProgramRun& run) {
    if (!run.chat.wait_for_upgraded(1, PROGRAM_DEADLINE)) return false;
    for (size_t i = 0; i < CHANNELS; ++i)
        if (!wait_until([&] { return joined(run.chat, channel_name(i)); })) return false;
    std::string roomstates;
    for (size_t i = 0; i < CHANNELS; ++i)
        roomstates += "@emote-only=0;followers-only=-1;r9k=0;room-id=" + std::to_string(ChatCorpus::room_id(channel_name(i))) +
                      ";slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #" + channel_name(i) + "\r\n";
    run.chat.send_text(0, roomstates);
    for (size_t i = 0; i < CHANNELS; ++i) {
        // 7TV is the last service a channel's loader asks.
        const std::string seventv = "/v3/users/twitch/" + std::to_string(ChatCorpus::room_id(channel_name(i)));
        if (!run.world->server().wait_for(seventv, 1, PROGRAM_DEADLINE)) return false;
    }
    return run.world->server().wait_for("/v3/emote-sets/global", 1, PROGRAM_DEADLINE) && run.wait_until_quiet();
}

// Sends `count` lines dealt over every channel in turn, 100 lines a
// WebSocket message every 5 ms.
void fill(bench::ProgramRun& run, size_t count) {
    const auto begin = bench::Clock::now();
    for (size_t sent = 0, batch = 0; sent < count; ++batch) {
        std::this_thread::sleep_until(begin + batch * 5ms);
        std::string text;
        for (size_t i = 0; i < 100 && sent < count; ++i, ++sent)
            text += run.corpus.next_line(channel_name(sent % CHANNELS)) + "\r\n";
        run.chat.send_text(0, text);
    }
}

// The tab the program last saved as shown.
std::optional<size_t> saved_tab(const bench::ProgramRun& run) {
    std::ifstream in(run.settings_file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(R"("selected_tab"\s*:\s*(\d+))"))) return std::nullopt;
    return size_t(std::stoul(found[1].str()));
}

// Ctrl+Tab to the window, which has the keyboard while the pointer is over
// it (no window manager): over the first split's header, so no chat pauses.
bool next_tab(bench::ProgramRun& run) {
    return move_pointer(run.x.display(), 60, 42) && press_keys(run.x.display(), {"Control_L", "Tab"});
}

struct Sample {
    double seconds = 0.0;  // since the stream began
    double rss_mib = 0.0;
    double cpu_seconds = 0.0;
};

// The least-squares slope of RSS over the samples from `from` seconds on, per hour.
double rss_slope_per_hour(const std::vector<Sample>& samples, double from) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        if (s.seconds < from) continue;
        n += 1;
        sx += s.seconds;
        sy += s.rss_mib;
        sxx += s.seconds * s.seconds;
        sxy += s.seconds * s.rss_mib;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d <= 0.0 ? 0.0 : 3600.0 * (n * sxy - sx * sy) / d;
}

// The lowest sample of each whole minute from `from` seconds on: what the
// program holds once the free memory it gives back each minute is gone, so
// a slope over these is not swung by where the samples fall in the minute.
std::vector<Sample> minute_lows(const std::vector<Sample>& samples, double from) {
    std::vector<Sample> lows;
    for (const Sample& s : samples) {
        if (s.seconds < from) continue;
        const double minute = std::floor(s.seconds / 60.0) * 60.0;
        if (lows.empty() || lows.back().seconds != minute) lows.push_back({minute, s.rss_mib, s.cpu_seconds});
        else lows.back().rss_mib = std::min(lows.back().rss_mib, s.rss_mib);
    }
    return lows;
}

// The CPU share of one core between the samples nearest `from` and `to` seconds.
double cpu_share(const std::vector<Sample>& samples, double from, double to) {
    const auto nearest = [&](double t) {
        return *std::min_element(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) {
            return std::abs(a.seconds - t) < std::abs(b.seconds - t);
        });
    };
    const Sample a = nearest(from), b = nearest(to);
    return b.seconds > a.seconds ? (b.cpu_seconds - a.cpu_seconds) / (b.seconds - a.seconds) : 0.0;
}

// Streams `lines_per_second` lines over every channel for `length`, changing
// the shown tab on the way; RSS and CPU sampled every few seconds. False when
// the tab changes did not reach the program.
bool stream(bench::ProgramRun& run, double lines_per_second, std::chrono::milliseconds length,
            std::vector<Sample>& samples, size_t& tab_changes) {
    const auto tab_every = std::min<std::chrono::milliseconds>(TAB_CHANGE_EVERY, length / 5);
    const auto begin = bench::Clock::now();
    const auto spacing = std::chrono::duration<double>(1.0 / lines_per_second);
    auto next_sample = begin, next_tab_at = begin + tab_every;
    size_t sent = 0;
    for (auto now = begin; now - begin < length; now = bench::Clock::now()) {
        if (now >= next_sample) {
            samples.push_back({std::chrono::duration<double>(now - begin).count(), bench::resident_mib(run.program.pid()),
                               bench::process_cpu_seconds(run.program.pid())});
            next_sample += RSS_SAMPLE_EVERY;
        }
        if (now >= next_tab_at) {
            if (!next_tab(run)) return false;
            ++tab_changes;
            // The first change is checked in the saved settings, written 1.5 s later.
            if (tab_changes == 1 && !wait_until([&] { return saved_tab(run) == 1; })) return false;
            next_tab_at += tab_every;
        }
        // The lines due by now, in one message per 10 ms as a server batches them.
        std::string text;
        const auto due = size_t(std::chrono::duration<double>(now - begin) / spacing);
        for (; sent < due; ++sent) text += run.corpus.next_line(channel_name(sent % CHANNELS)) + "\r\n";
        if (!text.empty()) run.chat.send_text(0, text);
        std::this_thread::sleep_for(10ms);
    }
    const auto end = bench::Clock::now();
    samples.push_back({std::chrono::duration<double>(end - begin).count(), bench::resident_mib(run.program.pid()),
                       bench::process_cpu_seconds(run.program.pid())});
    return true;
}

void BM_HostLongEvening(benchmark::State& state) {
    const double minutes = env_number("WOMBLY_EVENING_MINUTES", 0.5);
    const size_t lines_per_split = std::min<size_t>(5000, size_t(env_number("WOMBLY_EVENING_LINES_PER_SPLIT", 200)));
    const double lines_per_second = env_number("WOMBLY_EVENING_LINES_PER_SECOND", 100);
    const auto length = std::chrono::milliseconds(int64_t(minutes * 60000.0));

    EmoteWorld world({.seventv_set_per_room = true});
    bench::ProgramRun run(1000, &world);
    run.write_settings(evening_tabs(), 1000, lines_per_split);
    run.corpus.new_chatters_every(LINES_PER_COPY, 1000);
    if (!run.start()) {
        state.SkipWithError("the program or Xvfb is not available");
        return;
    }
    if (!join_and_load_emotes(run)) {
        state.SkipWithError("the program did not join its channels or load their emotes");
        return;
    }
    std::vector<Sample> samples;
    size_t tab_changes = 0;
    double rss_start = 0.0, rss_filled = 0.0;
    for (auto _ : state) {
        rss_start = bench::resident_mib(run.program.pid());
        fill(run, CHANNELS * lines_per_split);
        // The animated emotes in view keep the program drawing: the fill is
        // taken once the images asked for have come and memory holds still.
        const auto rss_whole_mib = [&] { return size_t(bench::resident_mib(run.program.pid())); };
        if (!run.wait_until_images_settle() || !bench::ProgramRun::wait_until_unchanged(rss_whole_mib, 3s)) {
            state.SkipWithError("the program did not settle after the fill");
            return;
        }
        rss_filled = bench::resident_mib(run.program.pid());
        if (!stream(run, lines_per_second, length, samples, tab_changes)) {
            state.SkipWithError("the tab changes did not reach the program");
            return;
        }
    }
    if (const char* file = std::getenv("WOMBLY_EVENING_SAMPLES"); file && *file) {
        std::ofstream out(file);
        for (const Sample& sample : samples) out << sample.seconds << ' ' << sample.rss_mib << ' ' << sample.cpu_seconds << '\n';
    }
    const double seconds = samples.back().seconds;
    const double kept_lines = double(CHANNELS * lines_per_split);
    state.counters["rss_start_mib"] = rss_start;
    state.counters["rss_filled_mib"] = rss_filled;
    state.counters["bytes_per_kept_line"] = (rss_filled - rss_start) * 1048576.0 / kept_lines;
    state.counters["rss_end_mib"] = samples.back().rss_mib;
    state.counters["rss_slope_second_half_mib_per_hour"] = rss_slope_per_hour(samples, seconds / 2);
    state.counters["rss_minute_lows_slope_second_half_mib_per_hour"] =
        rss_slope_per_hour(minute_lows(samples, seconds / 2), 0.0);
    state.counters["cpu_first_fifth_percent"] = 100.0 * cpu_share(samples, 0.0, seconds / 5);
    state.counters["cpu_last_fifth_percent"] = 100.0 * cpu_share(samples, seconds * 4 / 5, seconds);
    state.counters["stream_minutes"] = seconds / 60.0;
    state.counters["tab_changes"] = double(tab_changes);
}
BENCHMARK(BM_HostLongEvening)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace wombly::test
