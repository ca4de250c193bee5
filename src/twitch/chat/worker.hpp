// The "twitch-irc" worker: one chat connection for the whole process, its
// reconnect back-off, keep-alive, JOIN batching and the commands of the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "base/worker.hpp"
#include "events.hpp"
#include "model.hpp"
#include "repainter.hpp"
#include "store.hpp"
#include "twitch/chat/channel_name.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/socket.hpp"

namespace wombly {

// What a channel data loader gets when a channel is first entered on a
// connection.
struct ChannelLoadArgs {
    EventSender events;
    std::string channel;
    std::string room_id;
    StorePtr store;
    RepainterPtr repainter;
};

// Starts a channel data loader on its own thread; a refusal ends
// "twitch-irc". An empty function starts nothing.
using ChannelLoaderStarter = std::function<StartResult(ChannelLoadArgs)>;

// Every wait of the worker; the defaults are the real ones.
struct TwitchTimings {
    std::chrono::milliseconds backoff_unit{1000};  // one second of `backoff_secs`
    std::chrono::milliseconds retry_slice{200};    // command waits while retrying a failed connect
    std::chrono::milliseconds keepalive_idle{240'000};
    std::chrono::milliseconds pong_timeout{15'000};
    // How long a connection must last after the server's welcome before the
    // back-off starts from one second again: a server that welcomes and then
    // drops every connection must not be reconnected every second.
    std::chrono::milliseconds stable_connection{60'000};
};

inline constexpr uint64_t MAX_BACKOFF_SECS = 30;
inline constexpr size_t JOIN_BATCH_SIZE = 10;

struct TwitchThreadArgs {
    CommandReceiver commands;
    EventSender events;
    StorePtr store;
    RepainterPtr repainter;
    ChannelLoaderStarter start_channel_loader;
    TwitchTimings timings;
    ChatConnectOptions connect;  // chat URL override, socket timeouts, frame limits
    // Ends the thread as the closing of `commands` does, and cuts short the
    // wait or connection attempt under way. start_twitch_chat sets it to the
    // thread's own.
    std::stop_token stop;
};

struct ChannelUserState {
    std::vector<Badge> badges;
    Rgba color;
    std::string display_name;
};

struct RoomEntry {
    std::string room_id;
    bool announced = false;
};

struct TwitchSession {
    std::unordered_set<std::string> joined_channels;
    std::vector<std::string> pending_joins;
    std::unordered_map<std::string, ChannelUserState> user_states;
    std::unordered_map<std::string, RoomEntry> rooms;
    uint64_t backoff_secs = 1;
    std::optional<std::string> own_login;
    // The token the current connection logged in with; a rejected login
    // clears the Store's account only while it is still this one.
    std::string own_token;
    std::optional<ChatSocket> socket;
    MonoClock::time_point connected_at{};
    // When the server welcomed the current connection; cleared once the
    // connection has lasted long enough to reset the back-off.
    std::optional<MonoClock::time_point> welcomed_at;
    MonoClock::time_point last_activity{};
    std::optional<MonoClock::time_point> ping_sent_at;
    // Every received line is parsed into this one, so its storage is reused;
    // between lines it holds views into text that is gone and is never read.
    IrcLine line_scratch;
};

enum class TwitchChatState { Connect, RetryWait, Session, ReconnectWait };

// Posts SourceStatus (live = false) for the channel; no repaint.
void post_channel_status(const EventSender& events, std::string_view text, std::string_view channel,
                         SourceConnection connection = SourceConnection::Unchanged);

// Escapes a tag value by the IRCv3 rules, so an id from the server cannot
// break out of the tag into further IRC lines.
std::string escape_tag_value(std::string_view value);

// The line sent for a message: CR and LF become spaces; a reply carries the
// escaped parent id in its tag.
std::string privmsg_line(std::string_view channel, std::string_view text,
                         const std::optional<std::string>& reply_parent_msg_id);

// The body of "twitch-irc": returns only when the command channel is closed
// or the stop is asked for (or when the TLS configuration or a channel data
// loader cannot be had).
void twitch_chat_thread(TwitchThreadArgs args);
void twitch_thread_entry(TwitchThreadArgs args);

// Starts "twitch-irc" among `threads`.
StartResult start_twitch_chat(WorkerThreads& threads, TwitchThreadArgs args);

}  // namespace wombly
