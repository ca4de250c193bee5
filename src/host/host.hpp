// The window host: one GLFW window with Dear ImGui on OpenGL. It draws a frame
// on input or when a repaint is due and sleeps in between, so an idle window
// costs no CPU.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/gui.hpp"

namespace wombly::host {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct WindowOptions {
    std::string title;
    float width = 460.0f;   // inner size in points
    float height = 720.0f;
    float min_width = 260.0f;
    float min_height = 200.0f;
    std::optional<std::pair<float, float>> position;  // outer frame, points
    IconImage icon;
};

// The application as the host drives it, once per frame: logic, then ui.
class HostedApp {
public:
    virtual ~HostedApp() = default;
    virtual void logic() = 0;
    virtual void ui() = 0;
    virtual void on_exit() = 0;
    // Checked after each frame: true ends the run as a closed window does.
    virtual bool run_ended() const { return false; }
    // The font atlas was rebuilt: chat lines must be laid out again.
    virtual void on_fonts_rebuilt() = 0;
};

using AppCreator = std::function<std::unique_ptr<HostedApp>(GuiPtr)>;

// Runs until the window is closed. An error text when the window cannot be
// created; nothing after a normal close.
std::optional<std::string> run_native(const WindowOptions& options, const AppCreator& create_app);

// How many of the window system's screen units (window size, cursor, window
// position) make one point: 1.5 on a 150 % screen where screen units are
// physical pixels, 1 where the system already counts in points. Values the
// system does not report count as 1.
float screen_units_per_point(float native_pixels_per_point, int framebuffer_width, int window_width);

// Decodes a PNG into RGBA pixels; an empty icon when it cannot be decoded.
IconImage decode_icon_png(const uint8_t* data, size_t size);

}  // namespace wombly::host
