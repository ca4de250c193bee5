// What the files that draw a split share: widget identities. Only the
// split's own sources include it.
#pragma once

#include <cstdint>
#include <string>

#include "imgui.h"

namespace wombly::split_detail {

// Every widget of a split is named by a short name and the split's id, so two
// splits never share toolkit state.
inline std::string widget_name(const char* name, uint64_t split_id) { return std::string(name) + std::to_string(split_id); }
inline ImGuiID widget_id(const char* name, uint64_t split_id) { return ImGui::GetID(widget_name(name, split_id).c_str()); }

}  // namespace wombly::split_detail
