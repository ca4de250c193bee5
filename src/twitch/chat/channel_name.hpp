// How a Twitch channel is named. The chat server writes a channel with a
// leading "#" and in whatever case it was joined; people type it any way at
// all. The store's per-channel maps keep the server's spelling without the
// "#", and sources and events the login: the same name, lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "model.hpp"

namespace wombly {

// The channel with every leading "#" removed, otherwise as written.
constexpr std::string_view channel_without_hash(std::string_view channel) {
    while (!channel.empty() && channel.front() == '#') channel.remove_prefix(1);
    return channel;
}

// The channel's login: every leading "#" removed, lower-cased (Unicode).
std::string twitch_channel_login(std::string_view channel);

// The source of a Twitch channel, named by its login.
Source twitch_source(std::string_view channel);

}  // namespace wombly
