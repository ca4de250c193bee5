// Reading the JSON of web services, whose shape changes without notice: a
// member that is missing, or asked of a value that is not an object, reads as
// null instead of failing, so one check of the final value covers every step
// of a path.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wombly {

inline const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

// The member's text when it is a string; nullptr otherwise.
inline const std::string* string_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json& found = member(value, key);
    return found.is_string() ? found.get_ptr<const std::string*>() : nullptr;
}

}  // namespace wombly
