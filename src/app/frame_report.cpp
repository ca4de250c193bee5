/*
 * Tallies frames and repaint causes until PERIOD_SECONDS have passed since last_time. Then frame()
 * formats the frame rate and the most counted causes, and clears the tallies so that the next
 * period starts at `now`.
 */
#include "app/frame_report.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace wombly {

std::optional<std::string> FrameReport::frame(double now, const std::vector<std::string>& repaint_causes) {
    for (const std::string& cause : repaint_causes) ++causes[cause];
    const double elapsed = now - last_time;
    if (elapsed < PERIOD_SECONDS) {
        ++frames;
        return std::nullopt;
    }
    char line[64];
    std::snprintf(line, sizeof line, "fps %.1f\n", double(frames) / elapsed);
    std::string text = line;
    std::vector<std::pair<uint64_t, std::string>> ranked;
    for (auto& [cause, count] : causes) ranked.emplace_back(count, cause);
    causes.clear();
    std::sort(ranked.begin(), ranked.end());
    const size_t shown = std::min<size_t>(CAUSES_SHOWN, ranked.size());
    for (size_t i = 0; i < shown; ++i) {
        // Reads from the back of the ascending sort, so the highest counts come first. Among equal
        // counts, the name that sorts last comes first.
        const auto& [count, cause] = ranked[ranked.size() - 1 - i];
        text += "   " + std::to_string(count) + " " + cause + "\n";
    }
    frames = 0;
    last_time = now;
    return text;
}

}  // namespace wombly
