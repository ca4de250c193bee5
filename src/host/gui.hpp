// What the application asks of its window host: repaints (from any thread),
// the zoom factor, window requests, the window's geometry for the settings
// file, and the fonts to install. The GLFW host implements it; App tests use
// a recording fake, so the App runs without a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts.hpp"
#include "repainter.hpp"

namespace wombly {

// The window as the host last saw it, in physical pixels. A value the system
// does not report (for example while minimised) is absent.
struct WindowGeometry {
    std::optional<std::pair<float, float>> inner_size_px;
    std::optional<std::pair<float, float>> outer_pos_px;
};

class Gui : public Repainter {
public:
    // Zoom factor applied on top of the native pixels per point.
    virtual float zoom() const = 0;
    virtual void set_zoom(float zoom) = 0;
    // Physical pixels per point of the window's screen, when the system says.
    virtual std::optional<float> native_pixels_per_point() const = 0;

    virtual void set_always_on_top(bool on_top) = 0;
    // Informational attention request (the taskbar button flashes on Windows).
    virtual void request_attention() = 0;
    virtual bool window_focused() const = 0;
    virtual WindowGeometry window_geometry() const = 0;

    // Installed between frames, before the next one starts; definitions equal
    // to the installed ones change nothing.
    virtual void install_fonts(FontDefinitions definitions) = 0;
    // The chat font sizes to bake (the chat font size may change at run time).
    virtual void set_chat_font_size(float points) = 0;
    // Text the window is about to show: its glyphs are baked before long.
    virtual void want_glyphs(std::string_view text, GlyphUse use) = 0;

    // Why the current frame is drawn (for the debug report); may be empty.
    virtual std::vector<std::string> repaint_causes() const = 0;
};
using GuiPtr = std::shared_ptr<Gui>;

// Builds the definitions from the system fonts and hands them to the window.
inline void setup_fonts(Gui& gui, bool with_cjk) { gui.install_fonts(system_fonts(with_cjk)); }

}  // namespace wombly
