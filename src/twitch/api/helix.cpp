/*
 * Talks to Twitch's Helix API with the stored account's token and client id. Reads go through
 * helix_get and come back as parsed JSON or a failure. Writes (ban, timeout, unban, message
 * deletion) go through send_helix, which puts the auth headers first and turns a non-2xx reply
 * into a failure carrying the reply's own message. The thread bodies copy the account, make their
 * requests and report through a Store merge or a UiEvent. The start functions wrap each body in a
 * WorkerThreads job that ignores its stop token.
 */
#include "twitch/api/helix.hpp"

#include <utility>

#include "base/text.hpp"
#include "net/json_member.hpp"
#include "twitch/api/services.hpp"

namespace wombly {

namespace {

// These are the two headers every Helix call carries; the token gets the "Bearer " prefix.
HttpHeaders auth_headers(std::string_view token, std::string_view client_id) {
    return {{"Authorization", "Bearer " + std::string(token)}, {"Client-Id", std::string(client_id)}};
}

// Empty for a missing or non-string member, so a stream with no title still gets an entry.
std::string string_or_empty(const nlohmann::json& object, const char* key) {
    const std::string* s = string_member(object, key);
    return s ? *s : std::string();
}

// Negative, fractional or missing values give 0, while unsigned values pass unchanged.
uint64_t unsigned_or_zero(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return 0;
}

// Ids from chat or from a server go into the query encoded, so a crafted one
// cannot add parameters; real (alphanumeric) ids stay as they are.
std::string moderation_query(const Account& account, std::string_view room_id) {
    return "broadcaster_id=" + url_encode(room_id) + "&moderator_id=" + url_encode(account.user_id);
}

// A transport failure, or the reply's; nothing on success.
std::optional<HttpFailure> send_helix(HttpRequest request, const Account& account) {
    HttpHeaders headers = auth_headers(account.token, account.client_id);
    // The caller's headers are appended after the auth pair, so a POST's Content-Type is added
    // rather than replacing them.
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    request.headers = std::move(headers);
    // This is the same limit helix_error_message checks the body against before reading a message
    // from it.
    request.body_limit = HELIX_ERROR_BODY_LIMIT;
    HttpResult result = HTTP_AGENT.send(request);
    // A transport failure is returned unchanged; otherwise only the status decides.
    if (auto* failure = std::get_if<HttpFailure>(&result)) return std::move(*failure);
    return helix_error_message(std::get<HttpResponse>(result));
}

}  // namespace

std::variant<nlohmann::json, HttpFailure> helix_get(std::string_view path, std::string_view token,
                                                    std::string_view client_id) {
    return http_get_json(helix_base_url() + "/helix/" + std::string(path), auth_headers(token, client_id));
}

std::optional<HttpFailure> helix_error_message(const HttpResponse& response) {
    // Any 2xx status, 204 included, counts as success whatever the body holds.
    if (response.status >= 200 && response.status <= 299) return std::nullopt;
    HttpFailure failure = http_status_failure(response);
    std::string_view body;
    // A body that failed to read or exceeds the limit is ignored, leaving the status text.
    if (!response.body_error && response.body.size() <= HELIX_ERROR_BODY_LIMIT) body = response.body;
    if (!body.empty()) {
        auto parsed = parse_json_text(body);
        // Only a JSON object with a string "message" replaces the text; an unparsable body keeps
        // the status failure.
        if (auto* value = std::get_if<nlohmann::json>(&parsed); value && value->is_object()) {
            if (const std::string* message = string_member(*value, "message")) failure.text = *message;
        }
    }
    return failure;
}

// Keys join the set and version ids, e.g. "subscriber/12", and a repeated key keeps the last
// version listed.
BadgeMap parse_helix_badges(const nlohmann::json& value) {
    BadgeMap badges;
    const nlohmann::json& data = member(value, "data");
    if (!data.is_array()) return badges;
    const bool hires = hires_images();
    for (const nlohmann::json& set : data) {
        if (!set.is_object()) continue;
        const std::string* set_id = string_member(set, "set_id");
        // A set without a string set_id or a versions array is skipped whole.
        if (!set_id) continue;
        const nlohmann::json& versions = member(set, "versions");
        if (!versions.is_array()) continue;
        for (const nlohmann::json& version : versions) {
            if (!version.is_object()) continue;
            const std::string* id = string_member(version, "id");
            if (!id) continue;
            Badge badge;
            const std::string* title = string_member(version, "title");
            badge.title = title ? *title : *set_id;
            // In high-resolution mode the 2x image is preferred, with 1x used when it is absent. A
            // badge with neither is still stored, without an image.
            const std::string* image = hires ? string_member(version, "image_url_2x") : nullptr;
            if (!image) image = string_member(version, "image_url_1x");
            if (image) badge.image = make_shared_text(*image);
            // Helix badges carry no colour here, so the colour is set fully transparent.
            badge.color = Rgba{0, 0, 0, 0};
            badges.insert_or_assign(*set_id + "/" + *id, std::move(badge));
        }
    }
    return badges;
}

void load_global_badges(Store& store) {
    const std::optional<Account> account = store.account_copy();
    if (!account) return;
    auto reply = helix_get("chat/badges/global", account->token, account->client_id);
    auto* value = std::get_if<nlohmann::json>(&reply);
    if (!value) return;
    // Parsed before the lock is taken: the lock guards the map, not the parse.
    store.merge_global_badges(parse_helix_badges(*value));
}

std::string ban_request_body(const std::optional<ModAction>& action, std::string_view user_id) {
    nlohmann::json inner = nlohmann::json::object();
    if (action) {
        // Only a timeout adds a duration. A Ban or an absent action sends just user_id, as
        // {"data":{"user_id":"1"}}.
        if (auto* timeout = std::get_if<ModAction::Timeout>(&action->value)) inner["duration"] = timeout->seconds;
    }
    inner["user_id"] = std::string(user_id);
    nlohmann::json body = nlohmann::json::object();
    body["data"] = std::move(inner);
    // nlohmann's objects keep their keys sorted, and dump() without an
    // indent writes no white space. Invalid UTF-8 becomes U+FFFD, not a throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string streams_query(const std::vector<std::string>& logins, size_t first, size_t count) {
    std::string query;
    // The range is clamped to the list: with 250 logins, first 200 and count 100 take logins 200
    // to 249. A first past the end gives an empty query.
    for (size_t i = first; i < first + count && i < logins.size(); ++i) {
        if (!query.empty()) query += '&';
        query += "user_login=";
        query += url_encode(logins[i]);
    }
    return query;
}

void global_badges_thread(StorePtr store, RepainterPtr repainter) {
    // Repaints even with no Store.
    if (store) load_global_badges(*store);
    repaint_now(repainter);
}

void live_streams_thread(EventSender events, std::vector<std::string> logins, StorePtr store, RepainterPtr repainter) {
    if (!store) return;
    const std::optional<Account> account = store->account_copy();
    if (!account) return;
    std::unordered_map<std::string, StreamInfo> streams;
    // One request is made per batch, so 250 logins make three requests, starting at 0, 100 and
    // 200.
    for (size_t first = 0; first < logins.size(); first += STREAMS_BATCH_SIZE) {
        auto reply = helix_get("streams?" + streams_query(logins, first, STREAMS_BATCH_SIZE), account->token,
                               account->client_id);
        auto* value = std::get_if<nlohmann::json>(&reply);
        if (!value) return;  // one failed batch: no report for this poll at all
        // A reply of the wrong shape skips only its own batch, unlike a failed request.
        if (!value->is_object()) continue;
        auto data = value->find("data");
        if (data == value->end() || !data->is_array()) continue;
        for (const nlohmann::json& stream : *data) {
            if (!stream.is_object()) continue;
            StreamInfo info;
            info.title = string_or_empty(stream, "title");
            info.viewer_count = unsigned_or_zero(stream, "viewer_count");
            info.game_name = string_or_empty(stream, "game_name");
            // Keys are lowercased logins. A channel missing from the reply gets no entry.
            streams.insert_or_assign(unicode_lower(string_or_empty(stream, "user_login")), std::move(info));
        }
    }
    (void)events.send(UiEvent{UiEvent::LiveStreams{std::move(streams)}});
    // Reached only when every batch's request succeeded. With no logins the loop never runs and an
    // empty map is sent.
    repaint_now(repainter);
}

void moderation_thread(ModerationArgs args) {
    // A missing Store is reported as not logged in.
    const std::optional<Account> account = args.store ? args.store->account_copy() : std::nullopt;
    std::string status;
    if (!account) {
        status = "Moderation failed: Not logged in";
    } else {
        HttpRequest request;
        request.url = helix_base_url() + "/helix/moderation/bans?" + moderation_query(*account, args.room_id);
        // An unban is a DELETE with the user id in the query and no body. A ban or timeout is a
        // POST with a JSON body.
        if (args.unban) {
            request.method = "DELETE";
            request.url += "&user_id=" + url_encode(args.user_id);
        } else {
            request.method = "POST";
            request.headers = {{"Content-Type", "application/json"}};
            request.body = ban_request_body(args.action, args.user_id);
        }
        const std::optional<HttpFailure> failure = send_helix(std::move(request), *account);
        // A status is sent on both outcomes: "Done", or the failure text.
        status = failure ? "Moderation failed: " + failure->text : std::string("Done");
    }
    (void)args.events.send(UiEvent{UiEvent::Status{std::move(status)}});
    repaint_now(args.repainter);
}

void delete_message_thread(DeleteMessageArgs args) {
    const std::optional<Account> account = args.store ? args.store->account_copy() : std::nullopt;
    std::optional<std::string> error;
    if (!account) {
        error = "Not logged in";
    } else {
        HttpRequest request;
        request.method = "DELETE";
        request.url = helix_base_url() + "/helix/moderation/chat?" + moderation_query(*account, args.room_id) +
                      "&message_id=" + url_encode(args.message_id);
        // Only the failure's text is kept, for the status line.
        if (auto failure = send_helix(std::move(request), *account)) error = std::move(failure->text);
    }
    // Success shows when the chat server's deletion notice arrives.
    if (error) (void)args.events.send(UiEvent{UiEvent::Status{"Could not delete: " + *error}});
}

// Each start function moves its arguments into the job and ignores the stop token, so a started
// body runs to its end.
StartResult start_global_badges(WorkerThreads& threads, GlobalBadgesArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable {
        global_badges_thread(std::move(a.store), std::move(a.repainter));
    });
}

StartResult start_live_streams(WorkerThreads& threads, LiveStreamsArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable {
        live_streams_thread(std::move(a.events), std::move(a.logins), std::move(a.store), std::move(a.repainter));
    });
}

StartResult start_moderation(WorkerThreads& threads, ModerationArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable { moderation_thread(std::move(a)); });
}

StartResult start_delete_message(WorkerThreads& threads, DeleteMessageArgs args) {
    return threads.start([a = std::move(args)](std::stop_token) mutable { delete_message_thread(std::move(a)); });
}

}  // namespace wombly
