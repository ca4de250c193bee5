/*
 * Routes one parsed Twitch chat line by its command to a handler. The handler posts UiEvents,
 * delivers chat or system messages, or updates the TwitchSession (welcome time, rooms, per-channel
 * user state). It returns a LineOutcome telling the caller to go on, skip the rest, reconnect now
 * or end the thread. Chat and user-notice lines are dropped when args.store is null; the other
 * handlers only skip their store work.
 */
#include "twitch/chat/dispatch.hpp"

#include <charconv>
#include <cstdio>

#include "twitch/chat/channel_name.hpp"
#include "twitch/chat/message.hpp"

namespace wombly {

namespace {

// The result of send is discarded.
void post(const TwitchThreadArgs& args, UiEvent event) { (void)args.events.send(std::move(event)); }

std::string_view trailing_or_empty(const IrcLine& line) { return line.trailing.value_or(std::string_view{}); }

void deliver_system_line(const TwitchThreadArgs& args, std::string_view channel, std::string_view text) {
    deliver_chat_message(args.events, args.repainter, ChatMessage::system(twitch_source(channel), std::string(text)));
}

// Unsigned decimal with an optional leading "+"; anything else reads as 0.
uint64_t parse_seconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    uint64_t value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, a parse error or overflow, and trailing characters: "+30" gives 30,
    // while "-5", "12x", "+" or a value past uint64 all give 0.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return 0;
    return value;
}

// Only the account this connection logged in with is cleared: a fresh login
// that arrived meanwhile stays, and a refused anonymous login has no account
// to report expired (or the App would save and say so every round).
LineOutcome login_failed(const TwitchSession& session, const TwitchThreadArgs& args) {
    // Clears only when there is a store and this session logged in with an account, asking
    // clear_account_if with that login and token.
    const bool cleared =
        args.store && session.own_login && args.store->clear_account_if(*session.own_login, session.own_token);
    if (cleared) post(args, UiEvent{UiEvent::LoginExpired{}});
    // Reconnects whether or not anything was cleared; LoginExpired is posted only when it was.
    return LineOutcome::ReconnectNow;
}

LineOutcome handle_notice(TwitchSession& session, const TwitchThreadArgs& args, std::string_view channel,
                          const IrcLine& line) {
    std::string_view text = trailing_or_empty(line);
    // An empty or "*" target is a server-wide notice: either authentication text, found anywhere
    // in it, leads to login_failed; any other text is shown in every joined channel.
    if (channel.empty() || channel == "*") {
        if (text.find("Login authentication failed") != std::string_view::npos ||
            text.find("Improperly formatted auth") != std::string_view::npos)
            return login_failed(session, args);
        for (const std::string& joined : session.joined_channels) deliver_system_line(args, joined, text);
        return LineOutcome::Continue;
    }
    deliver_system_line(args, channel, text);
    return LineOutcome::Continue;
}

void handle_clearchat(const TwitchThreadArgs& args, const Source& source, const IrcLine& line) {
    // Without a trailing user name the whole channel's chat was cleared; with one, that user was
    // timed out or banned.
    if (!line.trailing) {
        post(args, UiEvent{UiEvent::ChatCleared{source}});
        repaint_now(args.repainter);
        return;
    }
    std::string notice;
    // A ban-duration tag means a timeout: "600" shows "10m", and an unreadable value shows "0s".
    if (auto duration = line.tags.get("ban-duration")) {
        notice = std::string(*line.trailing) + " has been timed out for " + format_ban_duration(parse_seconds(*duration)) + ".";
    } else {
        notice = std::string(*line.trailing) + " has been permanently banned.";
    }
    std::string user_id(line.tags.value_or("target-user-id"));
    post(args, UiEvent{UiEvent::UserCleared{source, std::move(user_id), std::move(notice)}});
    repaint_now(args.repainter);
}

LineOutcome handle_roomstate(TwitchSession& session, const TwitchThreadArgs& args, const std::string& channel,
                             std::string_view room_id) {
    // try_emplace inserts only the first time a channel is seen; the announced flag then makes
    // every later ROOMSTATE for it a no-op, so the room id, status and loader are set up once per
    // channel in this session.
    auto [it, inserted] = session.rooms.try_emplace(channel, RoomEntry{std::string(room_id), false});
    RoomEntry& room = it->second;
    if (room.announced) return LineOutcome::Continue;
    room.announced = true;
    room.room_id = std::string(room_id);
    if (args.store) {
        args.store->set_room_id(channel, room.room_id);
    }
    post(args, UiEvent{UiEvent::RoomJoined{channel, room.room_id}});
    post_channel_status(args.events, "Connected", channel, SourceConnection::Fine);
    if (args.start_channel_loader) {
        ChannelLoadArgs load{args.events, channel, room.room_id, args.store, args.repainter};
        // A refused loader start ends the whole chat thread.
        if (!args.start_channel_loader(std::move(load))) {
            // Refused while the program ends: nothing to report.
            if (!args.stop.stop_requested())
                std::fprintf(stderr, "twitch-irc: cannot start a channel data thread; Twitch chat stops\n");
            return LineOutcome::EndThread;
        }
    }
    return LineOutcome::Continue;
}

void handle_userstate(TwitchSession& session, const TwitchThreadArgs& args, const std::string& channel,
                      const IrcLine& line) {
    std::optional<Rgba> color;
    if (auto tag = line.tags.get("color")) color = parse_hex_color(*tag);
    std::optional<std::string_view> badges_tag = line.tags.get("badges");
    std::vector<Badge> badges = args.store ? parse_badges(*args.store, channel, badges_tag) : std::vector<Badge>{};
    // Moderator when the mod tag is "1" or the badges tag holds a broadcaster badge, so a
    // broadcaster counts as moderator.
    bool is_mod = line.tags.value_or("mod") == "1" ||
                  (badges_tag && badges_tag->find("broadcaster/") != std::string_view::npos);
    std::string display_name(line.tags.value_or("display-name"));
    // When no colour parses, the stored state falls back to the palette colour of the own login
    // ("" when anonymous), while the posted event keeps the colour absent.
    session.user_states[channel] = ChannelUserState{
        badges, color ? *color : palette_color(session.own_login.value_or(std::string{})), std::move(display_name)};
    post(args, UiEvent{UiEvent::UserState{channel, std::move(badges), color, is_mod}});
}

void handle_usernotice(const TwitchThreadArgs& args, const std::string& channel, const IrcLine& line) {
    if (!args.store) return;
    deliver_chat_message(args.events, args.repainter,
                         build_user_notice(*args.store, line, channel, AnnouncementLabel::Fallback));
}

}  // namespace

