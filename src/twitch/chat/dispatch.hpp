// What the chat worker does with each line the chat server sends.
#pragma once

#include <string>

#include "twitch/chat/irc.hpp"
#include "twitch/chat/worker.hpp"

namespace wombly {

enum class LineOutcome {
    Continue,      // the next line of the same WebSocket message
    SkipRest,      // drop the rest of this message; the connection stays
    ReconnectNow,  // drop the connection without a close frame, connect again at once
    EndThread,     // no channel data loader could be started: "twitch-irc" ends
};

// "12s", "10m", "2h", "14d": the largest whole unit, rounded down.
std::string format_ban_duration(uint64_t seconds);

// Handles one parsed line; never fails (send and post failures are ignored).
LineOutcome handle_server_line(TwitchSession& session, const TwitchThreadArgs& args, const IrcLine& line);

}  // namespace wombly
