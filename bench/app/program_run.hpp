// The real program under a private X server with software GL, against
// loopback chat and web services: what the host benchmarks start, feed and
// measure. CPU time is read from /proc, so a busy machine changes the wall
// time of a run but hardly its CPU figures.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/emote_world.hpp"
#include "peers/http_server.hpp"
#include "peers/test_certs.hpp"
#include "peers/ws_chat_server.hpp"
#include "support/chat_corpus.hpp"
#include "support/e2e_support.hpp"

namespace wombly::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A channel that only the second, hidden tab shows.
inline constexpr const char* HIDDEN_CHANNEL = "backroom";

// Per-frame main-thread figures from the host's frame log.
struct FrameRecord {
    double cpu_ms = 0.0;
    double wall_ms = 0.0;
    bool rendered = false;
};

inline std::vector<FrameRecord> read_frame_log(const std::filesystem::path& path) {
    std::vector<FrameRecord> out;
    std::ifstream in(path);
    long long cpu = 0, wall = 0;
    int rendered = 0;
    while (in >> cpu >> wall >> rendered) out.push_back({double(cpu) / 1000.0, double(wall) / 1000.0, rendered != 0});
    return out;
}

// CPU seconds of a process: all its threads, its main thread and its
// software rasterizer's threads (Mesa's "llvmpipe-N").
struct ThreadCpu {
    double total = 0.0;
    double main = 0.0;
    double rasterizer = 0.0;
};