// Truncates to the largest whole unit: 59 gives "59s", 90 gives "1m", 7199 gives "1h", 86400 gives
// "1d".
std::string format_ban_duration(uint64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

LineOutcome handle_server_line(TwitchSession& session, const TwitchThreadArgs& args, const IrcLine& line) {
    const std::string channel(channel_without_hash(line.params.empty() ? std::string_view{} : line.params.front()));
    const std::string_view command = line.command;

    if (command == "PRIVMSG") {
        if (!args.store) return LineOutcome::Continue;
        deliver_chat_message(args.events, args.repainter,
                             build_twitch_message(*args.store, line, channel, trailing_or_empty(line)));
        return LineOutcome::Continue;
    }
    if (command == "001") {
        session.welcomed_at = MonoClock::now();
        return LineOutcome::Continue;
    }
    if (command == "PING") {
        if (session.socket) {
            std::string pong = "PONG :";
            // The PONG echoes the PING's trailing text, or the server name when there is none; a
            // failed send is ignored.
            pong += line.trailing ? *line.trailing : TWITCH_CHAT_SERVER_NAME;
            (void)session.socket->send_text(pong);
        }
        return LineOutcome::Continue;
    }
    if (command == "NOTICE") return handle_notice(session, args, channel, line);
    if (command == "CLEARMSG") {
        // A CLEARMSG without target-msg-id changes nothing.
        if (auto target = line.tags.get("target-msg-id")) {
            post(args, UiEvent{UiEvent::MessageDeleted{twitch_source(channel), std::string(*target)}});
            repaint_now(args.repainter);
        }
        return LineOutcome::Continue;
    }
    // SkipRest hands the server's reconnect request to the caller.
    if (command == "RECONNECT") return LineOutcome::SkipRest;
    if (command == "CLEARCHAT") {
        handle_clearchat(args, twitch_source(channel), line);
        return LineOutcome::Continue;
    }
    if (command == "ROOMSTATE") {
        if (auto room_id = line.tags.get("room-id")) return handle_roomstate(session, args, channel, *room_id);
        return LineOutcome::Continue;
    }
    if (command == "USERSTATE") {
        handle_userstate(session, args, channel, line);
        return LineOutcome::Continue;
    }
    if (command == "USERNOTICE") {
        handle_usernotice(args, channel, line);
        return LineOutcome::Continue;
    }
    // Every other command is ignored.
    return LineOutcome::Continue;
}

}  // namespace wombly
