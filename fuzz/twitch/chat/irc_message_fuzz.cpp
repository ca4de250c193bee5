// Any bytes as one raw chat line: parsing, then building the message the way
// the worker does, must never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "twitch/chat/channel_name.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/message.hpp"

namespace {

wombly::Store& fuzz_store() {
    static wombly::StorePtr store = [] {
        auto s = wombly::make_store(wombly::Account{"orskwombly", "1", "t", "c"}, true);
        wombly::Emote e;
        e.name = "catJAM";
        e.url = wombly::make_shared_text("https://cdn.example/catjam");
        e.provider = wombly::EmoteProvider::SevenTV;
        s->merge_global_emotes({{"catJAM", wombly::make_emote(e)}});
        s->set_channel_emotes("room", {{"LUL", wombly::make_emote(e)}});
        wombly::Badge b;
        b.title = "Sub";
        b.image = wombly::make_shared_text("https://cdn.example/sub");
        s->set_channel_badges("room", {{"subscriber/1", b}});
        s->set_highlight_terms({"orskwombly", "good game"});
        return s;
    }();
    return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto line = wombly::parse_irc_line(raw);
    // The worker parses every line into one kept line: that must agree with a fresh one.
    static wombly::IrcLine kept;
    if (wombly::parse_irc_line(raw, kept) != line.has_value()) __builtin_trap();
    if (!line) return 0;
    if (kept.command != line->command || kept.tags.size() != line->tags.size() ||
        kept.params.size() != line->params.size() || kept.trailing != line->trailing)
        __builtin_trap();
    for (const auto& item : line->tags)
        if (kept.tags.get(item.key) != line->tags.get(item.key)) __builtin_trap();
    const std::string_view channel =
        wombly::channel_without_hash(line->params.empty() ? std::string_view("room") : line->params[0]);
    // No line outlives its input, so the Store's bound on the seen Twitch
    // emotes keeps that map small over a long run.
    wombly::ChatMessage m = wombly::build_twitch_message(fuzz_store(), *line, channel, line->trailing.value_or(""));
    (void)wombly::needs_cjk_fonts(m.text());
    (void)wombly::parse_hex_color(line->tags.value_or("color"));
    return 0;
}