inline double thread_cpu_seconds(const std::filesystem::path& stat_file, std::string* name = nullptr) {
    std::ifstream in(stat_file);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0.0;
    if (name) *name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start at "state" (3); utime and stime are 14 and 15.
    for (int index = 3; index <= 15 && (fields >> field); ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds of a process and every thread it has had.
inline double process_cpu_seconds(pid_t pid) { return thread_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

inline ThreadCpu thread_cpu(pid_t pid) {
    ThreadCpu out;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    out.total = process_cpu_seconds(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
        std::string name;
        const double seconds = thread_cpu_seconds(task.path() / "stat", &name);
        if (task.path().filename() == std::to_string(pid)) out.main = seconds;
        else if (name.rfind("llvmpipe", 0) == 0) out.rasterizer += seconds;
    }
    return out;
}

// Resident memory of a process in MiB.
inline double resident_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = 0.0;
            in >> kib;
            return kib / 1024.0;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0.0;
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

struct ProgramRun {
    // A window `width` x 720 points showing one tab of the four corpus
    // channels side by side, and a second tab with HIDDEN_CHANNEL. Images
    // are one orange square for every URL, and there are no BetterTTV,
    // FrankerFaceZ or 7TV emotes; or, with an `emote_world`, its emotes
    // and images, which the corpus lines then type.
    explicit ProgramRun(int width, test::EmoteWorld* emote_world = nullptr) : world(emote_world) {
        std::vector<std::string> shown(std::begin(test::ChatCorpus::CHANNELS), std::end(test::ChatCorpus::CHANNELS));
        write_settings({shown, {HIDDEN_CHANNEL}}, width, 5000, "Hidden");
        test::serve_square_images(images);
        frame_log = home.path / "frames.log";
        if (world) corpus = test::ChatCorpus(7, world->vocabulary(WORLD_CODES_IN_CHAT));
    }

    // The settings the program starts with: one tab per entry of `tabs`, one
    // split per Twitch channel in it; the last tab is titled `last_title`.
    void write_settings(const std::vector<std::vector<std::string>>& tabs, int width, size_t message_limit,
                        const std::string& last_title = "") {
        const std::filesystem::path folder = home.path / ".config" / "WomblyJabberloom";
        std::filesystem::create_directories(folder);
        std::string tabs_json;
        for (size_t t = 0; t < tabs.size(); ++t) {
            std::string splits;
            for (const std::string& channel : tabs[t])
                splits += std::string(splits.empty() ? "" : ",") + R"({"sources":[{"platform":"Twitch","name":")" +
                          channel + R"("}]})";
            const std::string title = t + 1 == tabs.size() ? last_title : "";
            tabs_json += std::string(t == 0 ? "" : ",") + R"({"title":")" + title + R"(","splits":[)" + splits + "]}";
        }
        std::ofstream(folder / "settings.json")
            << R"({"tabs":[)" << tabs_json << R"(],"window_size":[)" << width
            << R"(,720],"window_pos":[0,0],"auto_update":false,"message_limit":)" << message_limit << "}";
    }
    std::filesystem::path settings_file() const { return home.path / ".config" / "WomblyJabberloom" / "settings.json"; }

    // BetterTTV, FrankerFaceZ and 7TV codes the lines type with an emote
    // world; with its Twitch emotes the lines hit about 150 emotes.
    static constexpr size_t WORLD_CODES_IN_CHAT = 120;

    // The program built next to the benchmarks, or the one
    // "WOMBLY_BENCH_PROGRAM" names (an older build, to compare with).
    static std::string program_file() {
        const char* other = std::getenv("WOMBLY_BENCH_PROGRAM");
        return other && *other ? std::string(other) : test::program_path();
    }

    // Starts the program; false when it cannot run here.
    bool start() {
        if (!x.running() || !std::filesystem::exists(program_file())) return false;
        std::vector<std::string> env{"HOME=" + home.path.string(), "DISPLAY=" + x.display(), "PATH=/usr/bin:/bin",
                                     "SSL_CERT_FILE=" + test::test_certs().ca_file.string(), "LIBGL_ALWAYS_SOFTWARE=1",
                                     "WOMBLY_FRAME_LOG=" + frame_log.string(), "WOMBLY_TWITCH_CHAT_URL=" + chat.url(),
                                     "WOMBLY_YOUTUBE_URL=" + images.base_url(), "WOMBLY_TWITCH_WEB_URL=" + images.base_url(),
                                     "WOMBLY_UPDATE_URL=" + services.base_url() + "/update.json"};
        if (world) {
            env = world->program_env(std::move(env));
            for (const char* name : {"WOMBLY_HELIX_URL", "WOMBLY_RECENT_MESSAGES_URL"})
                env.push_back(std::string(name) + "=" + services.base_url());
        } else {
            env.push_back("WOMBLY_TWITCH_CDN_URL=" + images.base_url());
            env.push_back("WOMBLY_EMOJI_URL=" + images.base_url());
            env = test::with_web_services(std::move(env), services.base_url());
        }
        started_at = Clock::now();
        program = test::spawn({program_file()}, env, false);
        return program.pid() > 0;
    }

    // Starts the program and waits until it has joined its channels and,
    // with an emote world, loaded their emotes; false, and the benchmark
    // skipped, where it cannot run or did not get there.
    bool start_and_join(benchmark::State& state) {
        if (!start()) {
            state.SkipWithError("the program or Xvfb is not available");
            return false;
        }
        if (!wait_until_chatting() || !load_channel_emotes()) {
            state.SkipWithError("the program did not join its channels or load their emotes");
            return false;
        }
        return true;
    }

    // With an emote world: the chat server tells the program each shown
    // channel's room, whose emote sets the program then loads; true once
    // it has asked for every set and drawn what they brought.
    bool load_channel_emotes() {
        if (!world) return true;
        for (std::string_view channel : test::ChatCorpus::CHANNELS)
            chat.send_text(0, "@emote-only=0;followers-only=-1;r9k=0;room-id=" +
                                  std::to_string(test::ChatCorpus::room_id(channel)) +
                                  ";slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #" + std::string(channel) + "\r\n");
        for (std::string_view channel : test::ChatCorpus::CHANNELS) {
            // 7TV is the last service a channel's loader asks.
            const std::string seventv = "/v3/users/twitch/" + std::to_string(test::ChatCorpus::room_id(channel));
            if (!world->server().wait_for(seventv, 1, test::PROGRAM_DEADLINE)) return false;
        }
        return world->server().wait_for("/v3/emote-sets/global", 1, test::PROGRAM_DEADLINE) && wait_until_quiet();
    }

    // Sends `count` lines of `lines` to the four shown channels in turn, 100
    // lines a WebSocket message every 5 ms.
    void send_lines(test::ChatCorpus& lines, size_t count) {
        const auto begin = Clock::now();
        for (size_t sent = 0, batch = 0; sent < count; ++batch) {
            std::this_thread::sleep_until(begin + batch * 5ms);
            std::string text;
            for (size_t i = 0; i < 100 && sent < count; ++i, ++sent)
                text += lines.next_line(test::ChatCorpus::CHANNELS[sent % 4]) + "\r\n";
            chat.send_text(0, text);
        }
    }

    // With an emote world: waits until the program has asked for no new
    // image for a second.
    bool wait_until_images_settle() {
        return !world || wait_until_unchanged([&] { return world->image_requests(); }, 1s);
    }

    ThreadCpu cpu() const { return thread_cpu(program.pid()); }

    // Every channel joined, and the images of a first screen of lines loaded.
    bool wait_until_chatting() {
        if (!chat.wait_for_upgraded(1, test::PROGRAM_DEADLINE)) return false;
        for (std::string_view channel : test::ChatCorpus::CHANNELS)
            if (!test::wait_until([&] { return test::joined(chat, std::string(channel)); })) return false;
        return test::wait_until([&] { return test::joined(chat, HIDDEN_CHANNEL); });
    }

    // Sends `lines_per_second` corpus lines for `duration`, spread over the
    // four shown channels, or all into the hidden one; the CPU share of one
    // core the program used meanwhile.
    double cpu_share_while_chatting(double lines_per_second, std::chrono::milliseconds duration, bool hidden) {
        const double cpu_before = process_cpu_seconds(program.pid());
        const auto begin = Clock::now();
        chat_together({this}, lines_per_second, duration, hidden);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        return (process_cpu_seconds(program.pid()) - cpu_before) / seconds;
    }

    // The same for several programs at once, each sent the next line of its
    // own corpus at the same moment (corpora of one seed give them the same lines).
    static void chat_together(const std::vector<ProgramRun*>& runs, double lines_per_second,
                              std::chrono::milliseconds duration, bool hidden) {
        const auto begin = Clock::now();
        const auto spacing = std::chrono::duration<double>(1.0 / lines_per_second);
        size_t sent = 0;
        while (Clock::now() - begin < duration) {
            const auto due = begin + std::chrono::duration_cast<Clock::duration>(spacing * double(sent));
            std::this_thread::sleep_until(due);
            const std::string_view channel =
                hidden ? std::string_view(HIDDEN_CHANNEL) : test::ChatCorpus::CHANNELS[sent % 4];
            for (ProgramRun* run : runs) run->chat.send_text(0, run->corpus.next_line(channel) + "\r\n");
            ++sent;
        }
    }

    // Sends `lines_per_second` lines for `duration` in one WebSocket message
    // per 5 ms, as a server under load batches them. The lines come from a
    // pool made beforehand, so the sender keeps up with the rate.
    size_t burst(double lines_per_second, std::chrono::milliseconds duration) {
        const size_t per_batch = std::max<size_t>(1, size_t(lines_per_second * 0.005));
        while (batch_pool.size() < 16) {
            std::string text;
            for (size_t i = 0; i < per_batch; ++i) text += corpus.next_line(test::ChatCorpus::CHANNELS[i % 4]) + "\r\n";
            batch_pool.push_back(std::move(text));
            if (per_batch < 64) break;  // small batches are cheap to make as they go
        }
        const auto begin = Clock::now();
        size_t sent = 0;
        for (int batch = 0; Clock::now() - begin < duration; ++batch) {
            std::this_thread::sleep_until(begin + batch * 5ms);
            chat.send_text(0, batch_pool[size_t(batch) % batch_pool.size()]);
            sent += per_batch;
        }
        return sent;
    }

    // Waits until the program has drawn no frame for half a second: the
    // lines sent so far are all shown.
    bool wait_until_quiet() {
        return wait_until_unchanged([&] { return frames_so_far(); }, 500ms);
    }

    // Waits until `count` has stayed the same for `still`.
    static bool wait_until_unchanged(const std::function<size_t()>& count, Clock::duration still) {
        size_t last = count();
        auto still_since = Clock::now();
        return test::wait_until([&] {
            const size_t now = count();
            if (now != last) {
                last = now;
                still_since = Clock::now();
            }
            return Clock::now() - still_since >= still;
        });
    }

    // Frames logged from `first` on.
    std::vector<FrameRecord> frames_since(size_t first) const {
        std::vector<FrameRecord> all = read_frame_log(frame_log);
        if (first >= all.size()) return {};
        return {all.begin() + std::ptrdiff_t(first), all.end()};
    }
    size_t frames_so_far() const { return read_frame_log(frame_log).size(); }

    test::ScratchDir home{"wombly-host-bench-"};
    test::Xvfb x;
    test::WsChatServer chat;
    test::HttpServer services{{.tls = &test::test_certs().server}};
    test::HttpServer images;
    test::EmoteWorld* world = nullptr;
    test::ChatCorpus corpus{7};
    std::vector<std::string> batch_pool;
    std::filesystem::path frame_log;
    Clock::time_point started_at;
    test::Child program;
};

}  // namespace wombly::bench
