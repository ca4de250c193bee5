// A window with a GL 3.0 context under a private Xvfb with Mesa's software
// rasterizer, and the toolkit's GL back-end ready in it: for tests that draw
// real frames and compare their pixels. The toolkit's context must exist.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imgui_impl_opengl3.h"
#include "support/e2e_support.hpp"

namespace wombly::test {

class GlWindow {
public:
    GlWindow(int width, int height, const char* title) {
        if (!x_.running()) {
            unavailable_ = "Xvfb could not be started";
            return;
        }
        setenv("DISPLAY", x_.display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!glfwInit()) {
            unavailable_ = "GLFW could not start";
            return;
        }
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window_ = glfwCreateWindow(width, height, title, nullptr, nullptr);
        if (!window_) {
            unavailable_ = "no GL window";
            return;
        }
        glfwMakeContextCurrent(window_);
        backend_ = ImGui_ImplOpenGL3_Init("#version 130");
        if (!backend_) unavailable_ = "the GL back-end did not start";
    }
    // GLFW stays initialised until the process ends: terminating it unloads
    // the GL driver, and LeakSanitizer then reports the few blocks the driver
    // keeps for the process's life from a module it can no longer name.
    ~GlWindow() {
        if (backend_) ImGui_ImplOpenGL3_Shutdown();
        if (window_) glfwDestroyWindow(window_);
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // Why the window cannot be had here, when it cannot.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    GLFWwindow* window() const { return window_; }

private:
    Xvfb x_{"1100x760x24"};
    GLFWwindow* window_ = nullptr;
    bool backend_ = false;
    std::optional<std::string> unavailable_;
};

inline size_t differing_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t differing = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
    return differing;
}

}  // namespace wombly::test
