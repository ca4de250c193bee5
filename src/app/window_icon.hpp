// The 256 by 256 window icon, a PNG built into the executable.
#pragma once

#include <cstddef>

namespace wombly {

extern const unsigned char WINDOW_ICON_PNG[];
extern const size_t WINDOW_ICON_PNG_SIZE;

}  // namespace wombly
