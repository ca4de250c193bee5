/*
 * Runs the chat connection on a worker thread as a loop over four states. Connect opens and logs
 * in, Session serves one turn at a time, and RetryWait and ReconnectWait sleep with a doubling
 * back-off before Connect runs again. Every state works on one TwitchSession, which holds the
 * joined channels, those still awaiting a JOIN, room and user state, the socket and the keep-alive
 * times. Each session turn drains the queued commands, sends one JOIN batch, checks the keep-alive
 * and reads one message, whose lines go to handle_server_line.
 */
#include "twitch/chat/worker.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "net/tls.hpp"
#include "platform/platform.hpp"
#include "twitch/chat/dispatch.hpp"
#include "twitch/chat/irc.hpp"
#include "twitch/chat/message.hpp"

namespace wombly {

namespace {

constexpr std::string_view LOGIN_HINT = "You need to log in to Twitch to send messages (Settings > Accounts).";

// Gives 1, 2, 4, 8 and so on, held at MAX_BACKOFF_SECS.
uint64_t doubled_backoff(uint64_t secs) { return std::min<uint64_t>(secs * 2, MAX_BACKOFF_SECS); }

std::string hex_color(Rgba c) {
    char buf[8];
    // Seven characters and the terminator fill the buffer exactly: r=255, g=0, b=16 gives
    // "#ff0010".
    std::snprintf(buf, sizeof(buf), "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Drops the room entries of the joined channels, so each one's next room
// state is announced again and loads its channel data again.
void forget_joined_rooms(TwitchSession& s) {
    // Only the rooms are dropped; the channels stay joined, and Connect queues them for JOIN
    // again.
    for (const std::string& channel : s.joined_channels) s.rooms.erase(channel);
}

// Everything kept for a channel on the connection goes with its Part, so a
// later Join of it is a first join again: "Connected", its channel data and
// its recent messages. A channel parted before its JOIN went out must not be
// joined after all. True when the channel was joined.
bool forget_channel(TwitchSession& s, const std::string& channel) {
    std::erase(s.pending_joins, channel);
    s.rooms.erase(channel);
    s.user_states.erase(channel);
    return s.joined_channels.erase(channel) > 0;
}

// A connection that has lasted since the server's welcome was accepted for
// good: the next loss waits one second again.
void reset_backoff_when_stable(TwitchSession& s, const TwitchTimings& timings, MonoClock::time_point now) {
    // Nothing happens before the welcome. welcomed_at is cleared after the reset, so the reset
    // happens once per connection.
    if (!s.welcomed_at || now - *s.welcomed_at < timings.stable_connection) return;
    s.backoff_secs = 1;
    s.welcomed_at.reset();
}

void send_message(TwitchSession& s, const TwitchThreadArgs& args, const TwitchCommand::Send& cmd) {
    // Without a login nothing is sent; the hint is posted in that channel as a system message
    // instead.
    if (!s.own_login) {
        ChatMessage hint = ChatMessage::system_from_str(twitch_source(cmd.channel), LOGIN_HINT);
        (void)args.events.send(UiEvent{UiEvent::Message{std::make_shared<const ChatMessage>(std::move(hint))}});
        return;
    }
    std::string text = cmd.text;
    // Line breaks become spaces, so one message cannot carry a second IRC line.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    // send_text returns an error text on failure, so a missing socket and a failed send both end
    // here without a local echo.
    if (!s.socket || s.socket->send_text(privmsg_line(cmd.channel, text, cmd.reply_parent_msg_id))) return;
    if (!text.empty() && (text.front() == '.' || text.front() == '/')) return;
    if (!args.store) return;

    std::vector<Badge> badges;
    // Without a user state for this channel, the echo falls back to the login as its name and
    // palette_color of the login as its colour.
    Rgba color = palette_color(*s.own_login);
    std::string display_name = *s.own_login;
    if (auto it = s.user_states.find(cmd.channel); it != s.user_states.end()) {
        badges = it->second.badges;
        color = it->second.color;
        display_name = it->second.display_name;
    }
    // The echo is built as a PRIVMSG line from the user's own login, so it goes through the same
    // message builder as lines from the server.
    IrcLine echo;
    echo.tags.set("display-name", display_name);
    echo.tags.set("color", hex_color(color));
    echo.prefix = *s.own_login;
    echo.command = "PRIVMSG";
    ChatMessage message = build_twitch_message(*args.store, echo, cmd.channel, text);
    message.badges = std::move(badges);
    deliver_chat_message(args.events, args.repainter, std::move(message));
}

enum class TurnResult { Stay, Reconnect, Lost, End };

TurnResult serve_commands(TwitchSession& s, TwitchThreadArgs& args) {
    TwitchCommand command;
    for (;;) {
        // try_recv does not block: the loop drains what is queued and returns on Empty, and
        // Disconnected ends the thread.
        RecvStatus status = args.commands.try_recv(command);
        if (status == RecvStatus::Disconnected) return TurnResult::End;
        if (status == RecvStatus::Empty) return TurnResult::Stay;
        if (auto* join = std::get_if<TwitchCommand::Join>(&command.value)) {
            // A channel already joined is not queued again, so a duplicate Join sends no second
            // JOIN.
            if (s.joined_channels.insert(join->channel).second) s.pending_joins.push_back(join->channel);
        } else if (auto* part = std::get_if<TwitchCommand::Part>(&command.value)) {
            // PART goes out only for a channel that was joined and only when there is a socket; a
            // failed send is ignored.
            if (forget_channel(s, part->channel) && s.socket) (void)s.socket->send_text("PART #" + part->channel);
        } else if (auto* send = std::get_if<TwitchCommand::Send>(&command.value)) {
            send_message(s, args, *send);
        } else {
            // The remaining command kind drops the connection at once. The rooms are forgotten so
            // their state is announced again, and the thread goes straight to Connect without
            // back-off.
            if (s.socket) s.socket->send_close();
            s.socket.reset();
            forget_joined_rooms(s);
            return TurnResult::Reconnect;
        }
    }
}

void send_join_batch(TwitchSession& s, const TwitchThreadArgs& args) {
    if (s.pending_joins.empty()) return;
    // Sends at most JOIN_BATCH_SIZE channels per turn, in queued order. With a batch of two and a,
    // b, c pending, "JOIN #a,#b" goes out and c waits for a later turn.
    const size_t n = std::min(JOIN_BATCH_SIZE, s.pending_joins.size());
    std::string line = "JOIN ";
    for (size_t i = 0; i < n; ++i) {
        if (i) line += ',';
        line += '#';
        line += s.pending_joins[i];
    }
    if (s.socket) (void)s.socket->send_text(line);
    // "Joining..." is posted for each batched channel even when there is no socket or the send
    // failed.
    for (size_t i = 0; i < n; ++i) post_channel_status(args.events, "Joining...", s.pending_joins[i]);
    s.pending_joins.erase(s.pending_joins.begin(), s.pending_joins.begin() + static_cast<std::ptrdiff_t>(n));
}

// Handles every line of one text message.
TurnResult handle_message(TwitchSession& s, const TwitchThreadArgs& args, std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find("\r\n");
        std::string_view part = text.substr(0, end);
        // Splits on CRLF; a last line without one is still handled, and empty lines are skipped.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
        if (part.empty()) continue;
        IrcLine& line = s.line_scratch;
        if (!parse_irc_line(part, line)) continue;
        switch (handle_server_line(s, args, line)) {
            case LineOutcome::Continue:
                break;
            case LineOutcome::SkipRest:
                return TurnResult::Stay;
            case LineOutcome::ReconnectNow:
                // A server that refuses every login would otherwise be asked
                // again at once, without end: a short connection goes
                // through the back-off like a lost one.
                if (MonoClock::now() - s.connected_at < args.timings.stable_connection) return TurnResult::Lost;
                // A connection that lasted long enough reconnects at once, without waiting.
                s.socket.reset();
                forget_joined_rooms(s);
                return TurnResult::Reconnect;
            case LineOutcome::EndThread:
                return TurnResult::End;
        }
    }
    return TurnResult::Stay;
}

TurnResult session_turn(TwitchSession& s, TwitchThreadArgs& args) {
    // Commands come first, so a Reconnect or the end of the queue is acted on before the socket is
    // used; on Stay the socket is still present.
    if (TurnResult r = serve_commands(s, args); r != TurnResult::Stay) return r;
    send_join_batch(s, args);

    const auto now = MonoClock::now();
    reset_backoff_when_stable(s, args.timings, now);
    // Sends one PING per idle spell: only when none is outstanding and nothing has arrived for
    // keepalive_idle.
    if (!s.ping_sent_at && now - s.last_activity > args.timings.keepalive_idle) {
        (void)s.socket->send_text("PING :" + std::string(TWITCH_CHAT_SERVER_NAME));
        s.ping_sent_at = now;
    }
    // If no text arrives within pong_timeout after the PING, the connection counts as lost.
    if (s.ping_sent_at && now - *s.ping_sent_at > args.timings.pong_timeout) return TurnResult::Lost;
    if (s.socket->is_closed()) return TurnResult::Lost;

    ChatRead read = s.socket->read_message();
    switch (read.kind) {
        case ChatRead::Kind::Text: {
            s.last_activity = MonoClock::now();
            TurnResult r = handle_message(s, args, read.text);
            if (r != TurnResult::Stay) return r;
            // Any text message clears the outstanding PING, not only a PONG, because it shows the
            // connection is alive.
            s.ping_sent_at.reset();
            return TurnResult::Stay;
        }
        case ChatRead::Kind::NoData:
        case ChatRead::Kind::Other:
            return TurnResult::Stay;
        case ChatRead::Kind::Closed:
        case ChatRead::Kind::Failed:
            return TurnResult::Lost;
    }
    return TurnResult::Stay;
}

}  // namespace

void post_channel_status(const EventSender& events, std::string_view text, std::string_view channel,
                         SourceConnection connection) {
    (void)events.send(UiEvent{UiEvent::SourceStatus{twitch_source(channel), std::string(text), false, connection}});
}

// Escapes a tag value: "a b;c" becomes "a\sb\:c".
std::string escape_tag_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case ';': out += "\\:"; break;
            case ' ': out += "\\s"; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::string privmsg_line(std::string_view channel, std::string_view text,
                         const std::optional<std::string>& reply_parent_msg_id) {
    std::string line;
    line.reserve(channel.size() + text.size() + 64);
    // The reply tag goes first: channel "foo", text "hi" and parent "x" give
    // "@reply-parent-msg-id=x PRIVMSG #foo :hi".
    if (reply_parent_msg_id) line.append("@reply-parent-msg-id=").append(escape_tag_value(*reply_parent_msg_id)).append(" ");
    line.append("PRIVMSG #").append(channel).append(" :");
    // CR and LF become spaces here too, so a caller that bypasses send_message still sends a
    // single line.
    for (char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return line;
}

void twitch_chat_thread(TwitchThreadArgs args) {
    // Without a TLS configuration no connection can be made, so the thread reports the error and
    // ends.
    if (const auto* err = std::get_if<std::string>(&tls_config())) {
        std::fprintf(stderr, "twitch-irc: %s\n", err->c_str());
        return;
    }
    TwitchSession s;
    TwitchChatState state = TwitchChatState::Connect;
    while (!args.stop.stop_requested()) {
        switch (state) {
            case TwitchChatState::Connect: {
                // The account is copied afresh for every attempt, so a login changed between
                // attempts is used on the next one.
                std::optional<Account> account = args.store ? args.store->account_copy() : std::nullopt;
                auto result = connect_twitch_chat(account, args.connect);
                // An attempt cut short by the stop is no news for anyone.
                if (args.stop.stop_requested()) return;
                if (auto* err = std::get_if<std::string>(&result)) {
                    // Reports the current back-off, which RetryWait doubles only after waiting:
                    // "Retrying in 1s" on the first failure, then 2s.
                    const std::string text = "Disconnected: " + *err + ". Retrying in " + std::to_string(s.backoff_secs) + "s";
                    for (const std::string& channel : s.joined_channels)
                        post_channel_status(args.events, text, channel, SourceConnection::Lost);
                    repaint_now(args.repainter);
                    state = TwitchChatState::RetryWait;
                    break;
                }
                s.socket.emplace(std::move(std::get<ChatSocket>(result)));
                s.own_login = account ? std::optional<std::string>(account->login) : std::nullopt;
                s.own_token = account ? account->token : std::string();
                // Every joined channel is queued for JOIN again on the new connection, and the
                // keep-alive clock starts at connect time.
                s.pending_joins.assign(s.joined_channels.begin(), s.joined_channels.end());
                s.connected_at = MonoClock::now();
                s.welcomed_at.reset();
                s.last_activity = s.connected_at;
                s.ping_sent_at.reset();
                state = TwitchChatState::Session;
                break;
            }
            case TwitchChatState::RetryWait: {
                const auto deadline = MonoClock::now() + s.backoff_secs * args.timings.backoff_unit;
                // At least one look at the commands, even when this thread
                // only runs again after the wait is over: otherwise a busy
                // machine could keep a Join from ever being read here.
                do {
                    TwitchCommand command;
                    // Waits at most retry_slice per call, so a stop is noticed promptly.
                    RecvStatus status = args.commands.recv_timeout(command, args.timings.retry_slice, args.stop);
                    if (status == RecvStatus::Disconnected || args.stop.stop_requested()) return;
                    if (status != RecvStatus::Item) continue;
                    if (auto* join = std::get_if<TwitchCommand::Join>(&command.value)) {
                        // Only joined_channels is updated, because Connect queues all of them for
                        // JOIN once connected.
                        s.joined_channels.insert(join->channel);
                    } else if (auto* part = std::get_if<TwitchCommand::Part>(&command.value)) {
                        forget_channel(s, part->channel);
                    }
                    // Send and Reconnect are dropped while there is no connection.
                } while (MonoClock::now() < deadline);
                s.backoff_secs = doubled_backoff(s.backoff_secs);
                state = TwitchChatState::Connect;
                break;
            }
            case TwitchChatState::Session: {
                TurnResult r = session_turn(s, args);
                if (r == TurnResult::End) return;
                if (r == TurnResult::Reconnect) {
                    // A requested reconnect skips the wait. pending_joins is cleared because
                    // Connect fills it again from joined_channels.
                    s.socket.reset();
                    s.pending_joins.clear();
                    state = TwitchChatState::Connect;
                } else if (r == TurnResult::Lost) {
                    state = TwitchChatState::ReconnectWait;
                }
                break;
            }
            case TwitchChatState::ReconnectWait: {
                s.socket.reset();
                for (const std::string& channel : s.joined_channels) {
                    post_channel_status(args.events, "Reconnecting...", channel, SourceConnection::Lost);
                    // Each channel's room is dropped so that its next room state is announced
                    // again after reconnecting.
                    s.rooms.erase(channel);
                }
                repaint_now(args.repainter);
                if (!wait_unless_stopped(args.stop, s.backoff_secs * args.timings.backoff_unit)) return;
                s.backoff_secs = doubled_backoff(s.backoff_secs);
                s.pending_joins.clear();
                state = TwitchChatState::Connect;
                break;
            }
        }
    }
}

void twitch_thread_entry(TwitchThreadArgs args) { twitch_chat_thread(std::move(args)); }

StartResult start_twitch_chat(WorkerThreads& threads, TwitchThreadArgs args) {
    // The stop token from threads.start is moved into the args before entry, so args.stop in the
    // loop is the one that thread is stopped with.
    return threads.start([a = std::move(args)](std::stop_token stop) mutable {
        platform::set_current_thread_name("twitch-irc");
        a.stop = std::move(stop);
        twitch_thread_entry(std::move(a));
    });
}

}  // namespace wombly
