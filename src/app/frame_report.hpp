// The frame-rate report for debugging: frames counted and repaint causes
// tallied between reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wombly {

struct FrameReport {
    static constexpr double PERIOD_SECONDS = 5.0;
    static constexpr size_t CAUSES_SHOWN = 5;

    uint64_t frames = 0;
    double last_time = 0.0;
    std::unordered_map<std::string, uint64_t> causes;

    // Counts one frame and its repaint causes; once a period has passed, the
    // report's text ("fps ..." and the most frequent causes), which starts
    // the next period.
    std::optional<std::string> frame(double now, const std::vector<std::string>& repaint_causes);
};

}  // namespace wombly
