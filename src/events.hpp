// What workers report to the main thread, and what the main thread asks of
// the Twitch worker. No GUI header here: workers include it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "account.hpp"
#include "channel.hpp"
#include "model.hpp"
#include "update_manifest.hpp"

namespace wombly {

struct StreamInfo {
    std::string title;
    uint64_t viewer_count = 0;
    std::string game_name;
    friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

// What a source's status says of its connection to its chat: lost (and
// being retried), fine again (connected, or live, or found merely offline),
// or nothing (joining, checking).
enum class SourceConnection : uint8_t { Unchanged, Lost, Fine };

struct UiEvent {
    struct Message {
        ChatMessagePtr message;
    };
    struct History {
        Source source;
        std::vector<ChatMessagePtr> messages;
    };
    struct MessageDeleted {
        Source source;
        std::string message_id;
    };
    struct UserCleared {
        Source source;
        std::string user_id;
        std::string notice;
    };
    struct ChatCleared {
        Source source;
    };
    struct SourceStatus {
        Source source;
        std::string text;
        bool live = false;
        SourceConnection connection = SourceConnection::Unchanged;
    };
    struct UserState {
        std::string channel;
        std::vector<Badge> badges;
        std::optional<Rgba> color;
        bool is_mod = false;
    };
    struct RoomJoined {
        std::string channel;
        std::string room_id;
    };
    struct NeedCjkFonts {};
    struct LoginResult {
        std::variant<Account, std::string> result;  // account or error text
    };
    struct Status {
        std::string text;
    };
    // The Twitch server refused the saved login: the account is forgotten,
    // and the user is asked to log in again.
    struct LoginExpired {};
    struct UpdateAvailable {
        UpdateInfo info;
        bool startup = false;
    };
    // The installer's download: bytes of the executable received so far.
    struct UpdateProgress {
        uint64_t received = 0;
    };
    // The installer put the new version in place of the running executable:
    // the main thread restarts into it.
    struct UpdateInstalled {
        std::filesystem::path exe;
    };
    struct LiveStreams {
        std::unordered_map<std::string, StreamInfo> streams;
    };

    std::variant<Message, History, MessageDeleted, UserCleared, ChatCleared, SourceStatus, UserState,
                 RoomJoined, NeedCjkFonts, LoginResult, Status, UpdateAvailable, LiveStreams, UpdateProgress,
                 LoginExpired, UpdateInstalled>
        value;
};

struct TwitchCommand {
    struct Join {
        std::string channel;
    };
    struct Part {
        std::string channel;
    };
    struct Send {
        std::string channel;
        std::string text;
        std::optional<std::string> reply_parent_msg_id;
    };
    struct Reconnect {};

    std::variant<Join, Part, Send, Reconnect> value;
};

using EventSender = Sender<UiEvent>;
using EventReceiver = Receiver<UiEvent>;
using CommandSender = Sender<TwitchCommand>;
using CommandReceiver = Receiver<TwitchCommand>;

}  // namespace wombly
