/*
 * Derives a channel's login by dropping leading "#" and lower-casing it, and wraps it as a Twitch
 * Source.
 */
#include "twitch/chat/channel_name.hpp"

#include "base/text.hpp"

namespace wombly {

std::string twitch_channel_login(std::string_view channel) { return unicode_lower(channel_without_hash(channel)); }

Source twitch_source(std::string_view channel) { return Source{Platform::Twitch, twitch_channel_login(channel)}; }

}  // namespace wombly
