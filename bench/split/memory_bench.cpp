// Heap bytes per kept chat line: 20,000 lines of busy-channel chat (tags,
// badges, emotes, links, replies) parsed and built as the Twitch worker does,
// kept in 4 splits of 5,000 rows and drawn once side by side. Every heap
// block is counted through the replaced global operator new and delete, by
// the size the allocator really hands out.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "split/split.hpp"
#include "support/chat_corpus.hpp"
#include "support/view_fixture.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/message.hpp"

namespace {

std::atomic<int64_t> g_live_bytes{0};

void* counted_alloc(std::size_t size, std::size_t align) {
    if (size == 0) size = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    if (!p) throw std::bad_alloc();
    g_live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    g_live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace wombly {
namespace {

using namespace testing_view;

// Bytes the allocator hands out for a request of `size` bytes.
size_t usable_for(size_t size) {
    void* p = std::malloc(size);
    const size_t n = malloc_usable_size(p);
    std::free(p);
    return n;
}

// Heap bytes of a string's own buffer; short strings live inside the record.
size_t heap_of(const std::string& s) {
    return s.capacity() > std::string().capacity() ? malloc_usable_size(const_cast<char*>(s.data())) : 0;
}

// Where the bytes of the kept lines go, found by walking them. Records shared
// between lines (authors, sources, badge lists, emotes, URLs) are counted
// once, under `shared`.
struct LineBytes {
    double record = 0, body = 0, shared = 0;
};

LineBytes line_bytes_of(const std::vector<Split>& splits) {
    LineBytes out;
    std::unordered_set<const void*> lines, shared;
    const auto share_once = [&](const void* p, size_t bytes) {
        if (p && shared.insert(p).second) out.shared += static_cast<double>(bytes);
    };
    const auto shared_text = [&](const SharedText& t) {
        if (t) share_once(t.get(), usable_for(sizeof(std::string) + 16) + heap_of(*t));
    };
    for (const Split& split : splits)
        for (const MessageRow& row : split.rows) {
            const ChatMessage& m = *row.message;
            if (!lines.insert(&m).second) continue;
            out.record += static_cast<double>(usable_for(sizeof(ChatMessage) + 16));
            // Text, spans, reply and label share one block.
            if (const size_t block = m.body.block_bytes()) out.body += static_cast<double>(usable_for(block));
            // Authors and sources are records of their own, counting their holders.
            if (m.author)
                share_once(m.author.get(), usable_for(sizeof(SharedNode<Author>)) + heap_of(m.author->login) +
                                               heap_of(m.author->user_id) + heap_of(m.author->display_name));
            share_once(&*m.source, usable_for(sizeof(SharedNode<Source>)) + heap_of(m.source->name));
            for (const MessageSpan& span : m.spans()) {
                if (auto* e = span.get_if<MessageSpan::Emote>()) {
                    const Emote& emote = *e->emote;
                    share_once(&emote, usable_for(sizeof(Emote) + 16) + heap_of(emote.name));
                    shared_text(emote.url);
                }
            }
            if (!m.badges.empty()) {
                const std::vector<Badge>& list = m.badges.items();
                size_t bytes = usable_for(sizeof(SharedNode<std::vector<Badge>>)) + usable_for(list.capacity() * sizeof(Badge));
                for (const Badge& b : list) {
                    bytes += heap_of(b.text) + heap_of(b.title);
                    shared_text(b.image);
                }
                share_once(&list, bytes);
            }
        }
    return out;
}

constexpr size_t SPLITS = 4;
constexpr size_t ROWS_PER_SPLIT = 5000;
constexpr size_t LINES = SPLITS * ROWS_PER_SPLIT;

StorePtr busy_store(const std::string& emote_base) {
    StorePtr store = make_store(std::nullopt, true);
    auto emote = [&](const std::string& code, EmoteProvider provider) {
        Emote e;
        e.name = code;
        e.url = make_shared_text(emote_base + code);
        e.provider = provider;
        return make_emote(std::move(e));
    };
    EmoteMap emotes;
    for (std::string_view code : test::ChatCorpus::THIRD_PARTY_EMOTES)
        emotes[std::string(code)] = emote(std::string(code), EmoteProvider::SevenTV);
    for (int i = 0; i < 300; ++i) emotes["Global" + std::to_string(i)] = emote("Global" + std::to_string(i), EmoteProvider::BetterTTV);
    store->merge_global_emotes(std::move(emotes));
    auto badge = [](const std::string& title, const std::string& url) {
        Badge b;
        b.title = title;
        b.image = make_shared_text(url);
        return b;
    };
    BadgeMap badges;
    for (const char* set : {"moderator/1", "vip/1", "premium/1", "subscriber/0", "subscriber/3", "subscriber/6",
                            "subscriber/12"})
        badges[set] = badge(set, std::string("https://badges.example/") + set);
    for (int bits = 100; bits <= 1000; bits += 100)
        badges["bits/" + std::to_string(bits)] =
            badge("cheer " + std::to_string(bits), "https://badges.example/bits/" + std::to_string(bits));
    store->merge_global_badges(std::move(badges));
    store->set_highlight_terms({"orskwombly"});
    return store;
}

struct MemoryWorld {
    HeadlessGui gui{{1600, 900}};
    TestImages images;
    LayoutKey key;
    UserColors colors;
    StorePtr store = busy_store("https://emotes.example/");
    std::vector<std::string> raw = test::ChatCorpus(11).lines(LINES);
    int64_t images_bytes = 0;  // the image cache's own entries, not the lines'
    LineBytes lines;
    double rows_bytes = 0;  // the rows themselves, without their laid-out items

    MemoryWorld() {
        for (std::string_view code : test::ChatCorpus::THIRD_PARTY_EMOTES)
            images.ready("https://emotes.example/" + std::string(code), 28, 28);
    }

    // Parses and builds `r` as the Twitch worker does, into the splits showing its channel.
    void deliver(std::vector<Split>& splits, const std::string& r) {
        const auto line = parse_irc_line(r);
        if (!line || line->params.empty()) return;
        const std::string_view channel = std::string_view(line->params[0]).substr(1);
        ChatMessagePtr m =
            std::make_shared<const ChatMessage>(build_twitch_message(*store, *line, channel, line->trailing.value_or("")));
        for (Split& split : splits)
            if (split.shows(m->source)) split.push_message(m, ROWS_PER_SPLIT);
    }

    // Builds every line into the splits; the heap bytes the lines and rows hold.
    int64_t build(std::vector<Split>& splits) {
        const int64_t before = g_live_bytes.load();
        for (size_t s = 0; s < SPLITS; ++s)
            splits.emplace_back(s + 1, std::vector<Source>{Source{Platform::Twitch, std::string(test::ChatCorpus::CHANNELS[s])}});
        for (const std::string& r : raw) deliver(splits, r);
        const int64_t built = g_live_bytes.load() - before;
        rows_bytes = 0;
        for (const Split& split : splits)
            rows_bytes += static_cast<double>(split.rows.size() * sizeof(MessageRow));
        lines = line_bytes_of(splits);
        // Every image has loaded, as it soon has in a running client.
        std::unordered_set<std::string> urls;
        for (const Split& split : splits)
            for (const MessageRow& row : split.rows)
                for (const MessageSpan& span : row.message->spans())
                    if (auto* e = span.get_if<MessageSpan::Emote>(); e && e->emote->url) urls.insert(*e->emote->url);
        const int64_t before_images = g_live_bytes.load();
        for (const std::string& url : urls) images.ready(url, 28, 28);
        images_bytes = g_live_bytes.load() - before_images;
        return built;
    }

    // One frame of the 4 splits side by side, as the chat list draws them.
    void frame(std::vector<Split>& splits) {
        SplitContext split_context;
        split_context.images = images.cache.get();
        const LineOptions line_options;
        split_context.layout = &key;
        split_context.line_options = &line_options;
        split_context.user_colors = &colors;
        ImGuiIO& io = ImGui::GetIO();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        for (size_t s = 0; s < SPLITS; ++s) {
            const float x = 400.0f * static_cast<float>(s);
            benchmark::DoNotOptimize(splits[s].ui({x, 0}, {x + 400.0f, 900.0f}, split_context));
        }
        ImGui::End();
        ImGui::Render();
    }
};

void BM_HeapBytesPerKeptLine(benchmark::State& state) {
    MemoryWorld world;
    double message_bytes = 0, layout_bytes = 0, kept = 0;
    for (auto _ : state) {
        std::vector<Split> splits;
        splits.reserve(SPLITS);
        const int64_t built = world.build(splits);
        const int64_t before_layout = g_live_bytes.load();
        // Enough frames for any layout work spread over frames to finish.
        for (int i = 0; i < 120; ++i) world.frame(splits);
        const int64_t laid_out = g_live_bytes.load() - before_layout;
        size_t rows = 0, dropped = 0, pending = 0;
        for (const Split& s : splits) {
            rows += s.rows.size();
            for (const MessageRow& r : s.rows) {
                dropped += r.items_dropped;
                pending += r.images_pending;
            }
        }
        state.counters["rows_without_items"] = static_cast<double>(dropped);
        double spans = 0;
        for (const Split& s : splits)
            for (const MessageRow& r : s.rows) spans += static_cast<double>(r.message->body.span_count());
        state.counters["spans_per_line"] = spans / static_cast<double>(rows);
        state.counters["rows_waiting_for_images"] = static_cast<double>(pending);
        message_bytes = static_cast<double>(built);
        layout_bytes = static_cast<double>(laid_out);
        kept = static_cast<double>(rows);
    }
    state.counters["kept_lines"] = kept;
    state.counters["line_bytes_per_line"] = message_bytes / kept;
    state.counters["layout_bytes_per_line"] = layout_bytes / kept;
    state.counters["heap_bytes_per_kept_line"] = (message_bytes + layout_bytes) / kept;
    // The walk's breakdown of the line bytes; what it cannot see (allocator
    // rounding of the row queues, the store's table of emotes seen) is `other`.
    const LineBytes& b = world.lines;
    state.counters["in_line_records"] = b.record / kept;
    state.counters["in_line_bodies"] = b.body / kept;
    state.counters["in_shared_records"] = b.shared / kept;
    state.counters["in_rows"] = world.rows_bytes / kept;
    state.counters["in_other"] =
        (message_bytes - b.record - b.body - b.shared - world.rows_bytes) / kept;
}
BENCHMARK(BM_HeapBytesPerKeptLine)->Unit(benchmark::kMillisecond);

// Resident bytes of this process.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The same lines as resident memory: what the process grew by while the
// lines were built and drawn, per kept line (the allocator's own overhead and
// free lists included).
void BM_ResidentBytesPerKeptLine(benchmark::State& state) {
    double per_line = 0;
    for (auto _ : state) {
        MemoryWorld world;
        {
            // The toolkit's first frame sets up what every later frame reuses.
            std::vector<Split> empty;
            for (size_t s = 0; s < SPLITS; ++s) empty.emplace_back(s + 1, std::vector<Source>{});
            world.frame(empty);
        }
        std::vector<Split> splits;
        splits.reserve(SPLITS);
        malloc_trim(0);
        const double before = resident_bytes();
        world.build(splits);
        for (int i = 0; i < 120; ++i) world.frame(splits);
        // The images the lines show are the image cache's, not the lines'.
        per_line = (resident_bytes() - before - static_cast<double>(world.images_bytes)) / static_cast<double>(LINES);
    }
    state.counters["rss_bytes_per_kept_line"] = per_line;
}
BENCHMARK(BM_ResidentBytesPerKeptLine)->Unit(benchmark::kMillisecond)->Iterations(1);

// A line of a chatter never seen before, numbered `n`, in `channel`; it
// names the newcomer before it, as greetings do.
std::string newcomer_line(size_t n, std::string_view channel) {
    char id[40];
    std::snprintf(id, sizeof id, "%08zx-4e2b-4c1d-9a7f-%012zx", n, n * 7919);
    const std::string login = "newcomer" + std::to_string(n);
    return "@badge-info=;badges=;color=#1E90FF;display-name=Newcomer" + std::to_string(n) + ";emotes=;first-msg=1;id=" +
           id + ";mod=0;room-id=1;subscriber=0;tmi-sent-ts=" + std::to_string(1700000000000ULL + n) +
           ";turbo=0;user-id=" + std::to_string(50000000 + n) + ";user-type= :" + login + "!" + login + "@" + login +
           ".tmi.twitch.tv PRIVMSG #" + std::string(channel) + " :hello chat @newcomer" + std::to_string(n - 1) +
           " Kappa";
}

// What stays behind from chatters that came and went: every split full,
// then 10,000 new chatters write a line each, then the same lines as at the
// start push theirs out. The heap then holds the same lines as before; what
// it grew by is what the newcomers left in tables.
//
// A first crowd passes before the one measured: lists with a fixed cap (a
// split's recent chatters for completion, 1,000 names) are then at their
// cap, as they are minutes into a busy evening, and what the second crowd
// leaves is what grows with every chatter. The first crowd's figure, the cap
// filling included, is reported too.
void BM_HeapGrowthPerNewChatters(benchmark::State& state) {
    constexpr size_t NEWCOMERS = 10'000;
    MemoryWorld world;
    const auto crowd = [](size_t first) {
        std::vector<std::string> lines;
        for (size_t n = first; n < first + NEWCOMERS; ++n)
            lines.push_back(newcomer_line(n, test::ChatCorpus::CHANNELS[n % SPLITS]));
        return lines;
    };
    const std::vector<std::string> first_crowd = crowd(1), second_crowd = crowd(1 + NEWCOMERS);
    // Bytes of the splits' lists of recent chatters: their names and the queue's blocks.
    const auto recent_chatters_bytes = [](const std::vector<Split>& splits) {
        double bytes = 0;
        for (const Split& split : splits)
            for (const std::string& name : split.recent_chatters)
                bytes += static_cast<double>(sizeof(std::string) + heap_of(name));
        return bytes;
    };
    double first_growth = 0, growth = 0, recent_chatters_growth = 0;
    for (auto _ : state) {
        std::vector<Split> splits;
        splits.reserve(SPLITS);
        world.build(splits);
        // Once round the buffers first: a row queue that has turned over once
        // has the size it keeps.
        for (const std::string& r : world.raw) world.deliver(splits, r);
        for (int i = 0; i < 120; ++i) world.frame(splits);
        // The crowd's lines, then the usual lines again; the heap's growth over both.
        const auto pass = [&](const std::vector<std::string>& newcomers) {
            const int64_t full = g_live_bytes.load();
            for (const std::string& r : newcomers) world.deliver(splits, r);
            for (const std::string& r : world.raw) world.deliver(splits, r);
            for (int i = 0; i < 120; ++i) world.frame(splits);
            return static_cast<double>(g_live_bytes.load() - full);
        };
        const double recent_chatters_before = recent_chatters_bytes(splits);
        first_growth = pass(first_crowd);
        recent_chatters_growth = recent_chatters_bytes(splits) - recent_chatters_before;
        growth = pass(second_crowd);
    }
    state.counters["heap_growth_kib_per_10k_new_chatters"] = growth / 1024.0;
    state.counters["heap_growth_kib_first_10k_new_chatters"] = first_growth / 1024.0;
    state.counters["of_which_recent_chatters_kib"] = recent_chatters_growth / 1024.0;
}
BENCHMARK(BM_HeapGrowthPerNewChatters)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace wombly
