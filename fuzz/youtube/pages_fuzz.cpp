// Pages and poll responses are outside input: none of it may crash the parser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "events.hpp"
#include "youtube/items.hpp"
#include "youtube/scrape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wombly;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static Store store;
    static const Source source{Platform::YouTube, "@fuzz"};
    static auto channel = make_channel<UiEvent>();
    static SeenItemIds seen;  // kept across inputs, as a worker keeps it across polls

    resolve_youtube_source(input, "https://www.youtube.com");
    find_live_video(input);
    extract_quoted_after(input, "\"INNERTUBE_API_KEY\":\"");

    // As a popout page: its initial items go through the item parser.
    auto page = read_live_chat_page(input, "vid", "title");
    if (auto* p = std::get_if<LiveChatPage>(&page)) {
        process_youtube_actions(p->initial_actions, source, store, channel.first, seen);
    }

    // As a poll response body, parsed as the worker parses it; and as one
    // JSON value after a marker.
    auto body = parse_live_chat_response(input);
    std::optional<nlohmann::json> value = extract_json_after(input, "");
    if (auto* parsed = std::get_if<nlohmann::json>(&body)) value = std::move(*parsed);
    if (value) {
        const auto member = [](const nlohmann::json& v, const char* key) -> const nlohmann::json& {
            static const nlohmann::json null_value;
            if (!v.is_object()) return null_value;
            auto it = v.find(key);
            return it == v.end() ? null_value : *it;
        };
        const nlohmann::json& chat = member(member(*value, "continuationContents"), "liveChatContinuation");
        const nlohmann::json& actions = value->is_array() ? *value : member(chat, "actions");
        if (actions.is_array()) {
            process_youtube_actions(actions.get_ref<const nlohmann::json::array_t&>(), source, store, channel.first,
                                    seen);
        }
        find_continuation(member(chat, "continuations"));
    }
    while (channel.second.try_recv()) {
    }
    return 0;
}
