// "settings.json" is read from outside: any bytes must be accepted or rejected
// cleanly, and what is accepted must write back stably.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = wombly::Settings::deserialize(text);
    if (auto* settings = std::get_if<wombly::Settings>(&parsed)) {
        const std::string compact = settings->to_json_compact();
        auto again = wombly::Settings::deserialize(compact);
        auto* reread = std::get_if<wombly::Settings>(&again);
        if (!reread || reread->to_json_compact() != compact) std::abort();
    }
    return 0;
}
