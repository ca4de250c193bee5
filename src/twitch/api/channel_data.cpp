/*
 * Fills the Store with emotes, badges and recent chat lines fetched on worker threads. The global
 * loader asks FrankerFaceZ, BetterTTV and 7TV in that order, builds one local map, merges it, then
 * loads the global badges. The channel loader does the same for one room id. It then fetches
 * channel badges when an account is stored, and recent messages when the Store allows it. A failed
 * request is only skipped, so the later steps still run, and each loader that gets past its
 * null-store check ends with one repaint.
 */
#include "twitch/api/channel_data.hpp"

#include <system_error>
#include <thread>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "net/http.hpp"
#include "net/json_member.hpp"
#include "twitch/api/emotes.hpp"
#include "twitch/api/helix.hpp"
#include "twitch/api/services.hpp"
#include "twitch/chat/channel_name.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/message.hpp"

namespace wombly {

namespace {

using json = nlohmann::json;

// Points into `result` when it holds a parsed reply and is null on failure. The pointer is only
// good while `result` lives.
const json* reply_of(const std::variant<json, HttpFailure>& result) { return std::get_if<json>(&result); }

}  // namespace

// Each array element must be a raw IRC line string. Anything else, or a line parse_irc_line
// rejects, is dropped without stopping the rest.
std::vector<ChatMessagePtr> build_recent_messages(Store& store, std::string_view channel, const json& reply) {
    std::vector<ChatMessagePtr> lines;
    const json& messages = member(reply, "messages");
    if (!messages.is_array()) return lines;
    for (const json& element : messages) {
        if (!element.is_string()) continue;
        const std::string& raw = element.get_ref<const std::string&>();
        std::optional<IrcLine> line = parse_irc_line(raw);
        if (!line) continue;
        // A line with no trailing part gives empty text rather than being skipped.
        const std::string_view text = line->trailing.value_or(std::string_view{});
        ChatMessage message;
        if (line->command == "PRIVMSG") {
            message = build_twitch_message(store, *line, channel, text);
        } else if (line->command == "USERNOTICE") {
            message = build_user_notice(store, *line, channel, AnnouncementLabel::None);
        } else {
            continue;
        }
        // A line whose rm-deleted tag reads "1" is kept but marked deleted.
        if (line->tags.value_or("rm-deleted") == "1") message.deleted.store(true);
        // History lines keep any other highlight, but never the mention kind.
        if (message.highlight.kind == Highlight::Kind::Mention) message.highlight = Highlight::none();
        lines.push_back(std::make_shared<const ChatMessage>(std::move(message)));
    }
    return lines;
}

void global_emotes_thread(StorePtr store, RepainterPtr repainter) {
    if (!store) return;
    EmoteMap emotes;
    // The services are merged in this order and the parsers use insert_or_assign, so a name that
    // both FrankerFaceZ and 7TV define ends up as 7TV's emote.
    auto ffz = http_get_json(ffz_base_url() + "/v1/set/global");
    if (const json* sets = reply_of(ffz)) parse_ffz_global_sets(*sets, emotes);
    auto bttv = http_get_json(bttv_base_url() + "/3/cached/emotes/global");
    if (const json* list = reply_of(bttv)) parse_bttv_emotes(*list, emotes);
    auto seventv = http_get_json(seventv_base_url() + "/v3/emote-sets/global");
    if (const json* reply = reply_of(seventv)) parse_7tv_emotes(member(*reply, "emotes"), emotes);
    // Emotes are merged before the badge request, so they are in the Store even if that request
    // fails.
    store->merge_global_emotes(std::move(emotes));
    load_global_badges(*store);
    repaint_now(repainter);
}

void channel_data_thread(ChannelLoadArgs args) {
    if (!args.store) return;
    Store& store = *args.store;
    // Ids from the chat server go into URL paths as one encoded segment each.
    const std::string room = url_encode(args.room_id);

    EmoteMap emotes;
    auto ffz = http_get_json(ffz_base_url() + "/v1/room/id/" + room);
    if (const json* sets = reply_of(ffz)) parse_ffz_room_sets(*sets, emotes);
    auto bttv = http_get_json(bttv_base_url() + "/3/cached/users/twitch/" + room);
    if (const json* user = reply_of(bttv)) {
        parse_bttv_emotes(member(*user, "channelEmotes"), emotes);
        // Shared emotes are parsed after channel emotes, so on a repeated code the shared one
        // wins.
        parse_bttv_emotes(member(*user, "sharedEmotes"), emotes);
    }
    auto seventv = http_get_json(seventv_base_url() + "/v3/users/twitch/" + room);
    if (const json* reply = reply_of(seventv)) parse_7tv_emotes(member(member(*reply, "emote_set"), "emotes"), emotes);
    // Set even when every request failed, then with an empty map.
    store.set_channel_emotes(args.channel, std::move(emotes));

    // Channel badges are fetched only when an account is stored; without one the step is skipped.
    if (const std::optional<Account> account = store.account_copy()) {
        auto reply = helix_get("chat/badges?broadcaster_id=" + room, account->token, account->client_id);
        if (const json* value = reply_of(reply)) {
            store.set_channel_badges(args.channel, parse_helix_badges(*value));
        }
    }

    if (store.load_recent_messages.load()) {
        auto reply = http_get_json(recent_messages_base_url() + "/api/v2/recent-messages/" + url_encode(args.channel) +
                                   "?limit=" + std::to_string(RECENT_MESSAGES_LIMIT));
        if (const json* value = reply_of(reply)) {
            std::vector<ChatMessagePtr> lines = build_recent_messages(store, args.channel, *value);
            // An empty history sends no event.
            if (!lines.empty())
                (void)args.events.send(UiEvent{UiEvent::History{twitch_source(trim_ascii(args.channel)), std::move(lines)}});
        }
    }
    repaint_now(args.repainter);
}

StartResult start_global_emotes(WorkerThreads& threads, GlobalEmotesArgs args) {
    // The lambda owns the moved arguments and ignores the stop token, so a started load runs to
    // its end.
    return threads.start([a = std::move(args)](std::stop_token) mutable {
        global_emotes_thread(std::move(a.store), std::move(a.repainter));
    });
}

StartResult start_channel_data(WorkerThreads& threads, ChannelLoadArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable { channel_data_thread(std::move(a)); });
}

}  // namespace wombly
