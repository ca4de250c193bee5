// A repainter that counts what engine code asked of it, from any thread.
#pragma once

#include <atomic>
#include <chrono>

#include "repainter.hpp"

namespace wombly::test {

struct CountingRepainter : Repainter {
    std::atomic<int> now{0};
    std::atomic<int> later{0};
    void repaint_now() override { ++now; }
    void repaint_after(std::chrono::milliseconds) override { ++later; }
};

}  // namespace wombly::test
