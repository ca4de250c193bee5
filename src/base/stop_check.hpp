// How often a wait that a stop may end looks at the stop. Waits look at it
// instead of being woken by a stop callback: under MinGW a stop callback's
// destructor that meets the callback running on another thread may wait for
// it forever, since its wake can be lost. A worker's waits are seconds to
// minutes long, so these wake-ups cost nothing that shows.
#pragma once

#include <chrono>

namespace wombly {

inline constexpr std::chrono::milliseconds STOP_CHECK_EVERY{25};

}  // namespace wombly
