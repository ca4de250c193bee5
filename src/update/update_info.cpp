/*
 * Reads a manifest's JSON text into an UpdateInfo through the strict JSON reader: each known key
 * is paired with a setter that fills one field of a local record, and the reader's error text, if
 * any, is returned instead of the record.
 */
#include "update_manifest.hpp"

#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "strict_json.hpp"

namespace wombly {

std::variant<UpdateInfo, std::string> UpdateInfo::deserialize(std::string_view text) {
    using strict_json::Value;
    UpdateInfo info;
    // The keys in the order of the array form; the first three are required.
    const std::array<std::pair<std::string_view, std::function<void(const Value&)>>, 7> keys{{
        {"version", [&](const Value& v) { info.version = strict_json::string(v); }},
        {"sha256", [&](const Value& v) { info.sha256 = strict_json::string(v); }},
        {"file", [&](const Value& v) { info.file = strict_json::string(v); }},
        {"notes", [&](const Value& v) { info.notes = strict_json::string(v); }},
        {"signature",
         [&](const Value& v) {
             // Unlike the other text keys, only a string value is taken here; any other kind
             // leaves the field as it was.
             if (v.kind == Value::Kind::String) info.signature = v.string;
         }},
        {"platform", [&](const Value& v) { info.platform = strict_json::string(v); }},
        {"size", [&](const Value& v) { info.size = strict_json::unsigned_integer(v); }},
    }};
    const auto error = strict_json::read(text, [&](const Value& root) {
        strict_json::record(
            root, keys, "struct UpdateInfo", 3, [&](size_t i, const Value& v) { keys[i].second(v); },
            [](const auto& key) { return key.first; });
    });
    // On any read error the partly filled record is dropped, so callers get either a whole record
    // or a message.
    if (error) return *error;
    return info;
}

}  // namespace wombly
