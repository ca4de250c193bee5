// Turning a Twitch chat line into a ChatMessage, and handing it to the UI.
#pragma once

#include <string>
#include <string_view>

#include "events.hpp"
#include "model.hpp"
#include "repainter.hpp"
#include "store.hpp"
#include "twitch/chat/irc.hpp"

namespace wombly {

// Image URL of a Twitch emote at 1x or 2x, following HIRES_IMAGES.
std::string twitch_emote_url(std::string_view emote_id);

// Builds the line from its tags and prefix, the channel login as the IRC
// channel parameter gives it (without "#") and the message text. Never fails;
// may add entries to the Store's seen Twitch emotes.
// One shared list for equal badges: the lines of an author hold the same one.
BadgeList shared_badge_list(std::vector<Badge> badges);

ChatMessage build_twitch_message(Store& store, const IrcLine& line, std::string_view channel,
                                 std::string_view text);

// A USERNOTICE line (a sub, a raid, an announcement): built as above, drawn
// as a notice labelled with its system message; one with no text of its own
// shows only that label. Live lines label an announcement that has no system
// message "Announcement"; a channel's recent messages leave it unlabelled.
enum class AnnouncementLabel { Fallback, None };
ChatMessage build_user_notice(Store& store, const IrcLine& line, std::string_view channel,
                              AnnouncementLabel announcement);

// Posts NeedCjkFonts when needed, then the line, then asks for a paced
// repaint. A post whose receiver is gone is dropped; the repaint is asked anyway.
void deliver_chat_message(const EventSender& events, Repainter& repainter, ChatMessage message);
void deliver_chat_message(const EventSender& events, const RepainterPtr& repainter, ChatMessage message);

}  // namespace wombly
