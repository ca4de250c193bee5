// Twitch's REST API on behalf of the logged-in account: chat badges, the live
// status of joined channels, bans, timeouts, unbans and message deletion.
// Every call copies the account out of the Store first and holds no lock
// while it waits on the network; results go back through the Store (badges)
// or the event channel.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/worker.hpp"
#include "events.hpp"
#include "net/http.hpp"
#include "repainter.hpp"
#include "store.hpp"

namespace wombly {

// The most logins one streams request may carry.
inline constexpr size_t STREAMS_BATCH_SIZE = 100;
// How much of a failed POST or DELETE reply is read for its message.
inline constexpr size_t HELIX_ERROR_BODY_LIMIT = 10u * 1024 * 1024;

// A moderation choice made on the user card.
struct ModAction {
    struct Ban {};
    struct Timeout {
        uint32_t seconds = 0;
    };
    std::variant<Ban, Timeout> value;
};

struct ModerationArgs {
    EventSender events;
    std::string room_id;  // broadcaster id
    std::string user_id;  // the user acted on
    std::optional<ModAction> action;  // not used for an unban
    StorePtr store;
    RepainterPtr repainter;
    bool unban = false;
};

// No GUI context: a failure text shows at the next frame anyway.
struct DeleteMessageArgs {
    EventSender events;
    std::string room_id;
    std::string message_id;
    StorePtr store;
};

// GET "/helix/{path}" with the account's token and client id; the parsed
// reply or the failure, as http_get_json gives them.
std::variant<nlohmann::json, HttpFailure> helix_get(std::string_view path, std::string_view token,
                                                    std::string_view client_id);

// Nothing for a 2xx reply; else its Status failure, whose text is the
// reply's JSON "message", or "HTTP {}".
std::optional<HttpFailure> helix_error_message(const HttpResponse& response);

// "set/version" -> Badge for every version the reply lists.
BadgeMap parse_helix_badges(const nlohmann::json& value);

// Merges the global badge sets into the Store; silent without an account or
// on any failure.
void load_global_badges(Store& store);

// The compact ban body, keys in byte order: {"data":{"duration":60,"user_id":"1"}}.
std::string ban_request_body(const std::optional<ModAction>& action, std::string_view user_id);

// The streams query of one batch: "user_login=a&user_login=b", each encoded.
std::string streams_query(const std::vector<std::string>& logins, size_t first, size_t count);

struct GlobalBadgesArgs {
    StorePtr store;
    RepainterPtr repainter;
};

struct LiveStreamsArgs {
    EventSender events;
    std::vector<std::string> logins;  // the channels to look up
    StorePtr store;
    RepainterPtr repainter;
};

// Thread bodies; each runs once.
void global_badges_thread(StorePtr store, RepainterPtr repainter);
void live_streams_thread(EventSender events, std::vector<std::string> logins, StorePtr store, RepainterPtr repainter);
void moderation_thread(ModerationArgs args);
void delete_message_thread(DeleteMessageArgs args);

// Start the bodies among `threads`, unnamed.
StartResult start_global_badges(WorkerThreads& threads, GlobalBadgesArgs args);
StartResult start_live_streams(WorkerThreads& threads, LiveStreamsArgs args);
StartResult start_moderation(WorkerThreads& threads, ModerationArgs args);
StartResult start_delete_message(WorkerThreads& threads, DeleteMessageArgs args);

}  // namespace wombly
