// The two one-pass loaders that fill the Store besides the chat lines: the
// global emotes at start-up, and one channel's emotes, badges and recent
// messages each time the chat worker enters the channel on a connection.
// Every map is built locally first; a Store lock is taken only for the final
// store, never while a request is in flight.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "base/worker.hpp"
#include "repainter.hpp"
#include "store.hpp"
#include "twitch/chat/worker.hpp"

namespace wombly {

// How many recent lines the service is asked for.
inline constexpr int RECENT_MESSAGES_LIMIT = 200;

// The chat lines of a recent-messages reply for `channel`, in the service's
// order: PRIVMSG and USERNOTICE lines only, deleted ones flagged, none a mention.
std::vector<ChatMessagePtr> build_recent_messages(Store& store, std::string_view channel, const nlohmann::json& reply);

// What the global emote loader is started with.
struct GlobalEmotesArgs {
    StorePtr store;
    RepainterPtr repainter;
};

void global_emotes_thread(StorePtr store, RepainterPtr repainter);
void channel_data_thread(ChannelLoadArgs args);

// Start the loaders among `threads`, unnamed.
StartResult start_global_emotes(WorkerThreads& threads, GlobalEmotesArgs args);
StartResult start_channel_data(WorkerThreads& threads, ChannelLoadArgs args);

}  // namespace wombly
